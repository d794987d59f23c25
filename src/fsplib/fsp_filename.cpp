// Local names: a remote name turned into an 8.3 name, or kept long, that is
// safe to create in the current folder. Both count characters, not bytes:
// a valid UTF-8 sequence is one character and is never cut, and a byte that
// is not valid UTF-8 is a character of its own.
#include <cstring>

#include "fsp.h"
#include "printdebug.h"
#include "textutil.h"

namespace {

// Characters that never reach a local name. "/" is among them because it
// separates the components of a local path: a remote name must never pick
// the folder its file lands in.
constexpr char szBadChars[] = "*?:\\ ></";

constexpr std::size_t kNameBuf = 2048;
constexpr std::size_t kBaseMax = 8;
constexpr std::size_t kExtMax = 3;
static_assert(FSP_SHORT_NAME_MAX >= (kBaseMax + kExtMax) * 4 + 2, "8.3 characters of up to 4 bytes each");

// The character of nLen bytes at p is dropped. Control characters are: a
// name with a line feed or an escape sequence is one a user can neither type
// nor read; that holds for the C1 controls (U+0080 to U+009F) as well.
bool IsBad(const char* p, std::size_t nLen) {
    const auto u = static_cast<unsigned char>(p[0]);
    if (nLen == 2) return u == 0xC2 && static_cast<unsigned char>(p[1]) <= 0x9F;
    if (nLen != 1) return false;
    if (u < 0x20 || u == 0x7F) return true;
    return std::strchr(szBadChars, p[0]) != nullptr;
}

// A leading dot only hides a file: every one is left out, and the dropped
// characters among them, so that no dot can come first once those are gone
// ("../x" and "*.txt" alike). Returns where the name proper starts.
const char* SkipLeading(const char* lpFrom, const char* lpTo) {
    while (lpFrom < lpTo) {
        const std::size_t n = Utf8CharLength(lpFrom, static_cast<std::size_t>(lpTo - lpFrom));
        if (*lpFrom != '.' && !IsBad(lpFrom, n)) break;
        lpFrom += n;
    }
    return lpFrom;
}

// A name that is nothing, or that names the folder itself or its parent.
bool Unusable(const char* szName) {
    return szName[0] == '\0' || std::strcmp(szName, ".") == 0 || std::strcmp(szName, "..") == 0;
}

// Hands the finished name on, or refuses it without writing anything.
int16_t Finish(const char* szFunc, const char* szName, char* szLocalFile, const char* szForm) {
    if (Unusable(szName)) {
        _PRINTDEBUG("%s: No usable local name is left!\n", szFunc);
        return 0;
    }
    std::memcpy(szLocalFile, szName, std::strlen(szName) + 1);
    if (szForm) {
        _PRINTDEBUG("%s: Generated '%s' (%s)\n", szFunc, szLocalFile, szForm);
    } else {
        _PRINTDEBUG("%s: Generated '%s'\n", szFunc, szLocalFile);
    }
    return 1;
}

// Appends to szOut (at *lpnOut, nCap bytes in all, the NUL apart) the
// characters of [lpFrom, lpTo) that are not bad, at most nMax of them and as
// many as fit, turning dots into "_" when bDotToUnderscore is set. Returns
// the position in the source after the last character looked at; *lpnKept,
// when given, receives the number of characters kept.
const char* Keep(const char* lpFrom, const char* lpTo, std::size_t nMax, bool bDotToUnderscore, char* szOut,
                 std::size_t nCap, std::size_t* lpnOut, std::size_t* lpnKept = nullptr) {
    std::size_t nKept = 0;
    const char* p = lpFrom;
    while (p < lpTo && nKept < nMax) {
        const std::size_t n = Utf8CharLength(p, static_cast<std::size_t>(lpTo - p));
        if (!IsBad(p, n)) {
            if (*lpnOut + n > nCap) break;
            if (bDotToUnderscore && *p == '.') {
                szOut[(*lpnOut)++] = '_';
            } else {
                std::memcpy(szOut + *lpnOut, p, n);
                *lpnOut += n;
            }
            ++nKept;
        }
        p += n;
    }
    if (lpnKept) *lpnKept = nKept;
    return p;
}

bool TooLong(const char* szFunc, const char* szRemoteFile) {
    if (std::strlen(szRemoteFile) < kNameBuf) return false;
    _PRINTDEBUG("%s: file name is too long!\n", szFunc);
    return true;
}

}  // namespace

int16_t FSP_GenerateFileName(const char* szRemoteFile, char* szLocalFile) {
    static const char szFunc[] = "FSP_GenerateFileName";
    if (TooLong(szFunc, szRemoteFile)) return 0;
    char szFileName[kNameBuf];
    const char* lpSrc = SkipLeading(szRemoteFile, szRemoteFile + std::strlen(szRemoteFile));
    std::memcpy(szFileName, lpSrc, std::strlen(lpSrc) + 1);

    const char* lpEnd = szFileName + std::strlen(szFileName);
    char* lpDot = std::strchr(szFileName, '.');
    char szOut[FSP_SHORT_NAME_MAX];
    constexpr std::size_t nCap = sizeof szOut - 1;
    std::size_t nOut = 0;

    if (lpDot && lpDot[1] != '\0') {
        Keep(szFileName, lpDot, kBaseMax, false, szOut, nCap, &nOut);
        szOut[nOut++] = '.';
        Keep(lpDot + 1, lpEnd, kExtMax, true, szOut, nCap, &nOut);
        szOut[nOut] = '\0';
        return Finish(szFunc, szOut, szLocalFile, "dot");
    }

    if (lpDot) {  // the only dot ends the name
        *lpDot = '\0';
        lpEnd = lpDot;
    }
    std::size_t nKept = 0;
    const char* lpRest = Keep(szFileName, lpEnd, kBaseMax, false, szOut, nCap, &nOut, &nKept);
    if (nKept == kBaseMax && lpRest < lpEnd) {
        szOut[nOut++] = '.';
        Keep(lpRest, lpEnd, kExtMax, false, szOut, nCap, &nOut);
    }
    szOut[nOut] = '\0';
    return Finish(szFunc, szOut, szLocalFile, "no dot");
}

int16_t FSP_GenerateLongFileName(const char* szRemoteFile, char* szLocalFile) {
    static const char szFunc[] = "FSP_GenerateLongFileName";
    if (TooLong(szFunc, szRemoteFile)) return 0;
    const char* lpEnd = szRemoteFile + std::strlen(szRemoteFile);
    const char* lpSrc = SkipLeading(szRemoteFile, lpEnd);
    char szOut[FSP_LONG_NAME_MAX];
    std::size_t nOut = 0;
    Keep(lpSrc, lpEnd, kNameBuf, false, szOut, sizeof szOut - 1, &nOut);
    szOut[nOut] = '\0';
    return Finish(szFunc, szOut, szLocalFile, nullptr);
}
