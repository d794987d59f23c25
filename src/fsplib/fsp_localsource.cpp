// The record of where a local file came from, kept with the file itself: a
// short text in an extended attribute, which follows the file through
// renames and goes with it when it is deleted.
#include <arpa/inet.h>
#include <sys/xattr.h>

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
    // Room for a record of any path a request can name; a longer one is not ours.
    std::string szGot(DL_PATH_MAX + 64, '\0');
    const ssize_t nGot = ::fgetxattr(fd, FSP_SOURCE_XATTR, szGot.data(), szGot.size());
    if (nGot < 0) return errno == ERANGE ? FspLocalSource::Other : FspLocalSource::None;
    szGot.resize(static_cast<std::size_t>(nGot));
    if (szGot == szWant) return FspLocalSource::Same;
    // The server's address and port, and the listed size, may change while
    // the remote file stays the same (a site moved, a file grown since):
    // only the path tells another remote file for certain.
    const std::size_t nSize = szGot.find('\n');
    const std::size_t nPath = nSize == std::string::npos ? nSize : szGot.find('\n', nSize + 1);
    if (nPath == std::string::npos) return FspLocalSource::Other;
    return szGot.compare(nPath + 1, std::string::npos, szRemoteFile ? szRemoteFile : "") == 0 ? FspLocalSource::SamePath
                                                                                              : FspLocalSource::Other;
}
