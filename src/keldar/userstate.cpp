// The state file: see userstate.h.
#include "userstate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "printdebug.h"

namespace {

// A state file is a few lines; anything larger is not ours and is not read.
constexpr size_t kMaxStateBytes = 64 * 1024;

std::string StateFolder() {
    const char* lpszState = std::getenv("XDG_STATE_HOME");
    if (lpszState && lpszState[0] == '/') return std::string(lpszState) + "/keldar";
    const char* lpszHome = std::getenv("HOME");
    if (lpszHome && lpszHome[0] == '/') return std::string(lpszHome) + "/.local/state/keldar";
    return {};
}

// The file's lines; an absent file has none. False when it exists but cannot
// be read whole.
bool ReadLines(const std::string& szPath, std::vector<std::string>* lpLines) {
    lpLines->clear();
    const int fd = ::open(szPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxStateBytes) {
        ::close(fd);
        return false;
    }
    std::string szAll;
    char cBuf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, cBuf, sizeof cBuf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        szAll.append(cBuf, static_cast<size_t>(n));
        if (szAll.size() > kMaxStateBytes) break;
    }
    ::close(fd);
    size_t nStart = 0;
    while (nStart < szAll.size()) {
        size_t nEnd = szAll.find('\n', nStart);
        if (nEnd == std::string::npos) nEnd = szAll.size();
        lpLines->emplace_back(szAll, nStart, nEnd - nStart);
        nStart = nEnd + 1;
    }
    return true;
}

// The value part of a line that sets szKey, or nullptr.
const char* ValueOf(const std::string& szLine, std::string_view szKey) {
    if (szLine.size() <= szKey.size() || szLine.compare(0, szKey.size(), szKey) != 0 || szLine[szKey.size()] != '=')
        return nullptr;
    return szLine.c_str() + szKey.size() + 1;
}

bool ValidKey(const char* lpszKey) { return lpszKey && lpszKey[0] && !std::strpbrk(lpszKey, "=\n\r"); }

bool WriteAll(int fd, const std::string& szText) {
    size_t nDone = 0;
    while (nDone < szText.size()) {
        const ssize_t n = ::write(fd, szText.data() + nDone, szText.size() - nDone);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        nDone += static_cast<size_t>(n);
    }
    return true;
}

// Makes the folder and its missing parents, private to the user.
bool MakeFolder(const std::string& szFolder) {
    for (size_t nSlash = szFolder.find('/', 1); nSlash != std::string::npos; nSlash = szFolder.find('/', nSlash + 1))
        if (::mkdir(szFolder.substr(0, nSlash).c_str(), 0700) != 0 && errno != EEXIST) return false;
    return ::mkdir(szFolder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string STATE_FilePath() {
    const std::string szFolder = StateFolder();
    return szFolder.empty() ? std::string() : szFolder + "/state";
}

bool STATE_GetText(const char* lpszKey, char* lpszValue, size_t nValue) {
    if (!lpszValue || nValue == 0) return false;
    lpszValue[0] = '\0';
    const std::string szPath = STATE_FilePath();
    std::vector<std::string> lines;
    if (!ValidKey(lpszKey) || szPath.empty() || !ReadLines(szPath, &lines)) return false;
    // The last line for a key wins, as a file edited by hand would expect.
    const char* lpszFound = nullptr;
    for (const std::string& szLine : lines)
        if (const char* lpszAt = ValueOf(szLine, lpszKey)) lpszFound = lpszAt;
    if (!lpszFound || std::strlen(lpszFound) >= nValue) return false;
    std::memcpy(lpszValue, lpszFound, std::strlen(lpszFound) + 1);
    return true;
}

bool STATE_SetText(const char* lpszKey, const char* lpszValue) {
    if (!ValidKey(lpszKey) || !lpszValue || std::strpbrk(lpszValue, "\n\r")) return false;
    const std::string szFolder = StateFolder();
    if (szFolder.empty()) return false;
    const std::string szPath = szFolder + "/state";
    std::vector<std::string> lines;
    // A file that cannot be read is left alone rather than replaced by one
    // holding only this key.
    if (!ReadLines(szPath, &lines)) {
        _PRINTDEBUG("STATE_SetText: Cannot read '%s'!\n", szPath.c_str());
        return false;
    }
    std::string szText;
    for (const std::string& szLine : lines)
        if (!szLine.empty() && !ValueOf(szLine, lpszKey)) szText += szLine + "\n";
    szText += std::string(lpszKey) + "=" + lpszValue + "\n";

    if (!MakeFolder(szFolder)) {
        _PRINTDEBUG("STATE_SetText: Cannot make '%s'!\n", szFolder.c_str());
        return false;
    }
    std::string szTemp = szPath + ".XXXXXX";
    const int fd = ::mkostemp(szTemp.data(), O_CLOEXEC);
    if (fd < 0) {
        _PRINTDEBUG("STATE_SetText: Cannot write in '%s'!\n", szFolder.c_str());
        return false;
    }
    const bool bWritten = WriteAll(fd, szText) && ::fsync(fd) == 0;
    const bool bClosed = ::close(fd) == 0;
    // rename() replaces the name itself, never what a link there points to.
    if (!bWritten || !bClosed || ::rename(szTemp.c_str(), szPath.c_str()) != 0) {
        ::unlink(szTemp.c_str());
        _PRINTDEBUG("STATE_SetText: Cannot write '%s'!\n", szPath.c_str());
        return false;
    }
    return true;
}

bool STATE_GetFlag(const char* lpszKey, bool bDefault) {
    char szValue[8];
    if (!STATE_GetText(lpszKey, szValue, sizeof szValue)) return bDefault;
    if (std::strcmp(szValue, "1") == 0) return true;
    if (std::strcmp(szValue, "0") == 0) return false;
    return bDefault;
}

bool STATE_SetFlag(const char* lpszKey, bool bValue) { return STATE_SetText(lpszKey, bValue ? "1" : "0"); }
