// Program-wide state shared by the parts of the interface. The browser keeps
// its own in g_browser (browser.cpp), the chosen server included.
#include "keldar.h"

const char szAppName[] = "Keldar";

HINSTANCE hInst = nullptr;
