// Choosing and entering the download folder.
#include "downloadfolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string Local(const QString& szName) { return QFile::encodeName(szName).toStdString(); }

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
    if (::chdir(szPath.c_str()) != 0) return std::strerror(errno);
    return {};
}

}  // namespace

bool EnterDownloadFolder(const std::string& szValue, std::string* lpszProblem) {
    std::string szPath = szValue;
    if (szValue == szDownloadsValue) {
        // Where the user's desktop keeps downloads (XDG_DOWNLOAD_DIR); a
        // desktop without one gives the home folder, as does a Downloads folder
        // that cannot be used.
        const std::string szHome = Local(QDir::homePath());
        const std::string szDownloads = Local(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
        if (!szDownloads.empty()) {
            const std::string szWhy = Enter(szDownloads);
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
