// Connection set-up and tear-down. A connection is only a bound UDP socket
// and the server's address; nothing is sent when one is made or dropped.
#include <arpa/inet.h>
#include <unistd.h>

#include "fsp.h"
#include "printdebug.h"

uint16_t FSP_Init() {
    if (!NET_Init()) {
        _PRINTDEBUG("FSP_Init: Waah! NET_Init() failed!\n");
        return 0;
    }
    // The block size is found per server until a site fixes one.
    FSP_Exchange().client_net_len = 0;
    return 1;
}

void FSP_Done(SOCKET sMe) {
    if (sMe != INVALID_SOCKET) NET_Disconnect(sMe);
    NET_Done();
}

SOCKET FSP_Connect(uint16_t nMyPort, const char* szHost, uint16_t nHostPort, sockaddr_in* lpsaHost) {
    char szMyName[200];
    if (::gethostname(szMyName, sizeof szMyName - 1) != 0) {
        _PRINTDEBUG("FSP_Connect: Error getting host name\n");
        return INVALID_SOCKET;
    }
    szMyName[sizeof szMyName - 1] = '\0';
    _PRINTDEBUG("FSP_Connect: Host name is '%s'\n", szMyName);
    return NET_Connect(szMyName, nMyPort, szHost, nHostPort, lpsaHost);
}

void FSP_Disconnect(SOCKET s) { NET_Disconnect(s); }

uint16_t FSP_SetBlockSize(uint16_t wSize) {
    if (wSize < FSP_MIN_PREFERRED || wSize > FSP_MAX_PREFERRED) wSize = FSP_AUTO_BLOCK;
    FSP_Exchange().client_net_len = htons(wSize);
    return wSize;
}
