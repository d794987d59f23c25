// File retrieval with resume, and the check whether a local file is the
// start of a remote one. The local file is opened, written at its end and
// closed again for every block, so a failed or cancelled download keeps
// every block that arrived and can be continued from the file's length.
// Local files are only ever opened as regular files: a link is never
// followed and a FIFO or device never waited on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dirlist.h"
#include "fsp.h"
#include "printdebug.h"

namespace {

constexpr mode_t kFileMode = 0666;  // less the umask

char szRemoteFile[DL_PATH_MAX];       // FSP_GetFile's path
char szCheckRemoteFile[DL_PATH_MAX];  // FSP_CheckFile's path
uint8_t szFileData[800];              // FSP_CheckFile: the local file's first bytes
uint8_t szTailData[FSP_MAX_BLOCK];    // FSP_CheckFile: the block that ends the local file

// What the local name stands for right now.
enum class LocalKind { None, Regular, Other };

LocalKind KindOf(const char* szName) {
    struct stat st {};
    if (::lstat(szName, &st) != 0) return errno == ENOENT ? LocalKind::None : LocalKind::Other;
    return S_ISREG(st.st_mode) ? LocalKind::Regular : LocalKind::Other;
}

// Opens szName as a regular file, or gives -1. O_NOFOLLOW keeps a link in
// the last component from sending the data elsewhere; O_NONBLOCK keeps a
// FIFO from freezing the program in open; fstat then refuses whatever is
// not a regular file, even one swapped in after a look at the name.
int OpenRegular(const char* szName, int flags) {
    int fd;
    do {
        fd = ::open(szName, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes all of [p, p + n); false on any failure, a full disk included.
bool WriteAll(int fd, const uint8_t* p, std::size_t n) {
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Reads up to n bytes from position at; the count read, or -1.
ssize_t ReadUpTo(int fd, off_t at, uint8_t* p, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, p + got, n - got, at + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return got ? static_cast<ssize_t>(got) : -1;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

int16_t FSP_GetFile(SOCKET sMe, const sockaddr_in* lpsaTo, const char* szLocalFile, int16_t bCreate,
                    DIR_ENTRY* depEntry, GF_NOTIFY_PROC gfnProc) {
    DL_PathFromDirEntry(depEntry, szRemoteFile);
    const uint32_t dwFileLen = DL_IsValidPtr(depEntry, DIR_ENTRY_SIG, sizeof(DIR_ENTRY)) ? depEntry->dwSize : 0;
    uint32_t dwPos = 0;
    const uint16_t wDataLen = FSP_PathDataLen(szRemoteFile, "FSP_GetFile");
    if (!wDataLen) return 0;

    if (gfnProc && !gfnProc(NOTIFY_INIT, szLocalFile, 0, 0)) {
        _PRINTDEBUG("FSP_GetFile: Notify proc init bailout!\n");
        return 0;
    }

    if (bCreate || KindOf(szLocalFile) == LocalKind::None) {
        // Cut only once it is known to be a regular file.
        const int fd = OpenRegular(szLocalFile, O_WRONLY | O_CREAT);
        const bool made = fd >= 0 && ::ftruncate(fd, 0) == 0;
        if (fd >= 0) ::close(fd);
        if (!made) {
            _PRINTDEBUG("FSP_GetFile: Unable to create local file '%s'!\n", szLocalFile);
            return 0;
        }
    } else {
        const int fd = OpenRegular(szLocalFile, O_RDWR);
        const off_t end = fd < 0 ? -1 : ::lseek(fd, 0, SEEK_END);
        if (fd >= 0) ::close(fd);
        if (end < 0) {
            _PRINTDEBUG("FSP_GetFile: Unable to append to file, it dosen't exist?\n");
            return 0;
        }
        dwPos = static_cast<uint32_t>(end);
    }

    FSP_StartInteract();
    const uint16_t& client_net_len = FSP_Exchange().client_net_len;
    for (;;) {
        RUBUF* r = FSP_Interact(sMe, lpsaTo, CC_GET_FILE, dwPos, wDataLen, szRemoteFile + 1, sizeof client_net_len,
                                &client_net_len);
        if (!r) {
            if (gfnProc && gfnProc(NOTIFY_TIMEOUT, szLocalFile, dwPos, dwFileLen)) continue;
            _PRINTDEBUG("FSP_GetFile: Unable to get anything\n");
            if (gfnProc) gfnProc(NOTIFY_ERROR, szLocalFile, 0, 0);
            return 0;
        }
        if (r->cmd == CC_ERR) {
            // The server's text carries no NUL of its own: print no more than it sent.
            _PRINTDEBUG("FSP_GetFile: Error '%.*s' returned!\n", static_cast<int>(r->len),
                        reinterpret_cast<const char*>(r->buf));
            if (gfnProc) gfnProc(NOTIFY_ERROR, szLocalFile, 0, 0);
            FSP_StopInteract(sMe, lpsaTo);
            return 0;
        }
        const uint16_t len = r->len;
        const int fd = OpenRegular(szLocalFile, O_WRONLY);
        if (fd < 0) {
            _PRINTDEBUG("FSP_GetFile: Unable to open local file '%s'!\n", szLocalFile);
            if (gfnProc) gfnProc(NOTIFY_ERROR, szLocalFile, 0, 0);
            FSP_StopInteract(sMe, lpsaTo);
            return 0;
        }
        const bool written = ::lseek(fd, 0, SEEK_END) >= 0 && WriteAll(fd, r->buf, len);
        if (!written) {
            _PRINTDEBUG("FSP_GetFile: Error writing local file!\n");
            if (gfnProc) gfnProc(NOTIFY_ERROR, szLocalFile, 0, 0);
            ::close(fd);
            FSP_StopInteract(sMe, lpsaTo);
            return 0;
        }
        // A failed close may mean the block never reached the disk.
        if (::close(fd) != 0) {
            _PRINTDEBUG("FSP_GetFile: Error writing local file!\n");
            if (gfnProc) gfnProc(NOTIFY_ERROR, szLocalFile, 0, 0);
            FSP_StopInteract(sMe, lpsaTo);
            return 0;
        }
        dwPos += len;
        if (gfnProc && !gfnProc(NOTIFY_UPDATE, szLocalFile, dwPos, dwFileLen)) {
            _PRINTDEBUG("FSP_GetFile: Error returned from Notify!\n");
            FSP_StopInteract(sMe, lpsaTo);
            return 0;
        }
        // A block shorter than the preferred size is the last; a server that
        // sends more than was asked has not ended the file by doing so.
        if (len < FSP_MAX_BLOCK) break;
    }

    // Short of the listed size, the file was cut off on the server (or shrank
    // while it was fetched): what arrived stays for a later fetch to continue,
    // but it is not the file. Longer than listed is fine: the file has grown.
    if (dwPos < dwFileLen) {
        _PRINTDEBUG("FSP_GetFile: File ended at %lu of its listed %lu bytes!\n", static_cast<unsigned long>(dwPos),
                    static_cast<unsigned long>(dwFileLen));
        if (gfnProc) gfnProc(NOTIFY_ERROR, szLocalFile, 0, 0);
        FSP_StopInteract(sMe, lpsaTo);
        return 0;
    }

    if (gfnProc) gfnProc(NOTIFY_DONE, szLocalFile, 0, 0);
    FSP_StopInteract(sMe, lpsaTo);
    return 1;
}

// A local file is the start of the remote one only when it is no longer than
// the listing says and both its first block and the block that ends it
// agree with the remote data at the same places: a stale copy that shares
// only its opening bytes is not continued. A file of exactly the listed size
// that agrees both ways is complete.
int16_t FSP_CheckFile(SOCKET sMe, const sockaddr_in* lpsaTo, const char* szLocalFile, DIR_ENTRY* depEntry) {
    DL_PathFromDirEntry(depEntry, szCheckRemoteFile);
    const uint16_t wDataLen = FSP_PathDataLen(szCheckRemoteFile, "FSP_CheckFile");
    if (!wDataLen) return 0;
    const uint32_t dwListed = DL_IsValidPtr(depEntry, DIR_ENTRY_SIG, sizeof(DIR_ENTRY)) ? depEntry->dwSize : 0;

    const LocalKind kind = KindOf(szLocalFile);
    if (kind == LocalKind::None) {
        _PRINTDEBUG("FSP_CheckFile: Unable to open local file!\n");
        return 1;
    }
    // A link, FIFO or device under the name is taken, never continued.
    const int fd = kind == LocalKind::Regular ? OpenRegular(szLocalFile, O_RDONLY) : -1;
    if (fd < 0) {
        _PRINTDEBUG("FSP_CheckFile: Local file is not a regular file!\n");
        return 0;
    }
    struct stat st {};
    const off_t size = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    if (size > static_cast<off_t>(dwListed)) {
        ::close(fd);
        _PRINTDEBUG("FSP_CheckFile: Local file is longer than the remote file!\n");
        return 0;
    }
    const std::size_t nHead =
        size < static_cast<off_t>(FSP_MAX_BLOCK) ? static_cast<std::size_t>(size < 0 ? 0 : size) : FSP_MAX_BLOCK;
    // The tail block is needed only when the first one does not reach the end.
    const off_t tailAt = size > static_cast<off_t>(FSP_MAX_BLOCK) ? size - static_cast<off_t>(FSP_MAX_BLOCK) : 0;
    const ssize_t nLocal = nHead ? ReadUpTo(fd, 0, szFileData, nHead) : 0;
    const bool tailRead =
        tailAt == 0 || ReadUpTo(fd, tailAt, szTailData, FSP_MAX_BLOCK) == static_cast<ssize_t>(FSP_MAX_BLOCK);
    ::close(fd);
    if (nLocal <= 0 || static_cast<std::size_t>(nLocal) != nHead || !tailRead) {
        _PRINTDEBUG("FSP_CheckFile: Unable to read from local file!\n");
        return 0;
    }

    FSP_StartInteract();
    const uint16_t& client_net_len = FSP_Exchange().client_net_len;
    const auto agrees = [&](uint32_t dwAt, const uint8_t* lpLocal, std::size_t n) -> int {
        RUBUF* r = FSP_Interact(sMe, lpsaTo, CC_GET_FILE, dwAt, wDataLen, szCheckRemoteFile + 1, sizeof client_net_len,
                                &client_net_len);
        if (!r) return -1;
        return r->cmd != CC_ERR && r->len >= n && std::memcmp(r->buf, lpLocal, n) == 0 ? 1 : 0;
    };
    int same = agrees(0, szFileData, static_cast<std::size_t>(nLocal));
    if (same == 1 && tailAt > 0) same = agrees(static_cast<uint32_t>(tailAt), szTailData, FSP_MAX_BLOCK);
    if (same < 0) {
        _PRINTDEBUG("FSP_CheckFile: Unable to get data from remote file!\n");
        return 0;
    }
    FSP_StopInteract(sMe, lpsaTo);
    return static_cast<int16_t>(same);
}
