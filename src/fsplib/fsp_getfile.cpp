// File retrieval with resume, and the check whether a local file is the
// start of a remote one. The local file is opened, written at its end and
// closed again for every block, so a failed or cancelled download keeps
// every block that arrived and can be continued from the file's length.
#include <fcntl.h>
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

// As for listings: the path's characters are the data length (the leading
// "/" is left out and the NUL counted). 0 when it does not fit a request.
uint16_t PathDataLen(const char* szPath, const char* szFunc) {
    const std::size_t n = std::strlen(szPath);
    if (n == 0) {
        _PRINTDEBUG("%s: Invalid remote path!\n", szFunc);
        return 0;
    }
    if (n + sizeof client_net_len > FSP_MAX_BLOCK) {
        _PRINTDEBUG("%s: Remote path is too long for a request!\n", szFunc);
        return 0;
    }
    return static_cast<uint16_t>(n);
}

int OpenFile(const char* szName, int flags) {
    int fd;
    do {
        fd = ::open(szName, flags, kFileMode);
    } while (fd < 0 && errno == EINTR);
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

// Reads up to n bytes from the start; the count read, or -1.
ssize_t ReadUpTo(int fd, uint8_t* p, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, p + got, n - got);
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
    const uint32_t dwFileLen =
        DL_IsValidPtr(depEntry, DIR_ENTRY_SIG, sizeof(DIR_ENTRY)) ? depEntry->dwSize : 0;
    uint32_t dwPos = 0;
    const uint16_t wDataLen = PathDataLen(szRemoteFile, "FSP_GetFile");
    if (!wDataLen) return 0;

    if (gfnProc && !gfnProc(NOTIFY_INIT, szLocalFile, 0, 0)) {
        _PRINTDEBUG("FSP_GetFile: Notify proc init bailout!\n");
        return 0;
    }

    if (bCreate || ::access(szLocalFile, F_OK) != 0) {
        const int fd = OpenFile(szLocalFile, O_WRONLY | O_CREAT | O_TRUNC);
        if (fd < 0) {
            _PRINTDEBUG("FSP_GetFile: Unable to create local file '%s'!\n", szLocalFile);
            return 0;
        }
        ::close(fd);
    } else {
        const int fd = OpenFile(szLocalFile, O_RDWR);
        const off_t end = fd < 0 ? -1 : ::lseek(fd, 0, SEEK_END);
        if (fd >= 0) ::close(fd);
        if (end < 0) {
            _PRINTDEBUG("FSP_GetFile: Unable to append to file, it dosen't exist?\n");
            return 0;
        }
        dwPos = static_cast<uint32_t>(end);
    }

    FSP_StartInteract();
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
        const int fd = OpenFile(szLocalFile, O_RDWR);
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

    if (gfnProc) gfnProc(NOTIFY_DONE, szLocalFile, 0, 0);
    FSP_StopInteract(sMe, lpsaTo);
    return 1;
}

int16_t FSP_CheckFile(SOCKET sMe, const sockaddr_in* lpsaTo, const char* szLocalFile, DIR_ENTRY* depEntry) {
    DL_PathFromDirEntry(depEntry, szCheckRemoteFile);
    const uint16_t wDataLen = PathDataLen(szCheckRemoteFile, "FSP_CheckFile");
    if (!wDataLen) return 0;

    const int fd = OpenFile(szLocalFile, O_RDONLY);
    if (fd < 0) {
        _PRINTDEBUG("FSP_CheckFile: Unable to open local file!\n");
        return 1;
    }
    const ssize_t nLocal = ReadUpTo(fd, szFileData, FSP_MAX_BLOCK);
    ::close(fd);
    if (nLocal <= 0) {
        _PRINTDEBUG("FSP_CheckFile: Unable to read from local file!\n");
        return 0;
    }

    FSP_StartInteract();
    RUBUF* r = FSP_Interact(sMe, lpsaTo, CC_GET_FILE, 0, wDataLen, szCheckRemoteFile + 1, sizeof client_net_len,
                            &client_net_len);
    if (!r) {
        _PRINTDEBUG("FSP_CheckFile: Unable to get data from remote file!\n");
        return 0;
    }
    // The goodbye reuses the reply record: compare first.
    const bool same = r->cmd != CC_ERR && r->len >= nLocal &&
                      std::memcmp(r->buf, szFileData, static_cast<std::size_t>(nLocal)) == 0;
    FSP_StopInteract(sMe, lpsaTo);
    return same ? 1 : 0;
}
