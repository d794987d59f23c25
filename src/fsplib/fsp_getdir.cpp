// Directory listing retrieval: block after block of CC_GET_DIR, each block's
// records decoded where they lie into a new, unlinked list.
#include <cstring>

#include "dirlist.h"
#include "fsp.h"
#include "fsp_blocks.h"
#include "printdebug.h"
#include "textutil.h"

namespace {

// time, size and type: the bytes a record has before its name.
constexpr std::size_t kRecHead = 9;
// How far a record of an unknown type is stepped over.
constexpr std::size_t kUnknownStep = 12;
// Room for one name and its NUL, as much as an entry holds; longer names are cut.
constexpr std::size_t kNameRoom = DL_NAME_MAX;

// Decides which listed entries the new list takes. The first "." and the
// first ".." always have room, so that a full list still leads up; every
// other entry needs a free slot beside those two and room in the tree. The
// first entry refused ends the listing: nothing more is taken or asked for.
class ListFiller {
public:
    explicit ListFiller(DIR_LIST_PTR& dlpList) : dlpList_(dlpList) {}

    void Add(const char* szName, uint32_t dwSize, uint32_t dwTime, uint16_t wFlags) {
        if (wDropped_ != GD_COMPLETE) return;
        // Only directories lead anywhere: a file named ".." is an entry like
        // any other, and the directory ".." is still added.
        const bool bDot = !bDot_ && wFlags && std::strcmp(szName, ".") == 0;
        const bool bDotDot = !bDotDot_ && wFlags && std::strcmp(szName, "..") == 0;
        if (!bDot && !bDotDot) {
            if (nOthers_ >= DL_MAX_ENTRIES - 2u) {
                _PRINTDEBUG("DL_AddEntry: Unable to re-size array, bailing out!\n");
                wDropped_ = GD_LIST_FULL;
                return;
            }
            if (DL_GetTreeEntries() >= DL_MAX_TREE_ENTRIES) {
                _PRINTDEBUG("FSP_GetDir: The directory tree is full, the rest of the listing is dropped!\n");
                wDropped_ = GD_TREE_FULL;
                return;
            }
        }
        const uint16_t wBefore = DL_GetNumEntries(dlpList_);
        dlpList_ = DL_AddEntry(dlpList_, szName, dwSize, dwTime, wFlags ? DE_DIRECTORY : 0);
        if (DL_GetNumEntries(dlpList_) == wBefore) {  // it could not grow, and said so
            wDropped_ = GD_LIST_FULL;
            return;
        }
        bDot_ = bDot_ || bDot;
        bDotDot_ = bDotDot_ || bDotDot;
        if (!bDot && !bDotDot) ++nOthers_;
    }

    bool Full() const { return wDropped_ != GD_COMPLETE; }
    // Why entries were refused, GD_COMPLETE while none was.
    uint16_t Dropped() const { return wDropped_; }

    // "." and "..", whichever the listing lacked, so that ".." always leads up.
    void AddMissingDots() {
        if (!bDot_) dlpList_ = DL_AddEntry(dlpList_, ".", 512, 0, DE_DIRECTORY);
        if (!bDotDot_) dlpList_ = DL_AddEntry(dlpList_, "..", 512, 0, DE_DIRECTORY);
    }

private:
    DIR_LIST_PTR& dlpList_;
    bool bDot_ = false, bDotDot_ = false;
    uint32_t nOthers_ = 0;
    uint16_t wDropped_ = GD_COMPLETE;
};

uint32_t GetBE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

uint16_t FSP_DecodeDirBlock(const uint8_t* lpBlock, uint16_t wLen, const FSP_DIRENT_PROC& addProc, bool* lpbEnd) {
    const std::size_t nLen = wLen;
    uint16_t wAdded = 0;
    std::size_t nPos = 0;
    char szFile[kNameRoom];
    if (lpbEnd) *lpbEnd = false;
    while (nPos + kRecHead <= nLen) {
        const uint8_t* lpRec = lpBlock + nPos;
        const uint8_t cType = lpRec[8];
        if (cType == RDTYPE_END && lpbEnd) *lpbEnd = true;
        if (cType == RDTYPE_END || cType == RDTYPE_SKIP) break;  // the rest of the block is fill
        if (cType != RDTYPE_FILE && cType != RDTYPE_DIR) {
            nPos += kUnknownStep;
            continue;
        }
        const auto* lpName = reinterpret_cast<const char*>(lpRec + kRecHead);
        const void* lpNul = std::memchr(lpName, '\0', nLen - nPos - kRecHead);
        if (!lpNul) {
            _PRINTDEBUG("FSP_DecodeDirBlock: Name runs past the end of its block!\n");
            break;
        }
        const std::size_t nName = static_cast<const char*>(lpNul) - lpName;
        const std::size_t nKeep = nName < kNameRoom - 1 ? nName : kNameRoom - 1;
        std::memcpy(szFile, lpName, nKeep);
        szFile[nKeep] = '\0';
        if (addProc) addProc(szFile, GetBE32(lpRec + 4), GetBE32(lpRec), cType == RDTYPE_DIR ? 1 : 0);
        ++wAdded;
        // Padding to a multiple of 4 may run past the block's end.
        nPos += (kRecHead + nName + 1 + 3) & ~std::size_t{3};
    }
    return wAdded;
}

namespace {

// Fetches the listing of szFullDir (wDataLen bytes of request data) block
// after block, passing every entry to addProc, until the listing ends or
// bEnough says the rest is not wanted (a full list, or the entry looked
// for). Every failure writes its debug line here; the caller tells the
// callback and the server.
FspBlocksEnd FetchListing(const FspBlockLoop& loop, const GD_NOTIFY_PROC& gdnProc, const FSP_DIRENT_PROC& addProc,
                          const std::function<bool()>& bEnough) {
    uint32_t dwPos = 0;
    FspBlockRun run{FSP_GetBlockSize(loop.lpsaTo)};
    return FSP_FetchBlocks(loop, dwPos, [&](const RUBUF& reply) {
        if (gdnProc && !gdnProc(NOTIFY_UPDATE)) {
            _PRINTDEBUG("FSP_GetDir: Notify proc (UPDATE) returned error!\n");
            return FspBlockNext::Failed;
        }
        const uint16_t wLen = reply.len;
        bool bEndRecord = false;
        const uint16_t wFound = FSP_DecodeDirBlock(reply.buf, wLen, addProc, &bEndRecord);
        dwPos += wLen;
        // Only the server knows where its listing ends. A block shorter than
        // the longest so far is the end when it holds the END record that
        // servers close a listing with; without it, it may just as well be a
        // server's own length (one that packs whole records without fill
        // sends blocks of differing lengths), and the next position tells:
        // an empty reply is the end. A server that fills its blocks and ends
        // with END costs no request more. A list that is full ends the
        // listing too: the rest could not be kept.
        const bool bFull = wLen >= run.Full();
        const bool bEnd = wLen == 0 || (!bFull && bEndRecord) || bEnough();
        run.Took(wLen);
        if (bEnd) return FspBlockNext::Done;
        // Any entry fits an empty block, so a real listing has one in every
        // block it goes on after: a server that sends blocks of nothing
        // would be asked for ever. What came before stays.
        if (wFound == 0) {
            _PRINTDEBUG("FSP_GetDir: A block without an entry, the listing is cut there!\n");
            return FspBlockNext::Done;
        }
        return FspBlockNext::More;
    });
}

// The requests of a listing of szDir: its time-outs are answered by gdnProc,
// the very one that hears the rest of the listing (it may count).
FspBlockLoop ListingLoop(SOCKET sMe, const sockaddr_in* lpsaTo, const char* szDir, uint16_t wDataLen,
                         const GD_NOTIFY_PROC& gdnProc) {
    return FspBlockLoop{
        .s = sMe,
        .lpsaTo = lpsaTo,
        .cmd = CC_GET_DIR,
        .szPath = szDir,
        .wDataLen = wDataLen,
        .retry = [&gdnProc] { return gdnProc && gdnProc(NOTIFY_TIMEOUT); },
        .gaveUp = [] { _PRINTDEBUG("FSP_GetDir: Unable to get anything"); },
        .refused = [](const RUBUF&) { _PRINTDEBUG("FSP_GetDir: Error returned!"); },
    };
}

}  // namespace

DIR_LIST_PTR FSP_GetDir(SOCKET sMe, const sockaddr_in* lpsaTo, const char* szFullDir, GD_NOTIFY_PROC gdnProc,
                        uint16_t* lpwDropped) {
    if (lpwDropped) *lpwDropped = GD_COMPLETE;
    const uint16_t wDataLen = FSP_PathDataLen(szFullDir, "FSP_GetDir");
    if (!wDataLen) return nullptr;

    FSP_StartInteract();

    DIR_LIST_PTR dlpList = DL_Create(nullptr);
    if (!dlpList) {
        _PRINTDEBUG("FSP_GetDir: Unable to create directory structure!\n");
        return nullptr;
    }
    if (gdnProc && !gdnProc(NOTIFY_INIT)) {
        _PRINTDEBUG("FSP_GetDir: Notify proc(INIT) returned error!\n");
        DL_Done(dlpList);
        return nullptr;
    }

    ListFiller filler(dlpList);
    const FSP_DIRENT_PROC add = [&filler](const char* szName, uint32_t dwSize, uint32_t dwTime, uint16_t wFlags) {
        filler.Add(szName, dwSize, dwTime, wFlags);
    };

    const FspBlockLoop loop = ListingLoop(sMe, lpsaTo, szFullDir, wDataLen, gdnProc);
    const FspBlocksEnd end = FetchListing(loop, gdnProc, add, [&filler] { return filler.Full(); });
    if (end != FspBlocksEnd::Done) DL_Done(dlpList);
    // A listing says goodbye before it tells its end.
    FSP_EndBlocks(loop, end);
    if (gdnProc) gdnProc(end == FspBlocksEnd::Done ? NOTIFY_DONE : NOTIFY_ERROR);
    if (end != FspBlocksEnd::Done) return nullptr;

    filler.AddMissingDots();
    if (lpwDropped) *lpwDropped = filler.Dropped();
    // The listing is complete: the list gives back the room it grew into.
    return DL_Compact(dlpList);
}

bool FSP_GetListedSize(SOCKET sMe, const sockaddr_in* lpsaTo, const char* szRemoteFile, GD_NOTIFY_PROC gdnProc,
                       uint32_t* lpdwSize) {
    // The directory is the path up to its last "/"; the name is what follows,
    // cut as the decoder cuts the names it passes on.
    const char* lpSlash = szRemoteFile ? std::strrchr(szRemoteFile, '/') : nullptr;
    if (!lpSlash || !lpdwSize) return false;
    char szDir[DL_PATH_MAX];
    const std::size_t nDir = lpSlash == szRemoteFile ? 1 : static_cast<std::size_t>(lpSlash - szRemoteFile);
    if (nDir >= sizeof szDir) return false;
    std::memcpy(szDir, szRemoteFile, nDir);
    szDir[nDir] = '\0';
    char szName[kNameRoom];
    BoundedCopy(szName, sizeof szName, lpSlash + 1);
    const uint16_t wDataLen = FSP_PathDataLen(szDir, "FSP_GetDir");
    if (!wDataLen) return false;

    bool bFound = false;
    const FSP_DIRENT_PROC find = [&](const char* szEntry, uint32_t dwSize, uint32_t, uint16_t wFlags) {
        if (bFound || wFlags || std::strcmp(szEntry, szName) != 0) return;
        bFound = true;
        *lpdwSize = dwSize;
    };
    // No goodbye: the caller goes on with its transfer.
    const FspBlockLoop loop = ListingLoop(sMe, lpsaTo, szDir, wDataLen, gdnProc);
    return FetchListing(loop, gdnProc, find, [&bFound] { return bFound; }) == FspBlocksEnd::Done && bFound;
}
