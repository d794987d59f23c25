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

// Appends to out (at *n) the characters of [from, to) that are not bad, at
// most max of them, turning dots into "_" when dotToUnderscore is set.
// Returns the position in the source after the last character looked at.
const char* Keep(const char* from, const char* to, std::size_t max, bool dotToUnderscore, char* out, std::size_t* n) {
    std::size_t kept = 0;
    const char* p = from;
    for (; p < to && kept < max; ++p) {
        if (IsBad(*p)) continue;
        out[(*n)++] = (dotToUnderscore && *p == '.') ? '_' : *p;
        ++kept;
    }
    return p;
}

}  // namespace

int16_t FSP_GenerateFileName(const char* szRemoteFile, char* szLocalFile) {
    const std::size_t len = std::strlen(szRemoteFile);
    if (len >= kNameBuf) {
        _PRINTDEBUG("FSP_GenerateFileName: file name is too long!\n");
        return 0;
    }
    // A leading dot only hides a file: leave out every one, and the dropped
    // characters among them, so that no dot can come first once those are
    // gone ("../x" and "*.txt" alike).
    char szFileName[kNameBuf];
    const char* src = szRemoteFile;
    while (*src && (*src == '.' || IsBad(*src))) ++src;
    std::memcpy(szFileName, src, std::strlen(src) + 1);

    const char* end = szFileName + std::strlen(szFileName);
    char* dot = std::strchr(szFileName, '.');
    char out[kBaseMax + 1 + kExtMax + 1];
    std::size_t n = 0;

    if (dot && dot[1] != '\0') {
        Keep(szFileName, dot, kBaseMax, false, out, &n);
        out[n++] = '.';
        Keep(dot + 1, end, kExtMax, true, out, &n);
        out[n] = '\0';
        return Finish(out, szLocalFile, "dot");
    }

    if (dot) {  // the only dot ends the name
        *dot = '\0';
        end = dot;
    }
    const char* rest = Keep(szFileName, end, kBaseMax, false, out, &n);
    if (n == kBaseMax && rest < end) {
        out[n++] = '.';
        Keep(rest, end, kExtMax, false, out, &n);
    }
    out[n] = '\0';
    return Finish(out, szLocalFile, "no dot");
}
