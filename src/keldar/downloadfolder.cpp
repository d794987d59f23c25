// Choosing and entering the download folder, and holding it by its path.
#include "downloadfolder.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

std::string Local(const QString& szName) { return QFile::encodeName(szName).toStdString(); }

std::string Joined(const std::string& szFolder, const std::string& szName) {
    if (szName.empty() || szName[0] == '/' || szFolder.empty()) return szName;
    return szFolder.back() == '/' ? szFolder + szName : szFolder + "/" + szName;
}

std::string CurrentFolder() {
    char szBuf[PATH_MAX];
    return ::getcwd(szBuf, sizeof szBuf) ? std::string(szBuf) : std::string();
}

// Creates the folder when it is missing and enters it; an empty result means
// it is in use, otherwise the reason why it cannot be.
std::string Enter(const std::string& szPath) {
    struct stat st {};
    if (::stat(szPath.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::strerror(errno);
        if (!QDir().mkpath(QFile::decodeName(szPath.c_str()))) return "it does not exist and cannot be created";
        if (::stat(szPath.c_str(), &st) != 0) return std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    // A folder that can be read but not written would let every download fail
    // one by one; refusing it at once says why.
    if (::access(szPath.c_str(), W_OK | X_OK) != 0) return "it is not writable";
    const std::string szFrom = CurrentFolder();
    if (::chdir(szPath.c_str()) != 0) return std::strerror(errno);
    // Named as given (a link stays a link), made absolute from where it was
    // given, in PWD, as a shell's cd does: the browser takes it from there.
    std::string szNamed = szPath[0] == '/' || szFrom.empty() ? szPath : Joined(szFrom, szPath);
    if (szNamed[0] != '/') szNamed = CurrentFolder();
    if (szNamed.empty()) {
        ::unsetenv("PWD");
    } else {
        ::setenv("PWD", szNamed.c_str(), 1);
    }
    return {};
}

// The configuration folder user-dirs.dirs is in: XDG_CONFIG_HOME when it is
// an absolute path (a relative one is not to be used), else ~/.config.
std::string ConfigFolder(const std::string& szHome) {
    const char* szConfig = std::getenv("XDG_CONFIG_HOME");
    if (szConfig && szConfig[0] == '/') return szConfig;
    return Joined(szHome, ".config");
}

// The value of a line "XDG_DOWNLOAD_DIR=..." from its '=' on, as the shell
// reads it. Empty with *lpszWhy set when it is not of the form the file is
// written in: one double-quoted word, "$HOME" only at its start.
std::string UserDirValue(const std::string& szLine, const std::string& szHome, std::string* lpszWhy) {
    const std::size_t nEnd = szLine.size();
    if (szLine.empty() || szLine[0] != '"') {
        *lpszWhy = "is not in double quotes";
        return {};
    }
    std::size_t nClose = 1;
    while (nClose < nEnd && szLine[nClose] != '"') nClose += szLine[nClose] == '\\' ? 2 : 1;
    if (nClose >= nEnd) {
        *lpszWhy = "has no closing quote";
        return {};
    }
    // After the word only blanks, and a comment after a blank.
    for (std::size_t i = nClose + 1; i < nEnd; ++i) {
        if (szLine[i] == ' ' || szLine[i] == '\t') continue;
        if (szLine[i] == '#' && (szLine[i - 1] == ' ' || szLine[i - 1] == '\t')) break;
        *lpszWhy = "has more after its closing quote";
        return {};
    }
    const std::string szRaw = szLine.substr(1, nClose - 1);
    std::string szValue;
    std::size_t i = 0;
    for (const char* szHomeForm : {"$HOME", "${HOME}"}) {
        const std::size_t nForm = std::strlen(szHomeForm);
        if (szRaw.compare(0, nForm, szHomeForm) == 0 && (szRaw.size() == nForm || szRaw[nForm] == '/')) {
            szValue = szHome;
            i = nForm;
            break;
        }
    }
    for (; i < szRaw.size(); ++i) {
        const char c = szRaw[i];
        if (c == '\\' && i + 1 < szRaw.size() && std::strchr("\"\\$`", szRaw[i + 1])) {
            szValue += szRaw[++i];
        } else if (c == '$' || c == '`') {
            *lpszWhy = "expands something other than $HOME at its start";
            return {};
        } else {
            szValue += c;
        }
    }
    if (szValue.empty() || szValue[0] != '/') {
        *lpszWhy = szValue.empty() ? "is empty" : "is not an absolute path";
        return {};
    }
    return szValue;
}

}  // namespace

std::string DownloadDirFromUserDirs(const std::string& szText, const std::string& szHome, std::string* lpszProblem) {
    static const char kKey[] = "XDG_DOWNLOAD_DIR=";
    std::string szFound, szWhy, szLine;
    bool bSeen = false;
    std::size_t nAt = 0;
    while (nAt <= szText.size()) {
        std::size_t nEol = szText.find('\n', nAt);
        if (nEol == std::string::npos) nEol = szText.size();
        szLine = szText.substr(nAt, nEol - nAt);
        nAt = nEol + 1;
        if (!szLine.empty() && szLine.back() == '\r') szLine.pop_back();
        const std::size_t nStart = szLine.find_first_not_of(" \t");
        if (nStart == std::string::npos || szLine.compare(nStart, sizeof kKey - 1, kKey) != 0) continue;
        // As the shell reads the file, the last assignment holds.
        bSeen = true;
        szWhy.clear();
        const std::string szValue = szLine.substr(nStart + sizeof kKey - 1);
        szFound = UserDirValue(szValue, szHome, &szWhy);
        if (!szWhy.empty()) szWhy = "XDG_DOWNLOAD_DIR=" + szValue + " " + szWhy;
    }
    if (bSeen && !szWhy.empty()) *lpszProblem = szWhy;
    return szFound;
}

bool EnterDownloadFolder(const std::string& szValue, std::string* lpszProblem) {
    std::string szPath = szValue;
    if (szValue == szDownloadsValue) {
        // Where the user's desktop keeps downloads (XDG_DOWNLOAD_DIR, by
        // default ~/Downloads); a value that is not an absolute path, or a
        // Downloads folder that cannot be used, gives the home folder.
        const std::string szHome = Local(QDir::homePath());
        const std::string szDirs = Joined(ConfigFolder(szHome), "user-dirs.dirs");
        std::ifstream in(szDirs, std::ios::binary);
        const std::string szText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string szWhy;
        std::string szDownloads = DownloadDirFromUserDirs(szText, szHome, &szWhy);
        if (!szWhy.empty()) {
            std::fprintf(stderr, "keldar: %s: %s; using '%s' instead\n", szDirs.c_str(), szWhy.c_str(), szHome.c_str());
        } else {
            if (szDownloads.empty()) szDownloads = Joined(szHome, "Downloads");
            szWhy = Enter(szDownloads);
            if (szWhy.empty()) return true;
            std::fprintf(stderr, "keldar: cannot download into '%s': %s; using '%s' instead\n", szDownloads.c_str(),
                         szWhy.c_str(), szHome.c_str());
        }
        szPath = szHome;
    }
    if (szPath.empty()) {
        *lpszProblem = "the download folder must not be empty";
        return false;
    }
    const std::string szWhy = Enter(szPath);
    if (szWhy.empty()) return true;
    *lpszProblem = "cannot download into '" + szPath + "': " + szWhy;
    return false;
}

void DownloadIntoCurrentFolder() {
    // A PWD inherited from whoever started the program is theirs, not a
    // folder chosen here: the current folder is taken by its own path.
    ::unsetenv("PWD");
}

void KeepDownloadFolder(std::string& szFolder) {
    const char* szNamed = std::getenv("PWD");
    struct stat named {};
    struct stat here {};
    if (szNamed && szNamed[0] == '/' && ::stat(szNamed, &named) == 0 && ::stat(".", &here) == 0 &&
        named.st_dev == here.st_dev && named.st_ino == here.st_ino) {
        szFolder = szNamed;
        return;
    }
    szFolder = CurrentFolder();
}

void FollowSaveFolder(std::string& szFolder, const char* szFile) {
    const std::string szPath = szFile ? szFile : "";
    const std::size_t nSlash = szPath.rfind('/');
    if (nSlash == std::string::npos) return;  // a bare name: the folder stays
    szFolder = Joined(szFolder, nSlash == 0 ? "/" : szPath.substr(0, nSlash));
}

bool ReenterDownloadFolder(const std::string& szFolder) {
    if (szFolder.empty()) return true;
    if (::chdir(szFolder.c_str()) == 0) return true;
    // Anything else (a folder that may not be entered) fails where it is used, as it would have.
    return errno != ENOENT && errno != ENOTDIR;
}

bool DownloadFolderGone(const std::string& szFolder) {
    if (szFolder.empty()) return false;
    struct stat st {};
    if (::stat(szFolder.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
    return !S_ISDIR(st.st_mode);
}
