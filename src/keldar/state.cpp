// Program-wide state shared by the parts of the interface. The chosen server
// (szHost, szHostName, nHostPort) belongs to the host selection dialog.
#include "keldar.h"

const char szAppName[] = "Keldar";

HINSTANCE hInst = nullptr;
int16_t bNetInited = 0;

SOCKET sHost = INVALID_SOCKET;
sockaddr_in saHost{};

tagDIR_LIST* dlpRoot = nullptr;
int16_t bCancel = 0;
char szFullDir[2048];

char out[400];
