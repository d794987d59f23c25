// Local file names: a remote name turned into an 8.3 name that is safe to
// create in the current folder.
#include <cstring>

#include "fsp.h"
#include "printdebug.h"

namespace {

// Characters that never reach a local name. "/" is among them because it
// separates the components of a local path: a remote name must never pick
// the folder its file lands in.
constexpr char szBadChars[] = "*?:\\ ></";

constexpr std::size_t kNameBuf = 2048;
constexpr std::size_t kBaseMax = 8;
constexpr std::size_t kExtMax = 3;

// Control characters are dropped too: a name with a line feed or an escape
// sequence is one a user can neither type nor read.
bool IsBad(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
    return std::strchr(szBadChars, c) != nullptr;
}

// A name that is nothing, or that names the folder itself or its parent.
bool Unusable(const char* szName) {
    return szName[0] == '\0' || std::strcmp(szName, ".") == 0 || std::strcmp(szName, "..") == 0;
}

// Hands the finished name on, or refuses it without writing anything.
int16_t Finish(const char* szName, char* szLocalFile, const char* szForm) {
    if (Unusable(szName)) {
        _PRINTDEBUG("FSP_GenerateFileName: No usable local name is left!\n");
        return 0;
    }
    std::memcpy(szLocalFile, szName, std::strlen(szName) + 1);
    _PRINTDEBUG("FSP_GenerateFileName: Generated '%s' (%s)\n", szLocalFile, szForm);
    return 1;
}

// Appends to szOut (at *lpnOut) the characters of [lpFrom, lpTo) that are not
// bad, at most nMax of them, turning dots into "_" when bDotToUnderscore is
// set. Returns the position in the source after the last character looked at.
const char* Keep(const char* lpFrom, const char* lpTo, std::size_t nMax, bool bDotToUnderscore, char* szOut,
                 std::size_t* lpnOut) {
    std::size_t nKept = 0;
    const char* p = lpFrom;
    for (; p < lpTo && nKept < nMax; ++p) {
        if (IsBad(*p)) continue;
        szOut[(*lpnOut)++] = (bDotToUnderscore && *p == '.') ? '_' : *p;
        ++nKept;
    }
    return p;
}

}  // namespace

int16_t FSP_GenerateFileName(const char* szRemoteFile, char* szLocalFile) {
    const std::size_t nLen = std::strlen(szRemoteFile);
    if (nLen >= kNameBuf) {
        _PRINTDEBUG("FSP_GenerateFileName: file name is too long!\n");
        return 0;
    }
    // A leading dot only hides a file: leave out every one, and the dropped
    // characters among them, so that no dot can come first once those are
    // gone ("../x" and "*.txt" alike).
    char szFileName[kNameBuf];
    const char* lpSrc = szRemoteFile;
    while (*lpSrc && (*lpSrc == '.' || IsBad(*lpSrc))) ++lpSrc;
    std::memcpy(szFileName, lpSrc, std::strlen(lpSrc) + 1);

    const char* lpEnd = szFileName + std::strlen(szFileName);
    char* lpDot = std::strchr(szFileName, '.');
    char szOut[kBaseMax + 1 + kExtMax + 1];
    std::size_t nOut = 0;

    if (lpDot && lpDot[1] != '\0') {
        Keep(szFileName, lpDot, kBaseMax, false, szOut, &nOut);
        szOut[nOut++] = '.';
        Keep(lpDot + 1, lpEnd, kExtMax, true, szOut, &nOut);
        szOut[nOut] = '\0';
        return Finish(szOut, szLocalFile, "dot");
    }

    if (lpDot) {  // the only dot ends the name
        *lpDot = '\0';
        lpEnd = lpDot;
    }
    const char* lpRest = Keep(szFileName, lpEnd, kBaseMax, false, szOut, &nOut);
    if (nOut == kBaseMax && lpRest < lpEnd) {
        szOut[nOut++] = '.';
        Keep(lpRest, lpEnd, kExtMax, false, szOut, &nOut);
    }
    szOut[nOut] = '\0';
    return Finish(szOut, szLocalFile, "no dot");
}
