// File retrieval with resume, and the check whether a local file is the
// start of a remote one. A download holds one descriptor of its local file
// from start to end and writes each block at its own position, so its data
// can only ever land in the file it began with; every block is on disk once
// written, so a failed or cancelled download keeps what arrived and can be
// continued from the file's length. Local files are only ever opened as
// regular files: a link is never followed and a FIFO or device never waited
// on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "dirlist.h"
#include "fsp.h"
#include "fsp_blocks.h"
#include "printdebug.h"

namespace {

constexpr mode_t kFileMode = 0666;  // less the umask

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
int OpenRegular(const char* szName, int nFlags) {
    int fd;
    do {
        fd = ::open(szName, nFlags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A file of the user's own: theirs, and reachable under no other name. One
// that another user owns, or holds a hard link to, may be rewritten by them
// at any time, so its contents say nothing and it is never written to.
bool OwnFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && st.st_nlink <= 1;
}
constexpr char kNotOwn[] = "FSP_GetFile: Local file '%s' is not the user's own!\n";

// Writes all of [lpData, lpData + nLeft) at position nAt; false on any
// failure, a full disk included.
bool WriteAllAt(int fd, off_t nAt, const uint8_t* lpData, std::size_t nLeft) {
    while (nLeft) {
        const ssize_t nWritten = ::pwrite(fd, lpData, nLeft, nAt);
        if (nWritten < 0 && errno == EINTR) continue;
        if (nWritten <= 0) return false;
        lpData += nWritten;
        nAt += nWritten;
        nLeft -= static_cast<std::size_t>(nWritten);
    }
    return true;
}

// Where a download stops at the latest: a file may grow while it is
// fetched and is then kept whole, but a server that never ends a file must
// not fill the disk. It may run on for as much again as was listed, at least
// FSP_GROWTH_ROOM more, and never past what a 32-bit position addresses.
uint32_t EndLimit(uint32_t dwListed) {
    const uint64_t qwRoom = dwListed > FSP_GROWTH_ROOM ? dwListed : FSP_GROWTH_ROOM;
    const uint64_t qwEnd = uint64_t{dwListed} + qwRoom;
    return qwEnd > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(qwEnd);
}

// What another program did to the local file, as the failure's debug line
// says it.
constexpr char kChanged[] = "changed by another program";
constexpr char kReplaced[] = "replaced or removed";

// The local file of one download, held open from its start to its end.
class LocalFile {
public:
    LocalFile() = default;
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    ~LocalFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Takes fd (or -1) and notes which file it is.
    bool Take(int fd) {
        fd_ = fd;
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
        qwDev_ = st.st_dev;
        qwIno_ = st.st_ino;
        return true;
    }
    int Fd() const { return fd_; }

    // Whether another program has been at the file: it must still end where
    // the download is, and its name must still lead to it. Data for a file
    // cut, grown, removed or swapped for another under the name would not
    // make the remote file.
    const char* Meddled(const char* szName, uint32_t dwPos) const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || st.st_size != static_cast<off_t>(dwPos)) return kChanged;
        if (::lstat(szName, &st) != 0 || st.st_dev != qwDev_ || st.st_ino != qwIno_) return kReplaced;
        return nullptr;
    }

    // Whether this is another file than the one checked, or the same one at
    // another length (nEnd): what a check found says nothing of either.
    const char* Unlike(const FSP_CHECKED_FILE& checked, off_t nEnd) const {
        if (!checked.bExists || checked.qwDev != qwDev_ || checked.qwIno != qwIno_) return kReplaced;
        if (checked.nSize != nEnd) return kChanged;
        return nullptr;
    }

    // A failed close may mean the data never reached the disk.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_ = -1;
    dev_t qwDev_ = 0;
    ino_t qwIno_ = 0;
};

// Reads up to nMax bytes from position nAt; the count read, or -1.
ssize_t ReadUpTo(int fd, off_t nAt, uint8_t* lpData, std::size_t nMax) {
    std::size_t nGot = 0;
    while (nGot < nMax) {
        const ssize_t nRead = ::pread(fd, lpData + nGot, nMax - nGot, nAt + static_cast<off_t>(nGot));
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead < 0) return nGot ? static_cast<ssize_t>(nGot) : -1;
        if (nRead == 0) break;
        nGot += static_cast<std::size_t>(nRead);
    }
    return static_cast<ssize_t>(nGot);
}

}  // namespace

int16_t FSP_GetFile(SOCKET sMe, const sockaddr_in* lpsaTo, const FSP_LOCAL_FILE& local, DIR_ENTRY* depEntry,
                    GF_NOTIFY_PROC gfnProc) {
    const char* szLocalFile = local.szName;
    char szRemoteFile[DL_PATH_MAX];
    DL_PathFromDirEntry(depEntry, szRemoteFile);
    // The listed size; a file listed again at its bound may bring a larger one.
    uint32_t dwFileLen = DL_IsValidPtr(depEntry, DIR_ENTRY_SIG, sizeof(DIR_ENTRY)) ? depEntry->dwSize : 0;
    uint32_t dwPos = 0;
    const uint16_t wDataLen = FSP_PathDataLen(szRemoteFile, "FSP_GetFile");
    if (!wDataLen) return 0;

    if (gfnProc && !gfnProc(NOTIFY_INIT, szLocalFile, 0, 0)) {
        _PRINTDEBUG("FSP_GetFile: Notify proc init bailout!\n");
        return 0;
    }

    LocalFile file;
    const bool bNone = local.create != FspCreate::Anew && KindOf(szLocalFile) == LocalKind::None;
    if (local.create != FspCreate::Continue || bNone) {
        // A name that was free is taken only if it still is: a file that
        // appears there meanwhile is someone else's and is left alone. An
        // existing one is cut only once it is known to be a regular file.
        const bool bMustBeNew = local.create == FspCreate::NewOnly || bNone;
        const bool bOpened = bMustBeNew ? file.Take(OpenRegular(szLocalFile, O_WRONLY | O_CREAT | O_EXCL))
                                        : file.Take(OpenRegular(szLocalFile, O_WRONLY | O_CREAT));
        // One made here is the user's own, whatever the file system says of it.
        if (bOpened && !bMustBeNew && !OwnFile(file.Fd())) {
            _PRINTDEBUG(kNotOwn, szLocalFile);
            return 0;
        }
        const bool bMade = bOpened && (bMustBeNew || ::ftruncate(file.Fd(), 0) == 0);
        if (bMade) FSP_SetLocalSource(file.Fd(), lpsaTo, szRemoteFile, dwFileLen);
        if (!bMade) {
            _PRINTDEBUG("FSP_GetFile: Unable to create local file '%s'!\n", szLocalFile);
            return 0;
        }
    } else {
        const bool bOpened = file.Take(OpenRegular(szLocalFile, O_RDWR));
        if (bOpened && !OwnFile(file.Fd())) {
            _PRINTDEBUG(kNotOwn, szLocalFile);
            return 0;
        }
        const off_t nEnd = bOpened ? ::lseek(file.Fd(), 0, SEEK_END) : -1;
        // Checked before it came here, it must still be the file the check
        // judged; what another program put there is left untouched.
        if (const char* szWhat = nEnd >= 0 && local.checked ? file.Unlike(*local.checked, nEnd) : nullptr) {
            _PRINTDEBUG("FSP_GetFile: Local file '%s' was %s!\n", szLocalFile, szWhat);
            return 0;
        }
        // Beyond what a position addresses there is nothing left to ask for.
        if (nEnd < 0 || nEnd > static_cast<off_t>(UINT32_MAX)) {
            _PRINTDEBUG("FSP_GetFile: Unable to append to file, it dosen't exist?\n");
            return 0;
        }
        // Continued as this remote file, it is a copy of this one from now on
        // (of this server and listing too); a file refused keeps its record.
        FSP_SetLocalSource(file.Fd(), lpsaTo, szRemoteFile, dwFileLen);
        dwPos = static_cast<uint32_t>(nEnd);
    }

    uint32_t dwLimit = EndLimit(dwFileLen);
    // A request without a reply is sent again when the callback says so.
    const auto retry = [&] { return gfnProc && gfnProc(NOTIFY_TIMEOUT, szLocalFile, dwPos, dwFileLen); };
    // The listing's time-outs are the download's: the same prompt, at the
    // position the download has reached.
    const GD_NOTIFY_PROC relistProc = [&](uint16_t wNotify) -> int16_t {
        return wNotify != NOTIFY_TIMEOUT || retry() ? 1 : 0;
    };
    FSP_StartInteract();
    FspBlockRun run{FSP_GetBlockSize(lpsaTo)};
    const FspBlockLoop loop{
        .s = sMe,
        .lpsaTo = lpsaTo,
        .cmd = CC_GET_FILE,
        .szPath = szRemoteFile,
        .wDataLen = wDataLen,
        .retry = retry,
        .gaveUp = [] { _PRINTDEBUG("FSP_GetFile: Unable to get anything\n"); },
        .refused =
            [](const RUBUF& reply) {
                // The server's text carries no NUL of its own: print no more than it sent.
                _PRINTDEBUG("FSP_GetFile: Error '%.*s' returned!\n", static_cast<int>(reply.len),
                            reinterpret_cast<const char*>(reply.buf));
            },
    };
    // Writes each block into the local file. Every failure writes its debug
    // line here and is told to the callback and the server below, in one
    // place; the local file keeps what was written.
    const auto writeBlock = [&](const RUBUF& reply) -> FspBlockNext {
        const uint16_t wLen = reply.len;
        if (uint64_t{dwPos} + wLen > dwLimit) {
            // A file listed small may really be large (a log written while
            // it was listed): its listing now tells. The block is asked for
            // again, since the listing's replies took the place of this one.
            _PRINTDEBUG("FSP_GetFile: File runs on past %lu bytes, listed %lu; listing it again\n",
                        static_cast<unsigned long>(dwLimit), static_cast<unsigned long>(dwFileLen));
            uint32_t dwNow = 0;
            if (FSP_GetListedSize(sMe, lpsaTo, szRemoteFile, gfnProc ? relistProc : nullptr, &dwNow) && dwNow > dwPos &&
                uint64_t{dwPos} + wLen <= EndLimit(dwNow)) {
                _PRINTDEBUG("FSP_GetFile: Listed now with %lu bytes, going on\n", static_cast<unsigned long>(dwNow));
                dwFileLen = dwNow;
                dwLimit = EndLimit(dwNow);
                FSP_SetLocalSource(file.Fd(), lpsaTo, szRemoteFile, dwFileLen);
                return FspBlockNext::More;
            }
            _PRINTDEBUG("FSP_GetFile: File runs on past %lu bytes, listed %lu; stopped!\n",
                        static_cast<unsigned long>(dwLimit), static_cast<unsigned long>(dwFileLen));
            return FspBlockNext::Failed;
        }
        if (const char* szWhat = file.Meddled(szLocalFile, dwPos)) {
            _PRINTDEBUG("FSP_GetFile: Local file '%s' was %s!\n", szLocalFile, szWhat);
            return FspBlockNext::Failed;
        }
        if (!WriteAllAt(file.Fd(), static_cast<off_t>(dwPos), reply.buf, wLen)) {
            _PRINTDEBUG("FSP_GetFile: Error writing local file!\n");
            return FspBlockNext::Failed;
        }
        dwPos += wLen;
        if (gfnProc && !gfnProc(NOTIFY_UPDATE, szLocalFile, dwPos, dwFileLen)) {
            _PRINTDEBUG("FSP_GetFile: Error returned from Notify!\n");
            return FspBlockNext::Cancelled;
        }
        // The listed size tells the end from the server's cap: short of it,
        // only an empty block ends the file. From there on a short block is
        // the last, except a first block that went past the listed size: the
        // file has grown, and that block may be the cap as well as the end.
        const bool bShort = wLen < run.Full() && !(run.First() && dwPos > dwFileLen);
        run.Took(wLen);
        return wLen == 0 || (dwPos >= dwFileLen && bShort) ? FspBlockNext::Done : FspBlockNext::More;
    };
    const auto transfer = [&]() -> FspBlocksEnd {
        if (const FspBlocksEnd end = FSP_FetchBlocks(loop, dwPos, writeBlock); end != FspBlocksEnd::Done) return end;
        // The last block's notification may have run for a while: the file must
        // still be the download's, whole, when it is reported done.
        if (const char* szWhat = file.Meddled(szLocalFile, dwPos)) {
            _PRINTDEBUG("FSP_GetFile: Local file '%s' was %s!\n", szLocalFile, szWhat);
            return FspBlocksEnd::Failed;
        }
        if (!file.Close()) {
            _PRINTDEBUG("FSP_GetFile: Error writing local file!\n");
            return FspBlocksEnd::Failed;
        }
        // Short of the listed size, the file was cut off on the server (or shrank
        // while it was fetched): what arrived stays for a later fetch to continue,
        // but it is not the file. Longer than listed is fine: the file has grown.
        if (dwPos < dwFileLen) {
            _PRINTDEBUG("FSP_GetFile: File ended at %lu of its listed %lu bytes!\n", static_cast<unsigned long>(dwPos),
                        static_cast<unsigned long>(dwFileLen));
            return FspBlocksEnd::Failed;
        }
        return FspBlocksEnd::Done;
    };

    // While a block's reply is late, the callback hears of it every second.
    FspExchange& exchange = FSP_Exchange();
    if (gfnProc) exchange.waitNotify = [&](uint32_t) { gfnProc(NOTIFY_WAITING, szLocalFile, dwPos, dwFileLen); };
    const FspBlocksEnd end = transfer();
    exchange.waitNotify = nullptr;
    // A cancel is the callback's own answer: it needs no word of it. A file
    // tells its end before the goodbye.
    if (gfnProc && end != FspBlocksEnd::Cancelled)
        gfnProc(end == FspBlocksEnd::Done ? NOTIFY_DONE : NOTIFY_ERROR, szLocalFile, 0, 0);
    FSP_EndBlocks(loop, end);
    return end == FspBlocksEnd::Done ? 1 : 0;
}

int16_t FSP_GetFile(SOCKET sMe, const sockaddr_in* lpsaTo, const char* szLocalFile, int16_t bCreate,
                    DIR_ENTRY* depEntry, GF_NOTIFY_PROC gfnProc) {
    const FSP_LOCAL_FILE local{szLocalFile, bCreate ? FspCreate::Anew : FspCreate::Continue, std::nullopt};
    return FSP_GetFile(sMe, lpsaTo, local, depEntry, std::move(gfnProc));
}

bool FSP_IsLocalCopy(const char* szLocalFile, const sockaddr_in* lpsaFrom, DIR_ENTRY* depEntry) {
    if (!DL_IsValidPtr(depEntry, DIR_ENTRY_SIG, sizeof(DIR_ENTRY))) return false;
    const int fd = OpenRegular(szLocalFile, O_RDONLY);
    if (fd < 0) return false;
    char szRemoteFile[DL_PATH_MAX];
    DL_PathFromDirEntry(depEntry, szRemoteFile);
    const FspLocalSource source = FSP_GetLocalSource(fd, lpsaFrom, szRemoteFile, depEntry->dwSize);
    const bool bSame = source == FspLocalSource::Same || source == FspLocalSource::SamePath;
    ::close(fd);
    return bSame;
}

namespace {

// The ends of a local file of nHave bytes that the remote data must agree
// with: its first block and the block that ends it, nHead bytes each.
struct LocalEnds {
    std::size_t nHave = 0;
    std::size_t nHead = 0;
    uint8_t szFileData[FSP_MAX_REPLY_BLOCK];  // the local file's first block
    uint8_t szTailData[FSP_MAX_REPLY_BLOCK];  // the block that ends it
};

// What the open local file says by itself: fit or unfit without a word to
// the server, or to be compared with it at both ends, read into *lpEnds.
enum class LocalVerdict { Fit, Unfit, Compare };
LocalVerdict JudgeLocalFile(int fd, const sockaddr_in* lpsaTo, const char* szRemoteFile, uint32_t dwListed,
                            FSP_CHECKED_FILE& checked, LocalEnds* lpEnds) {
    // Another user's file is taken, never continued: whatever it holds now,
    // they may change it after the download.
    if (!OwnFile(fd)) {
        _PRINTDEBUG("FSP_CheckFile: Local file is not the user's own!\n");
        return LocalVerdict::Unfit;
    }
    // A file that Keldar fetched from another remote path is never continued
    // as this one, however much of it agrees: that would swallow the other
    // copy. One of this path from another address, port or listing is judged
    // by its contents, as a file without a record is.
    if (FSP_GetLocalSource(fd, lpsaTo, szRemoteFile, dwListed) == FspLocalSource::Other) {
        _PRINTDEBUG("FSP_CheckFile: Local file is a copy of another remote file!\n");
        return LocalVerdict::Unfit;
    }
    struct stat st {};
    const off_t nSize = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    if (nSize >= 0) checked = FSP_CHECKED_FILE{true, st.st_dev, st.st_ino, nSize};
    if (nSize > static_cast<off_t>(dwListed)) {
        _PRINTDEBUG("FSP_CheckFile: Local file is longer than the remote file!\n");
        return LocalVerdict::Unfit;
    }
    // An empty file is the start of every remote file: continuing it fetches
    // the whole file into it, and nothing of it can be lost.
    if (nSize == 0) return LocalVerdict::Fit;
    // As many bytes as a block of the size in use are compared at each end,
    // whatever the server's replies bring: short ones are followed up. While
    // the size is found per server, 768 are: as many as every server sends in
    // one reply, so the check costs one request at each end whatever it caps.
    const std::size_t nBlock =
        FSP_Exchange().client_net_len != 0 ? FSP_GetBlockSize(lpsaTo) : static_cast<std::size_t>(FSP_MAX_BLOCK);
    const std::size_t nHave = nSize < 0 ? 0 : static_cast<std::size_t>(nSize);
    const std::size_t nHead = nHave < nBlock ? nHave : nBlock;
    lpEnds->nHave = nHave;
    lpEnds->nHead = nHead;
    const ssize_t nLocal = nHead ? ReadUpTo(fd, 0, lpEnds->szFileData, nHead) : 0;
    // A file of one block is its own end block.
    const bool bTailRead = nHave <= nHead || ReadUpTo(fd, nSize - static_cast<off_t>(nHead), lpEnds->szTailData,
                                                      nHead) == static_cast<ssize_t>(nHead);
    if (nLocal <= 0 || static_cast<std::size_t>(nLocal) != nHead || !bTailRead) {
        _PRINTDEBUG("FSP_CheckFile: Unable to read from local file!\n");
        return LocalVerdict::Unfit;
    }
    return LocalVerdict::Compare;
}

}  // namespace

// A local file is the start of the remote one only when it is no longer than
// the listing says and both its first block and the block that ends it
// agree with the remote data at the same places: a stale copy that shares
// only its opening bytes is not continued. A file of exactly the listed size
// that agrees both ways is complete. An empty file is always fit; one whose
// record names another remote path never is, nor is one not the user's own.
int16_t FSP_CheckFile(SOCKET sMe, const sockaddr_in* lpsaTo, const char* szLocalFile, DIR_ENTRY* depEntry,
                      FSP_CHECKED_FILE& checked, GF_NOTIFY_PROC gfnProc) {
    checked = FSP_CHECKED_FILE{};
    char szRemoteFile[DL_PATH_MAX];
    DL_PathFromDirEntry(depEntry, szRemoteFile);
    const uint16_t wDataLen = FSP_PathDataLen(szRemoteFile, "FSP_CheckFile");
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
    LocalEnds ends;
    const LocalVerdict verdict = JudgeLocalFile(fd, lpsaTo, szRemoteFile, dwListed, checked, &ends);
    // Whatever the verdict, the file is done with before the server is asked.
    ::close(fd);
    if (verdict != LocalVerdict::Compare) return verdict == LocalVerdict::Fit ? 1 : 0;
    const std::size_t nHave = ends.nHave;
    const std::size_t nHead = ends.nHead;

    FSP_StartInteract();
    // Every request is given up as a first one is: the check only looks, and
    // a server that stays silent must not hold the download for ever; the
    // callback may ask again.
    uint32_t dwPos = 0;
    const FspBlockLoop loop{
        .s = sMe,
        .lpsaTo = lpsaTo,
        .cmd = CC_GET_FILE,
        .szPath = szRemoteFile,
        .wDataLen = wDataLen,
        .bAlwaysGiveUp = true,
        .retry = [&] { return gfnProc && gfnProc(NOTIFY_TIMEOUT, szLocalFile, dwPos, dwListed); },
        .gaveUp = [] { _PRINTDEBUG("FSP_CheckFile: Unable to get data from remote file!\n"); },
    };
    // Compares nHead local bytes with the remote ones from dwAt on, asking at
    // the next position while a reply brings fewer. The remote file ending
    // first, or a refusal, is a difference.
    const auto agrees = [&](uint32_t dwAt, const uint8_t* lpLocal) {
        dwPos = dwAt;
        return FSP_FetchBlocks(loop, dwPos, [&](const RUBUF& reply) {
            const std::size_t nDone = dwPos - dwAt;
            if (reply.len == 0) return FspBlockNext::Failed;
            const std::size_t nGot = reply.len < nHead - nDone ? reply.len : nHead - nDone;
            if (std::memcmp(reply.buf, lpLocal + nDone, nGot) != 0) return FspBlockNext::Failed;
            dwPos += static_cast<uint32_t>(nGot);
            return nDone + nGot < nHead ? FspBlockNext::More : FspBlockNext::Done;
        });
    };
    FspBlocksEnd end = agrees(0, ends.szFileData);
    if (end == FspBlocksEnd::Done && nHave > nHead) end = agrees(static_cast<uint32_t>(nHave - nHead), ends.szTailData);
    FSP_EndBlocks(loop, end);
    return end == FspBlocksEnd::Done ? 1 : 0;
}

int16_t FSP_CheckFile(SOCKET sMe, const sockaddr_in* lpsaTo, const char* szLocalFile, DIR_ENTRY* depEntry) {
    FSP_CHECKED_FILE checked;
    return FSP_CheckFile(sMe, lpsaTo, szLocalFile, depEntry, checked, nullptr);
}
