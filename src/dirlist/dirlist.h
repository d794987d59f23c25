// Directory tree: the in-memory lists of the server's directories fetched so
// far, the operations that fill, query, link and destroy them, and the upward
// walks that build remote paths.
//
// Every operation that takes a list or an entry tests it with DL_IsValidPtr
// first and refuses a bad one (NULL, released, of the other kind) with one
// debug line and a neutral result; nothing here faults on a stale pointer.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t DIR_LIST_SIG = 0x4C44;   // bytes "DL" in memory
inline constexpr uint16_t DIR_ENTRY_SIG = 0x4544;  // bytes "DE" in memory
inline constexpr uint16_t DE_DIRECTORY = 1;

// Longest name an entry keeps, NUL included: the longest name common file
// systems allow (255 bytes) stays whole; longer names are cut to DL_NAME_MAX - 1.
inline constexpr std::size_t DL_NAME_MAX = 256;
// Room for entries at creation; it doubles whenever the list is full ...
inline constexpr uint16_t DL_GROW_STEP = 16;
// ... up to this many, the most a 16-bit count can hold.
inline constexpr uint16_t DL_MAX_ENTRIES = 65535;
// Room for names at creation, NULs included; it doubles like the entries.
inline constexpr uint32_t DL_NAME_STEP = 256;
// The most entries the listing decoder lets the whole tree hold; it adds "."
// and ".." to a list beyond that, so that every list leads back up.
inline constexpr uint32_t DL_MAX_TREE_ENTRIES = 500000;
// Size of a path buffer, NUL included.
inline constexpr std::size_t DL_PATH_MAX = 2048;
// Index result for "no such entry".
inline constexpr uint16_t DL_NO_INDEX = 0xFFFF;

struct tagDIR_LIST;

struct tagDIR_ENTRY {
    uint16_t wSig;
    uint16_t wFlags;
    uint32_t dwSize;
    uint32_t dwTime;           // seconds since 1970-01-01 00:00:00 UTC
    const char* szName;        // NUL-terminated, in the owner list's name room
    tagDIR_LIST* dlpContents;  // the subdirectory's list once fetched
    tagDIR_LIST* dlpOwner;     // the list holding this entry
};

// A list is one block: this header, wNumAlloc entry slots, then dwNameAlloc
// bytes of name room, whose first dwNameUsed bytes hold the entries' names
// one after the other. Names are stored at their own length; an entry costs
// its fixed fields and its name with its NUL.
struct tagDIR_LIST {
    uint16_t wSig;
    uint16_t wNumItems;
    uint16_t wNumAlloc;
    tagDIR_ENTRY* depParent;  // the entry this list hangs under; NULL for the root
    uint32_t dwNameUsed;
    uint32_t dwNameAlloc;
    tagDIR_ENTRY deEntry[];  // wNumAlloc slots, the first wNumItems in use
};

using DIR_LIST = tagDIR_LIST;
using DIR_ENTRY = tagDIR_ENTRY;
using DIR_LIST_PTR = DIR_LIST*;

// 1 if lpvItem is the start of a live list or of a slot in use of one, the
// dwSize bytes there lie inside that list's block, and its first word is
// wSig; else 0. Never reads memory it has not checked. Writes no line.
int16_t DL_IsValidPtr(const void* lpvItem, uint16_t wSig, uint32_t dwSize);

// A new empty list with room for 16 entries and DL_NAME_STEP bytes of names;
// depParent is stored untested.
DIR_LIST_PTR DL_Create(DIR_ENTRY* depParent);

// Appends one entry. The list may move when it grows: store the result back.
// NULL only for an invalid list; a list that cannot grow comes back unchanged.
DIR_LIST_PTR DL_AddEntry(DIR_LIST_PTR dlpList, const char* szName, uint32_t dwSize, uint32_t dwTime, uint16_t wFlags);

// Gives back the room a filled list does not use, so that a finished listing
// costs only its entries and their names. The list may move: store the
// result back. Like DL_AddEntry, only for a list still being filled; NULL only
// for an invalid list, and a list that cannot shrink comes back as it was.
DIR_LIST_PTR DL_Compact(DIR_LIST_PTR dlpList);

uint16_t DL_GetNumEntries(DIR_LIST_PTR dlpList);
// Entries held by all live lists together (linked into a tree or not), less
// those of the subtree named by DL_SetReplacing.
uint32_t DL_GetTreeEntries();
// Leaves dlpList and everything below it out of DL_GetTreeEntries while a
// fresh copy of it is fetched; NULL ends that. Call it with NULL before the
// old subtree is destroyed or linked back.
void DL_SetReplacing(DIR_LIST_PTR dlpList);
// Index of the first entry whose name equals szEntry byte for byte; only when
// there is none, of the first one equal ignoring ASCII case. So of two names
// that differ only in case, each finds itself.
uint16_t DL_IndexFromString(DIR_LIST_PTR dlpList, const char* szEntry);
DIR_ENTRY* DL_GetEntry(DIR_LIST_PTR dlpList, uint16_t wNumEntry);
DIR_ENTRY* DL_GetEntryPtr(DIR_LIST_PTR dlpList, const char* szEntry);

int16_t DL_IsDir(DIR_ENTRY* depEntry);
DIR_LIST_PTR DL_GetSubDirList(DIR_ENTRY* depEntry);
// Links a valid dlpList under depEntry; never destroys a list already there.
int16_t DL_SetSubDirList(DIR_ENTRY* depEntry, DIR_LIST_PTR dlpList);
int16_t DL_DestroySubDirList(DIR_ENTRY* depEntry);
// Destroys the list and its whole subtree. Always NULL: store it back.
DIR_LIST_PTR DL_Done(DIR_LIST_PTR dlpList);

// Path builders: szFullDir must hold DL_PATH_MAX bytes. Always 1; a path too
// long for the buffer is cut at its end.
int16_t DL_PathFromDirList(DIR_LIST_PTR dlpList, char* szFullDir);
int16_t DL_PathFromDirEntry(DIR_ENTRY* depEntry, char* szFullDir);

DIR_ENTRY* DL_GetEntryParent(DIR_ENTRY* depEntry);
DIR_LIST_PTR DL_GetParentList(DIR_LIST_PTR dlpList);
DIR_ENTRY* DL_GetParentEntryFromList(DIR_LIST_PTR dlpList);
// 1 when dlpList lies in the subtree that depEntry carries, at any depth, so
// that destroying or refetching depEntry's list destroys dlpList too; 0
// otherwise, also when the walk up meets a list or entry that is not valid.
// Writes no debug line.
int16_t DL_ListBelowEntry(DIR_LIST_PTR dlpList, DIR_ENTRY* depEntry);
