// Message layout and checksum.
#include <arpa/inet.h>

#include <cstring>

#include "fsp.h"
#include "printdebug.h"

uint8_t FSP_UBufChecksum(void* lpUBuf, uint16_t uSize, uint16_t bZero) {
    auto* p = static_cast<uint8_t*>(lpUBuf);
    p[1] = 0;  // the sum byte itself counts as 0
    uint32_t dwAcc = bZero ? 0u : uSize;
    for (uint16_t i = 0; i < uSize; ++i) dwAcc += p[i];
    dwAcc &= 0xFFFFu;
    return static_cast<uint8_t>((dwAcc + (dwAcc >> 8)) & 0xFFu);
}

uint16_t FSP_SetUBuf(UBUF* lpUBuf, uint8_t cCmd, uint16_t uKey, uint16_t uSeq, uint32_t dwPos, const void* szBuffer1,
                     uint16_t uLen1, const void* szBuffer2, uint16_t uLen2) {
    const uint32_t dwBlocks = static_cast<uint32_t>(uLen1) + uLen2;
    if (dwBlocks > FSP_MAX_BLOCK) {
        _PRINTDEBUG("FSP_SetUBuf: Request blocks of %u bytes do not fit!\n", static_cast<unsigned>(dwBlocks));
        return 0;
    }
    lpUBuf->cmd = cCmd;
    lpUBuf->len = htons(uLen1);
    lpUBuf->pos = htonl(dwPos);
    lpUBuf->key = uKey;
    lpUBuf->seq = uSeq;
    if (uLen1) std::memcpy(lpUBuf->buf, szBuffer1, uLen1);
    if (uLen2) std::memcpy(lpUBuf->buf + uLen1, szBuffer2, uLen2);
    const auto mlen = static_cast<uint16_t>(FSP_HDR_LEN + dwBlocks);
    lpUBuf->sum = FSP_UBufChecksum(lpUBuf, mlen, 0);
    return mlen;
}

uint16_t FSP_PathDataLen(const char* szPath, const char* szFunc) {
    if (!szPath || !szPath[0]) {
        if (szFunc) _PRINTDEBUG("%s: Invalid remote path!\n", szFunc);
        return 0;
    }
    const std::size_t nLen = std::strlen(szPath);
    if (nLen + sizeof FSP_Exchange().client_net_len > FSP_MAX_BLOCK) {
        if (szFunc) _PRINTDEBUG("%s: Remote path is too long for a request!\n", szFunc);
        return 0;
    }
    return static_cast<uint16_t>(nLen);
}
