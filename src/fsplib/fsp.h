// FSP client protocol: message layout and checksum, the request/reply
// exchange, connections, and retrieval of listings and files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "netlib.h"

struct tagDIR_LIST;
struct tagDIR_ENTRY;

// Command codes.
inline constexpr uint8_t CC_ERR = 0x40;
inline constexpr uint8_t CC_GET_DIR = 0x41;
inline constexpr uint8_t CC_GET_FILE = 0x42;
inline constexpr uint8_t CC_BYE = 0x4A;

inline constexpr std::size_t FSP_HDR_LEN = 12;
// Largest data block a request is built with, and the last preferred reply
// size tried when the size is found per server.
inline constexpr std::size_t FSP_MAX_BLOCK = 768;
// The preferred reply sizes a site may ask for.
inline constexpr uint16_t FSP_MIN_PREFERRED = 256;
inline constexpr uint16_t FSP_MAX_PREFERRED = 8192;
// The block size set when it is found per server (FSP_SetBlockSize): the
// largest is asked for first, and a server that stays silent at it is asked
// at FSP_FRAME_BLOCK, then at FSP_MAX_BLOCK.
inline constexpr uint16_t FSP_AUTO_BLOCK = 0;
// The largest block whose reply fits an Ethernet frame unfragmented (1,500
// bytes less the IP, UDP and FSP headers would be 1,460; servers cap at 1,452).
inline constexpr uint16_t FSP_FRAME_BLOCK = 1452;
// Largest data block a reply may carry: the most a site may ask for (servers
// that ignore the preferred size send 1024 bytes, which fits as well).
inline constexpr std::size_t FSP_MAX_REPLY_BLOCK = FSP_MAX_PREFERRED;

#pragma pack(push, 1)
// One request, exactly as on the wire. key and seq are kept as their two wire
// bytes (seq least significant byte first); len and pos are in network order
// inside a request, in host order inside an accepted reply.
struct UBUF {
    uint8_t cmd;
    uint8_t sum;
    uint16_t key;
    uint16_t seq;
    uint16_t len;
    uint32_t pos;
    uint8_t buf[FSP_MAX_BLOCK];
};
// The reply record: the same header with room for the largest reply block.
struct RUBUF {
    uint8_t cmd;
    uint8_t sum;
    uint16_t key;
    uint16_t seq;
    uint16_t len;
    uint32_t pos;
    uint8_t buf[FSP_MAX_REPLY_BLOCK];
};
#pragma pack(pop)
static_assert(sizeof(UBUF) == 780);
static_assert(sizeof(RUBUF) == FSP_HDR_LEN + FSP_MAX_REPLY_BLOCK);

// Message format.
uint8_t FSP_UBufChecksum(void* lpUBuf, uint16_t uSize, uint16_t bZero);
// Returns the message length, or 0 (nothing built, a debug line) when the two
// blocks together exceed 768 bytes.
uint16_t FSP_SetUBuf(UBUF* lpUBuf, uint8_t cCmd, uint16_t uKey, uint16_t uSeq, uint32_t dwPos, const void* szBuffer1,
                     uint16_t uLen1, const void* szBuffer2, uint16_t uLen2);
// The data length of a listing or file request for the remote path szPath:
// the path goes without its leading "/" and with its NUL, so it takes as many
// bytes as it has characters. 0 when it cannot be sent: it is null or empty,
// or it would not fit a request beside the two-byte preferred size. With
// szFunc, a refusal writes "<szFunc>: Invalid remote path!" or "<szFunc>:
// Remote path is too long for a request!"; with none, the caller tells.
uint16_t FSP_PathDataLen(const char* szPath, const char* szFunc);

// Exchange.
RUBUF* FSP_Interact(SOCKET s, const sockaddr_in* lpsaTo, uint8_t cmd, uint32_t pos, uint16_t l1, const void* p1,
                    uint16_t l2, const void* p2);
// As FSP_Interact, but given up on the schedule of a request at position 0
// whatever its position: for requests that only look (the resume check),
// where a server that never answers must not hold the program.
RUBUF* FSP_InteractOrGiveUp(SOCKET s, const sockaddr_in* lpsaTo, uint8_t cmd, uint32_t pos, uint16_t l1, const void* p1,
                            uint16_t l2, const void* p2);
// A listing or file request: the exchange with the preferred reply size as
// its extra block. While the size is found automatically and the server has
// not shown that it gets large replies through, a request at a size above
// FSP_FRAME_BLOCK that brings no reply to its first three transmissions goes
// on at FSP_FRAME_BLOCK for three more (to 4.25 s), then at FSP_MAX_BLOCK; the
// size answered is kept for that server. bAlwaysGiveUp: given up as
// FSP_InteractOrGiveUp is.
RUBUF* FSP_InteractBlock(SOCKET s, const sockaddr_in* lpsaTo, uint8_t cmd, uint32_t pos, uint16_t l1, const void* p1,
                         bool bAlwaysGiveUp = false);
void FSP_StartInteract();
uint16_t FSP_StopInteract(SOCKET s, const sockaddr_in* lpsaTo);

// Why a received datagram is taken or ignored; the checks FSP_Interact makes,
// in its order.
enum class FspVerdict {
    Accept,
    OtherSender,
    TooSmall,
    BadChecksum,
    WrongSequence,
    BadLength,
    WrongCommand,   // neither the request's command nor CC_ERR
    WrongPosition,  // a listing or file reply for another position
};
// What a reply must match: the request's sequence number (low bits clear),
// command and position.
struct FspExpect {
    uint16_t seq;
    uint8_t cmd;
    uint32_t pos;
};

// Requests whose waits were cancelled on one socket to one server. The
// server may have answered one and moved its key on; it then ignores, for a
// while, a request with the old key. A later exchange on the same socket and
// server takes the key of such a reply, however late it comes, until one of
// its own requests is answered.
struct FspCancelledRequests {
    static constexpr int kMax = 4;  // the newest are kept
    SOCKET s = INVALID_SOCKET;
    sockaddr_in saTo{};
    FspExpect expect[kMax]{};
    int nCount = 0;
};

// The block size found for one server while it is found automatically.
struct FspServerBlock {
    sockaddr_in saTo{};     // the server's address and port
    uint16_t wSize = 0;     // what its listing and file requests ask for
    bool bSettled = false;  // a reply above FSP_FRAME_BLOCK came, or a smaller size had to be taken
};
// The servers of the run and their block sizes. It is kept with the exchange
// rather than with a connection: retrievals get only a socket and an address,
// the browser makes a new socket for every site it connects to, and what was
// found of a server holds for the whole run, as its key does.
struct FspBlockSizes {
    static constexpr int kMax = 16;  // the servers met last are kept
    FspServerBlock server[kMax]{};
    int nCount = 0;
};

// The state that ties the client's requests together for the whole run. The
// program never resets it: a new connection, a new server and a port probe
// all carry on with the last key and sequence number.
struct FspExchange {
    uint16_t key = 0;         // sent with every request; replaced by every accepted reply's
    uint16_t myseq = 0;       // sequence number of the next request, low two bits 0
    int16_t env_timeout = 6;  // steps of the schedule before a request at position 0 is given up
    // The preferred reply size in network byte order when it is fixed (a
    // site's own, from FSP_SetBlockSize); 0, as FSP_Init sets it, while it is
    // found per server in `sizes`.
    uint16_t client_net_len = 0;
    FspBlockSizes sizes{};
    FspCancelledRequests cancelled{};
    RUBUF rbuf{};  // every datagram an exchange receives is read into it
    // Told, while a request waits for its reply, at every whole second since
    // it first left, how long it has waited (ms on NET_NowMs's clock): a
    // caller can then show a silence while it lasts. Without one the waits
    // are not cut up. A retrieval sets it for its own requests only.
    std::function<void(uint32_t dwWaitedMs)> waitNotify;
};
// The one exchange state of the program.
FspExchange& FSP_Exchange();
// Puts the exchange back as it is at program start (for tests): no server's
// block size known. client_net_len is kept: it is the connection's setting.
void FSP_ResetExchange();
// Judges `bytes` bytes received into `lpReply` from `saFrom` (bytes above
// the record's size count as a failed receive). From WrongSequence on, len
// and pos of `lpReply` are in host order; on WrongSequence, `lpwGotSeq`
// receives the reply's sequence number. Changes no exchange state.
FspVerdict FSP_JudgeReply(RUBUF* lpReply, std::size_t bytes, const sockaddr_in& saFrom, const sockaddr_in& saTo,
                          const FspExpect& expect, uint16_t* lpwGotSeq);

// Connections.
uint16_t FSP_Init();
void FSP_Done(SOCKET sMe);
SOCKET FSP_Connect(uint16_t nMyPort, const char* szHost, uint16_t nHostPort, sockaddr_in* lpsaHost);
void FSP_Disconnect(SOCKET s);
// Sets the preferred reply size that listing and file requests ask for from
// now on: a size from FSP_MIN_PREFERRED to FSP_MAX_PREFERRED fixes it; any
// other (FSP_AUTO_BLOCK among them) has it found per server. Returns the size
// fixed, or FSP_AUTO_BLOCK.
uint16_t FSP_SetBlockSize(uint16_t wSize);
// The preferred reply size the next listing or file request to the server at
// lpsaTo asks for, in host order.
uint16_t FSP_GetBlockSize(const sockaddr_in* lpsaTo);

// Notification codes shared by directory and file retrieval.
inline constexpr uint16_t NOTIFY_INIT = 1;
inline constexpr uint16_t NOTIFY_UPDATE = 2;
inline constexpr uint16_t NOTIFY_ERROR = 3;
inline constexpr uint16_t NOTIFY_TIMEOUT = 4;
inline constexpr uint16_t NOTIFY_DONE = 5;
// File retrieval only: the request for the next block has waited another
// whole second for its reply (dwPos and dwSize as for the last update). The
// answer is not consulted; a cancel ends the wait itself.
inline constexpr uint16_t NOTIFY_WAITING = 6;

using GD_NOTIFY_PROC = std::function<int16_t(uint16_t wNotify)>;
using GF_NOTIFY_PROC = std::function<int16_t(uint16_t wNotify, const char* szFile, uint32_t dwPos, uint32_t dwSize)>;

// One listing record as it arrives: big-endian numbers, the name NUL-ended,
// padded to a multiple of 4 bytes.
#pragma pack(push, 1)
struct RDIRENT {
    uint8_t time[4];
    uint8_t size[4];
    uint8_t type;
    char name[1];
};
#pragma pack(pop)
static_assert(sizeof(RDIRENT) == 10);
inline constexpr uint8_t RDTYPE_END = 0x00;
inline constexpr uint8_t RDTYPE_FILE = 0x01;
inline constexpr uint8_t RDTYPE_DIR = 0x02;
inline constexpr uint8_t RDTYPE_SKIP = 0x2A;

// Decodes one listing block on its own: records never cross a block
// boundary, so nothing is carried into the next block. Calls addProc for
// every file and directory record in order, with the name cut to 255
// characters and wFlags 1 for a directory, 0 for a file. Reads nothing past
// wLen bytes. Returns the number of entries passed on; *lpbEnd, if given,
// tells whether the block held the END record that closes a listing.
using FSP_DIRENT_PROC = std::function<void(const char* szName, uint32_t dwSize, uint32_t dwTime, uint16_t wFlags)>;
uint16_t FSP_DecodeDirBlock(const uint8_t* lpBlock, uint16_t wLen, const FSP_DIRENT_PROC& addProc,
                            bool* lpbEnd = nullptr);

// The block size a server keeps to in one listing or file transfer. It may
// send less than was asked in every block (its own cap), or more (servers
// that ignore the preferred size): a full block is as long as asked, or as
// long as the longest block so far when that is less. Any block but the last
// is full, so a block shorter than that may be the end; only the first block
// of a transfer leaves open whether it is the end or the cap.
struct FspBlockRun {
    uint16_t wAsked;
    uint16_t wLongest = 0;  // 0 until a block with data has come
    uint16_t Full() const { return wLongest && wLongest < wAsked ? wLongest : wAsked; }
    bool First() const { return wLongest == 0; }
    void Took(uint16_t wLen) {
        if (wLen > wLongest) wLongest = wLen;
    }
};

// Retrieval. A listing whose entries do not all fit (the list is full, or
// the whole tree holds DL_MAX_TREE_ENTRIES) keeps those that came first and
// is asked no further; *lpwDropped, when given, receives why with the list:
// GD_COMPLETE when it lost nothing (and whenever the result is null).
inline constexpr uint16_t GD_COMPLETE = 0;
inline constexpr uint16_t GD_LIST_FULL = 1;
inline constexpr uint16_t GD_TREE_FULL = 2;
tagDIR_LIST* FSP_GetDir(SOCKET sMe, const sockaddr_in* lpsaTo, const char* szFullDir, GD_NOTIFY_PROC gdnProc,
                        uint16_t* lpwDropped = nullptr);
// Lists the directory that holds szRemoteFile again, as the browser lists
// it, up to the file's entry: true, with *lpdwSize, when the listing names it
// as a file. gdnProc, when given, answers the listing's time-outs. No goodbye
// is said: the caller goes on with its transfer.
bool FSP_GetListedSize(SOCKET sMe, const sockaddr_in* lpsaTo, const char* szRemoteFile, GD_NOTIFY_PROC gdnProc,
                       uint32_t* lpdwSize);
// How far a download may run past the size its listing gave, at least: a
// file may grow while it is fetched, but not for ever. It may run on for as
// much again as listed when that is more, and never past 4 GiB - 1. At that
// bound its directory is listed again: a size there past the position is
// the new listed size, and the bound is taken from it.
inline constexpr uint32_t FSP_GROWTH_ROOM = 16u << 20;
// The local file FSP_CheckFile judged, as it was then: continuing it is
// sound only while the name still leads to that file at that length, since
// the comparison said nothing of any other.
struct FSP_CHECKED_FILE {
    bool bExists = false;  // a file had the name (otherwise it was free)
    dev_t qwDev = 0;
    ino_t qwIno = 0;
    off_t nSize = 0;
};
// How FSP_GetFile writes its local file.
enum class FspCreate {
    Continue,  // from its end (a missing one is created, unless a file appears at the name meanwhile)
    Anew,      // from the start, cutting an existing one
    NewOnly,   // created only while no file has the name: a name found free never costs another file its data
};
// The local file one download writes. A file continued after a check must
// still be the one the check judged (checked): another under the name, or the
// same one cut or grown meanwhile, is left as it is and the download fails.
// Without checked, a continued file is taken as it is.
struct FSP_LOCAL_FILE {
    const char* szName;
    FspCreate create;
    std::optional<FSP_CHECKED_FILE> checked;
};
int16_t FSP_GetFile(SOCKET sMe, const sockaddr_in* lpsaTo, const FSP_LOCAL_FILE& local, tagDIR_ENTRY* depEntry,
                    GF_NOTIFY_PROC gfnProc);
// bCreate: 0 continues szLocalFile from its end, 1 writes it anew.
int16_t FSP_GetFile(SOCKET sMe, const sockaddr_in* lpsaTo, const char* szLocalFile, int16_t bCreate,
                    tagDIR_ENTRY* depEntry, GF_NOTIFY_PROC gfnProc);
int16_t FSP_CheckFile(SOCKET sMe, const sockaddr_in* lpsaTo, const char* szLocalFile, tagDIR_ENTRY* depEntry);
// The check before a download continues the file: checked receives which
// file was judged. Every request of the check is given up as a first request
// is; gfnProc, when there is one, is then told NOTIFY_TIMEOUT (with the local
// name, the position and the listed size) and a non-zero answer asks again.
// Without one, or on 0, the check fails.
int16_t FSP_CheckFile(SOCKET sMe, const sockaddr_in* lpsaTo, const char* szLocalFile, tagDIR_ENTRY* depEntry,
                      FSP_CHECKED_FILE& checked, GF_NOTIFY_PROC gfnProc);
// Local names made from a remote entry's name, counted in characters (a
// valid UTF-8 sequence is one, so is every byte that is not valid UTF-8):
// valid UTF-8 stays valid. The characters * ? : \ > < /, the blank and
// control characters are dropped, and every leading dot; a name that leaves
// nothing usable (nothing, "." or "..") and a remote name of 2048 bytes or
// more are refused with 0, and nothing is written.
//
// FSP_GenerateFileName: the 8.3 form, at most 8 characters of base name and,
// where there is an extension, a dot and at most 3 characters. szLocalFile
// holds FSP_SHORT_NAME_MAX bytes.
inline constexpr std::size_t FSP_SHORT_NAME_MAX = 46;
int16_t FSP_GenerateFileName(const char* szRemoteFile, char* szLocalFile);
// FSP_GenerateLongFileName: the whole remote name made safe as above, cut at a
// character to at most 255 bytes. szLocalFile holds FSP_LONG_NAME_MAX bytes.
inline constexpr std::size_t FSP_LONG_NAME_MAX = 256;
int16_t FSP_GenerateLongFileName(const char* szRemoteFile, char* szLocalFile);

// The record a downloaded local file keeps of the remote file it is a copy
// of (server address and port, listed size, remote path), in the extended
// attribute FSP_SOURCE_XATTR, so that it is never continued as another one.
inline constexpr char FSP_SOURCE_XATTR[] = "user.keldar.source";
// Records that the file open on fd is a copy of szRemoteFile as listed with
// dwSize on the server at lpsaFrom. False when it cannot be kept (the file
// system refuses extended attributes); an older record is then taken off.
bool FSP_SetLocalSource(int fd, const sockaddr_in* lpsaFrom, const char* szRemoteFile, uint32_t dwSize);
enum class FspLocalSource {
    None,      // no record: judge the file by its contents
    Same,      // a copy of this remote file, as listed now on this server
    SamePath,  // a copy of this remote path from another address, port or
               // listed size: judge it by its contents
    Other,     // a copy of another remote path (or a record that is not ours)
};
FspLocalSource FSP_GetLocalSource(int fd, const sockaddr_in* lpsaFrom, const char* szRemoteFile, uint32_t dwSize);
// True when the regular file named szLocalFile holds the record of a copy of
// the remote path depEntry names (Same or SamePath). Reads nothing remote.
bool FSP_IsLocalCopy(const char* szLocalFile, const sockaddr_in* lpsaFrom, tagDIR_ENTRY* depEntry);
