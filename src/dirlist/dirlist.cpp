#include "dirlist.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dlregistry.h"
#include "dlstorage.h"
#include "printdebug.h"
#include "textutil.h"

namespace {

constexpr std::size_t kHeaderBytes = offsetof(DIR_LIST, deEntry);

constexpr std::size_t BlockBytes(std::size_t nSlots, std::size_t nNameBytes) {
    return kHeaderBytes + nSlots * sizeof(DIR_ENTRY) + nNameBytes;
}
std::size_t BlockBytes(const DIR_LIST* dlp) { return BlockBytes(dlp->wNumAlloc, dlp->dwNameAlloc); }

char* NameRoom(DIR_LIST* dlp) { return reinterpret_cast<char*>(&dlp->deEntry[dlp->wNumAlloc]); }

// Entries in use in all live lists.
uint32_t dwTreeEntries = 0;

std::uintptr_t Addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Gives the list room for wSlots entries and dwNames bytes of names: both at
// least what is in use, and both at least or both at most the room it has.
// False, the list unchanged, if the block cannot be resized. The block may
// move, and its name room moves with the slots, so every entry's name and
// owner are set again; only the list's own entries point into a list still
// being filled, so nothing else needs rewriting.
bool Resize(DIR_LIST_PTR& dlpList, uint16_t wSlots, uint32_t dwNames) {
    DIR_LIST* const dlpOld = dlpList;
    if (wSlots == dlpOld->wNumAlloc && dwNames == dlpOld->dwNameAlloc) return true;
    const uint16_t wOldSlots = dlpOld->wNumAlloc;
    const uint32_t dwUsed = dlpOld->dwNameUsed;
    const std::size_t nOldBytes = BlockBytes(dlpOld), nNewBytes = BlockBytes(wSlots, dwNames);
    const std::size_t nOldNames = BlockBytes(wOldSlots, 0), nNewNames = BlockBytes(wSlots, 0);
    const std::uintptr_t qwOldNameBase = Addr(NameRoom(dlpOld));
    // A block that moves is registered anew, and that must not fail once
    // the old block is gone.
    if (!dlregistry::Prepare()) return false;
    auto* const lpOldBytes = reinterpret_cast<char*>(dlpOld);
    void* lpBlock;
    if (nNewBytes >= nOldBytes) {
        lpBlock = dlstorage::Grow(dlpOld, nOldBytes, nNewBytes);
        if (lpBlock == nullptr) return false;
        auto* lpBytes = static_cast<char*>(lpBlock);
        if (nNewNames != nOldNames) {
            // More slots: the names move up behind them, and the slots they
            // leave are cleared, so that no unused slot holds anything.
            std::memmove(lpBytes + nNewNames, lpBytes + nOldNames, dwUsed);
            std::memset(lpBytes + nOldNames, 0, nNewNames - nOldNames);
        }
    } else {
        // The names move down behind the slots that stay before the end goes.
        std::memmove(lpOldBytes + nNewNames, lpOldBytes + nOldNames, dwUsed);
        lpBlock = dlstorage::Shrink(dlpOld, nOldBytes, nNewBytes);
        if (lpBlock == nullptr) {
            std::memmove(lpOldBytes + nOldNames, lpOldBytes + nNewNames, dwUsed);
            std::memset(lpOldBytes + nNewNames, 0, nOldNames - nNewNames);
            return false;
        }
        std::memset(static_cast<char*>(lpBlock) + nNewNames + dwUsed, 0, dwNames - dwUsed);
    }
    auto* dlp = static_cast<DIR_LIST_PTR>(lpBlock);
    if (dlp != dlpOld) {
        dlregistry::Remove(Addr(dlpOld));
        dlregistry::AddPrepared(Addr(dlp));
    }
    dlp->wNumAlloc = wSlots;
    dlp->dwNameAlloc = dwNames;
    const char* lpNames = NameRoom(dlp);
    for (uint16_t i = 0; i < dlp->wNumItems; ++i) {
        DIR_ENTRY& de = dlp->deEntry[i];
        de.szName = lpNames + (Addr(de.szName) - qwOldNameBase);
        de.dlpOwner = dlp;
    }
    dlpList = dlp;
    return true;
}

bool IsList(const void* p) { return DL_IsValidPtr(p, DIR_LIST_SIG, sizeof(DIR_LIST)) != 0; }
bool IsEntry(const void* p) { return DL_IsValidPtr(p, DIR_ENTRY_SIG, sizeof(DIR_ENTRY)) != 0; }

// A well-formed tree is never deeper than the number of live lists; a walk
// that goes further is running round a list linked under its own subtree.
std::size_t WalkLimit() { return dlregistry::Size(); }

// Puts name in front of the path built so far: name, then "/" and the old
// text if there was one. Cut at the buffer's end.
void PrependName(char (&szBuildDir)[DL_PATH_MAX], char (&szTempDir)[DL_PATH_MAX], const char* szName) {
    lstrcpy(szTempDir, szBuildDir);
    lstrcpy(szBuildDir, szName);
    if (szTempDir[0] != '\0') {
        lstrcat(szBuildDir, "/");
        lstrcat(szBuildDir, szTempDir);
    }
}

}  // namespace

int16_t DL_IsValidPtr(const void* lpvItem, uint16_t wSig, uint32_t dwSize) {
    if (lpvItem == nullptr) return 0;
    // Linux cannot tell whether an address is readable, so a pointer is
    // trusted only if it is a live list's start or a used slot inside one;
    // stale pointers are never read.
    const std::uintptr_t qwAddr = Addr(lpvItem);
    const std::uintptr_t qwBase = dlregistry::Floor(qwAddr);
    if (qwBase == 0) return 0;
    const auto* dlp = reinterpret_cast<const DIR_LIST*>(qwBase);
    if (qwAddr != qwBase) {
        // Only the start of a slot in use counts; unused slots are zero and
        // the header's tail is no record at all.
        if (qwAddr - qwBase < kHeaderBytes) return 0;
        const std::uintptr_t qwOff = qwAddr - qwBase - kHeaderBytes;
        if (qwOff % sizeof(DIR_ENTRY) != 0 || qwOff / sizeof(DIR_ENTRY) >= dlp->wNumItems) return 0;
        // Names lie behind the slots, so a slot in use is never inside them.
    }
    const std::uintptr_t qwEnd = qwBase + BlockBytes(dlp);
    if (dwSize > qwEnd - qwAddr) return 0;
    uint16_t wWord;
    std::memcpy(&wWord, lpvItem, sizeof wWord);
    return wWord == wSig ? 1 : 0;
}

DIR_LIST_PTR DL_Create(DIR_ENTRY* depParent) {
    auto* dlp = static_cast<DIR_LIST_PTR>(dlstorage::Alloc(BlockBytes(DL_GROW_STEP, DL_NAME_STEP)));
    if (dlp == nullptr || !dlregistry::Add(Addr(dlp))) {
        dlstorage::Free(dlp);
        _PRINTDEBUG("DL_Create: Uanble to allocate memory!\n");
        return nullptr;
    }
    dlp->wSig = DIR_LIST_SIG;
    dlp->wNumItems = 0;
    dlp->wNumAlloc = DL_GROW_STEP;
    dlp->depParent = depParent;
    dlp->dwNameUsed = 0;
    dlp->dwNameAlloc = DL_NAME_STEP;
    return dlp;
}

DIR_LIST_PTR DL_AddEntry(DIR_LIST_PTR dlpList, const char* szName, uint32_t dwSize, uint32_t dwTime, uint16_t wFlags) {
    if (!IsList(dlpList)) {
        _PRINTDEBUG("DL_AddEntry: Invalid pointer to a DIR_LIST!\n");
        return nullptr;
    }
    if (szName == nullptr) szName = "";
    const std::size_t nLen = BoundedLength(szName, DL_NAME_MAX - 1);
    const bool bSlotsFull = dlpList->wNumItems >= dlpList->wNumAlloc;
    const bool bNamesFull = dlpList->dwNameAlloc - dlpList->dwNameUsed < nLen + 1;
    if (bSlotsFull || bNamesFull) {
        // Doubling keeps the copies of a growing list linear in its size;
        // DL_Compact gives back what a finished listing does not use.
        uint16_t wSlots = dlpList->wNumAlloc;
        if (bSlotsFull) {
            const uint32_t dwWanted = std::max<uint32_t>(uint32_t{wSlots} * 2, DL_GROW_STEP);
            wSlots = static_cast<uint16_t>(std::min<uint32_t>(dwWanted, DL_MAX_ENTRIES));
        }
        uint32_t dwNames = dlpList->dwNameAlloc;
        if (bNamesFull)
            dwNames = std::max({dwNames * 2, DL_NAME_STEP, dlpList->dwNameUsed + static_cast<uint32_t>(nLen) + 1});
        if ((bSlotsFull && wSlots == dlpList->wNumAlloc) || !Resize(dlpList, wSlots, dwNames)) {
            _PRINTDEBUG("DL_AddEntry: Unable to re-size array, bailing out!\n");
            return dlpList;
        }
    }
    char* szStored = NameRoom(dlpList) + dlpList->dwNameUsed;
    std::memcpy(szStored, szName, nLen);
    szStored[nLen] = '\0';
    dlpList->dwNameUsed += static_cast<uint32_t>(nLen) + 1;
    DIR_ENTRY& de = dlpList->deEntry[dlpList->wNumItems];
    de.wSig = DIR_ENTRY_SIG;
    de.wFlags = wFlags;
    de.dwSize = dwSize;
    de.dwTime = dwTime;
    de.szName = szStored;
    de.dlpContents = nullptr;
    de.dlpOwner = dlpList;
    ++dlpList->wNumItems;
    ++dwTreeEntries;
    return dlpList;
}

DIR_LIST_PTR DL_Compact(DIR_LIST_PTR dlpList) {
    if (!IsList(dlpList)) {
        _PRINTDEBUG("DL_Compact: Invalid pointer to a DIR_LIST!\n");
        return nullptr;
    }
    // A failure keeps the list as it was: it is only larger than it needs to be.
    Resize(dlpList, dlpList->wNumItems, dlpList->dwNameUsed);
    return dlpList;
}

uint16_t DL_GetNumEntries(DIR_LIST_PTR dlpList) {
    if (!IsList(dlpList)) {
        _PRINTDEBUG("DL_GetNumEntries: Invalid pointer to a DIR_LIST!\n");
        return 0;
    }
    return dlpList->wNumItems;
}

namespace {
// Entries of the subtree that a refresh is about to replace; they leave the
// count while the new listing is fetched, so the new one gets the same room.
uint32_t dwReplacing = 0;

uint32_t SubtreeEntries(DIR_LIST_PTR dlpList, std::size_t nDepth) {
    if (nDepth > WalkLimit() || !IsList(dlpList)) return 0;
    uint32_t dwCount = dlpList->wNumItems;
    for (uint16_t i = 0; i < dlpList->wNumItems; ++i)
        if (dlpList->deEntry[i].dlpContents != nullptr)
            dwCount += SubtreeEntries(dlpList->deEntry[i].dlpContents, nDepth + 1);
    return dwCount;
}
}  // namespace

uint32_t DL_GetTreeEntries() { return dwTreeEntries - std::min(dwReplacing, dwTreeEntries); }

void DL_SetReplacing(DIR_LIST_PTR dlpList) { dwReplacing = dlpList ? SubtreeEntries(dlpList, 0) : 0; }

namespace {
uint16_t FindName(DIR_LIST_PTR dlpList, const char* szEntry) {
    if (szEntry == nullptr) szEntry = "";
    for (uint16_t i = 0; i < dlpList->wNumItems; ++i)
        if (std::strcmp(dlpList->deEntry[i].szName, szEntry) == 0) return i;
    for (uint16_t i = 0; i < dlpList->wNumItems; ++i)
        if (lstrcmpi(dlpList->deEntry[i].szName, szEntry) == 0) return i;
    return DL_NO_INDEX;
}
}  // namespace

uint16_t DL_IndexFromString(DIR_LIST_PTR dlpList, const char* szEntry) {
    if (!IsList(dlpList)) {
        _PRINTDEBUG("DL_IndexFromString: Invalid pointer to a DIR_LIST!\n");
        return DL_NO_INDEX;
    }
    return FindName(dlpList, szEntry);
}

DIR_ENTRY* DL_GetEntry(DIR_LIST_PTR dlpList, uint16_t wNumEntry) {
    if (!IsList(dlpList)) {
        _PRINTDEBUG("DL_GetEntry: Invalid pointer to a DIR_LIST!\n");
        return nullptr;
    }
    if (wNumEntry >= dlpList->wNumItems) {
        _PRINTDEBUG("DL_GetEntry: Entry index is too large!\n");
        return nullptr;
    }
    return &dlpList->deEntry[wNumEntry];
}

DIR_ENTRY* DL_GetEntryPtr(DIR_LIST_PTR dlpList, const char* szEntry) {
    if (!IsList(dlpList)) {
        _PRINTDEBUG("DL_GetEntryPtr: Invalid pointer to a DIR_LIST!\n");
        return nullptr;
    }
    const uint16_t i = FindName(dlpList, szEntry);
    if (i == DL_NO_INDEX) {
        _PRINTDEBUG("DL_GetEntryPtr: Entry not found in index!\n");
        return nullptr;
    }
    return &dlpList->deEntry[i];
}

int16_t DL_IsDir(DIR_ENTRY* depEntry) {
    if (!IsEntry(depEntry)) {
        _PRINTDEBUG("DL_IsDir: Invalid pointer to a DIR_ENTRY!\n");
        return 0;
    }
    return static_cast<int16_t>(depEntry->wFlags & DE_DIRECTORY);
}

DIR_LIST_PTR DL_GetSubDirList(DIR_ENTRY* depEntry) {
    if (!IsEntry(depEntry)) {
        _PRINTDEBUG("DL_GetSubDirList: Invalid pointer to a DIR_ENTRY!\n");
        return nullptr;
    }
    return IsList(depEntry->dlpContents) ? depEntry->dlpContents : nullptr;
}

int16_t DL_SetSubDirList(DIR_ENTRY* depEntry, DIR_LIST_PTR dlpList) {
    if (!IsEntry(depEntry)) {
        _PRINTDEBUG("DL_SetSubDirList: Invalid pointer to a DIR_ENTRY!\n");
        return 0;
    }
    if (IsList(dlpList)) {
        dlpList->depParent = depEntry;
        depEntry->dlpContents = dlpList;
    }
    return 1;
}

int16_t DL_DestroySubDirList(DIR_ENTRY* depEntry) {
    if (!IsEntry(depEntry)) {
        _PRINTDEBUG("DL_DestroySubDirList: Invalid pointer to a DIR_ENTRY!\n");
        return 0;
    }
    DL_Done(depEntry->dlpContents);
    depEntry->dlpContents = nullptr;
    return 1;
}

DIR_LIST_PTR DL_Done(DIR_LIST_PTR dlpList) {
    if (!IsList(dlpList)) {
        _PRINTDEBUG("DL_Done: Invalid pointer to a DIR_LIST!\n");
        return nullptr;
    }
    // Leaving the registry first means a list linked somewhere under itself
    // is refused when the walk comes back to it, instead of recursing forever.
    dlregistry::Remove(Addr(dlpList));
    dwTreeEntries -= dlpList->wNumItems;
    for (uint16_t i = 0; i < dlpList->wNumItems; ++i)
        if (dlpList->deEntry[i].dlpContents != nullptr) DL_Done(dlpList->deEntry[i].dlpContents);
    dlstorage::Free(dlpList);
    return nullptr;
}

int16_t DL_PathFromDirList(DIR_LIST_PTR dlpList, char* szFullDir) {
    char szBuildDir[DL_PATH_MAX];
    char szTempDir[DL_PATH_MAX];
    szBuildDir[0] = '\0';
    if (IsList(dlpList)) {
        const std::size_t nLimit = WalkLimit();
        std::size_t nLevels = 0;
        DIR_LIST_PTR dlpCur = dlpList;
        while (dlpCur != nullptr) {
            DIR_ENTRY* dep = IsList(dlpCur) ? dlpCur->depParent : nullptr;
            if (nLevels >= nLimit || !IsEntry(dep)) {
                _PRINTDEBUG("DL_PathFromDirList: Theres a problem!\n");
                break;
            }
            PrependName(szBuildDir, szTempDir, dep->szName);
            dlpCur = dep->dlpOwner;
            ++nLevels;
        }
    }
    BoundedCopy(szFullDir, DL_PATH_MAX, "/");
    BoundedCat(szFullDir, DL_PATH_MAX, szBuildDir);
    return 1;
}

int16_t DL_PathFromDirEntry(DIR_ENTRY* depEntry, char* szFullDir) {
    char szBuildDir[DL_PATH_MAX];
    char szTempDir[DL_PATH_MAX];
    szBuildDir[0] = '\0';
    if (IsEntry(depEntry)) {
        lstrcpy(szBuildDir, depEntry->szName);
        const std::size_t nLimit = WalkLimit();
        std::size_t nLevels = 0;
        DIR_ENTRY* dep = DL_GetEntryParent(depEntry);
        while (nLevels < nLimit && IsEntry(dep)) {
            PrependName(szBuildDir, szTempDir, dep->szName);
            dep = DL_GetEntryParent(dep);
            ++nLevels;
        }
    }
    if (szBuildDir[0] == '/') {
        BoundedCopy(szFullDir, DL_PATH_MAX, szBuildDir);
    } else {
        BoundedCopy(szFullDir, DL_PATH_MAX, "/");
        BoundedCat(szFullDir, DL_PATH_MAX, szBuildDir);
    }
    return 1;
}

DIR_ENTRY* DL_GetEntryParent(DIR_ENTRY* depEntry) {
    if (!IsEntry(depEntry)) {
        _PRINTDEBUG("DL_GetEntryParent: Invalid pointer to a DIR_ENTRY!\n");
        return nullptr;
    }
    if (!IsList(depEntry->dlpOwner)) {
        _PRINTDEBUG("DL_GetEntryParent: Entry contains bas/NULL owner!\n");
        return nullptr;
    }
    return depEntry->dlpOwner->depParent;
}

DIR_LIST_PTR DL_GetParentList(DIR_LIST_PTR dlpList) {
    if (!IsList(dlpList)) {
        _PRINTDEBUG("DL_GetParentList: Invalid pointer to a DIR_LIST!\n");
        return nullptr;
    }
    if (!IsEntry(dlpList->depParent)) {
        _PRINTDEBUG("DL_GetParentList: Invalid parent entry!\n");
        return nullptr;
    }
    return dlpList->depParent->dlpOwner;
}

DIR_ENTRY* DL_GetParentEntryFromList(DIR_LIST_PTR dlpList) {
    if (!IsList(dlpList)) {
        _PRINTDEBUG("DL_GetParentEntryFromList: Invalid pointer to a DIR_LIST!\n");
        return nullptr;
    }
    return dlpList->depParent;
}

int16_t DL_ListBelowEntry(DIR_LIST_PTR dlpList, DIR_ENTRY* depEntry) {
    while (dlpList && IsList(dlpList)) {
        DIR_ENTRY* depUp = dlpList->depParent;
        if (!depUp || !IsEntry(depUp)) return 0;
        if (depUp == depEntry) return 1;
        dlpList = depUp->dlpOwner;
    }
    return 0;
}
