// The record of where a local file came from, kept with the file itself: a
// short text in an extended attribute, which follows the file through
// renames and goes with it when it is deleted.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dirlist.h"
#include "fsp.h"

namespace {

// Server, listed size, then the path last: a path may hold any byte but NUL.
std::string SourceText(const sockaddr_in* lpsaFrom, const char* szRemoteFile, uint32_t dwSize) {
    char szAddr[INET_ADDRSTRLEN] = "";
    if (lpsaFrom) ::inet_ntop(AF_INET, &lpsaFrom->sin_addr, szAddr, sizeof szAddr);
    std::string szText = szAddr;
    szText += ':' + std::to_string(lpsaFrom ? ntohs(lpsaFrom->sin_port) : 0);
    szText += '\n' + std::to_string(dwSize) + '\n';
    szText += szRemoteFile ? szRemoteFile : "";
    return szText;
}

}  // namespace

bool FSP_SetLocalSource(int fd, const sockaddr_in* lpsaFrom, const char* szRemoteFile, uint32_t dwSize) {
    const std::string szText = SourceText(lpsaFrom, szRemoteFile, dwSize);
    if (::fsetxattr(fd, FSP_SOURCE_XATTR, szText.data(), szText.size(), 0) == 0) return true;
    // A record that cannot be brought up to date must not speak for the file.
    ::fremovexattr(fd, FSP_SOURCE_XATTR);
    return false;
}

FspLocalSource FSP_GetLocalSource(int fd, const sockaddr_in* lpsaFrom, const char* szRemoteFile, uint32_t dwSize) {
    const std::string szWant = SourceText(lpsaFrom, szRemoteFile, dwSize);
    // One byte more than the record wanted: a longer one is told apart.
    std::string szGot(szWant.size() + 1, '\0');
    const ssize_t nGot = ::fgetxattr(fd, FSP_SOURCE_XATTR, szGot.data(), szGot.size());
    if (nGot < 0) return errno == ERANGE ? FspLocalSource::Other : FspLocalSource::None;
    szGot.resize(static_cast<std::size_t>(nGot));
    return szGot == szWant ? FspLocalSource::Same : FspLocalSource::Other;
}

bool FSP_IsLocalCopy(const char* szLocalFile, const sockaddr_in* lpsaFrom, DIR_ENTRY* depEntry) {
    if (!DL_IsValidPtr(depEntry, DIR_ENTRY_SIG, sizeof(DIR_ENTRY))) return false;
    // Only a regular file is read: a link is not followed, and a FIFO must
    // not hold the open.
    const int fd = ::open(szLocalFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool bSame = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char szRemoteFile[DL_PATH_MAX];
        DL_PathFromDirEntry(depEntry, szRemoteFile);
        bSame = FSP_GetLocalSource(fd, lpsaFrom, szRemoteFile, depEntry->dwSize) == FspLocalSource::Same;
    }
    ::close(fd);
    return bSame;
}
