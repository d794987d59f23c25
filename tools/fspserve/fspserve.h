// Keldar's own FSP test server: serves a folder (and scripted content) read-only
// over UDP, with seeded, scriptable fault injection. It shares no code with the
// client library on purpose, so that the two check each other.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fspserve {

// ---- Wire format -------------------------------------------------------------

constexpr uint8_t CC_ERR = 0x40;
constexpr uint8_t CC_GET_DIR = 0x41;
constexpr uint8_t CC_GET_FILE = 0x42;
constexpr uint8_t CC_BYE = 0x4A;

constexpr uint8_t RDTYPE_END = 0x00;
constexpr uint8_t RDTYPE_FILE = 0x01;
constexpr uint8_t RDTYPE_DIR = 0x02;
constexpr uint8_t RDTYPE_SKIP = 0x2A;

constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxData = 8192;            // largest data block the server can be set to send
constexpr size_t kStandardMaxBlock = 1024;   // what it serves unless told otherwise
constexpr uint16_t kDefaultPreferred = 768;  // block size when a request names none

// Sum of all bytes from `start`, folded to 8 bits; the sum byte (offset 1) is
// counted as 0. Requests use start = datagram length, replies start = 0.
uint8_t Checksum(const uint8_t* data, size_t size, uint32_t start);

// One listing entry that the server lays out itself. `name` may hold any bytes
// except NUL (the layout adds the terminating NUL).
struct Entry {
    std::string name;
    uint32_t size = 0;
    uint32_t time = 0;
    uint8_t type = RDTYPE_FILE;
};

// The record of one entry: time and size big-endian, type, name, NUL, padded
// with zero bytes to a multiple of 4.
std::string EncodeRecord(const Entry& e);

// Lays entries out in blocks of `blockSize` bytes as the standard server does:
// a record never crosses a block boundary (the rest of the block is filled with
// 0x2A bytes), and an END record closes the listing. All blocks but the last are
// exactly `blockSize` long. A single record longer than a block starts a fresh
// block and runs over into the next. With `packed`, blocks are not filled:
// each holds as many whole records as fit, so blocks are of differing
// lengths, all at most `blockSize` (as servers that do not pad send them).
std::vector<std::string> LayOutListing(const std::vector<Entry>& entries, size_t blockSize, bool packed = false);

// ---- Fault injection ---------------------------------------------------------

enum class Action {
    DropRequest,      // the request is lost on the way: no state changes
    Silence,          // the server falls silent from this request on (until SetSilent(false))
    DropReply,        // the reply is made (the session key moves on) but lost
    Duplicate,        // the reply is sent twice
    Delay,            // the reply is sent `delay` later
    Reorder,          // the reply is held and sent right after the next reply to that client
    CorruptChecksum,  // the sum byte is off by one
    WrongSequence,    // seq is changed above its two low bits (checksum still right)
    ShortDatagram,    // only the first `param` bytes (default 8, at most 11) are sent
    LenBeyondData,    // len claims `param` (default 1) more bytes than follow (checksum right)
    Oversize,         // data padded to `param` bytes (default 1025, at least 1025), len and sum right
    OtherPort,        // the reply comes from the server's second socket
    Error,            // CC_ERR with `text` (default "injected error") instead of the reply
    WrongPosition,    // the reply for position `param` (its data and pos) instead (checksum right)
    WrongCommand,     // cmd is replaced by `param` (default CC_GET_DIR), data kept (checksum right)
    // The request is held unanswered until ReleaseHeld(): the transfer stays
    // at that point for as long as a test needs to act there. Repeats of it
    // (same client, command, position and path) are held in its place; on
    // release the last one held is answered as if it had just arrived.
    Hold,
    // The reply is made (the session key moves on) and kept until
    // ReleaseHeld() sends it: a reply on its way for as long as a test needs.
    HoldReply,
};

// Which requests a rule applies to. Every field that is set must match; then the
// rule fires with probability `rate` (seeded), after letting `skip` matches pass,
// at most `times` times (-1: without limit).
struct Match {
    int cmd = -1;  // -1: any command
    std::optional<uint32_t> pos;
    std::optional<uint32_t> fromPos;  // requests at this position or beyond (1: all but position 0)
    std::optional<std::string> path;  // as sent, without the NUL
    std::optional<uint64_t> index;    // number of the datagram in the request log
    double rate = 1.0;
    int skip = 0;
    int times = -1;
};

struct Rule {
    Match match;
    Action action = Action::DropReply;
    std::chrono::milliseconds delay{0};  // Delay
    uint32_t param = 0;                  // ShortDatagram, LenBeyondData, Oversize
    std::string text;                    // Error
    std::optional<uint32_t> errorPos;    // Error: the position it names instead of the request's
    // For the actions that send a bad datagram (CorruptChecksum on): send the
    // proper reply right after it.
    bool thenReply = false;
};

// ---- Request log --------------------------------------------------------------

enum class Outcome {
    Answered,     // a reply was made (faults may still have mangled or lost it)
    BadDatagram,  // shorter than 12 bytes, or len beyond the bytes received
    BadChecksum,
    KeyIgnored,     // another key within the hold time after the last reply
    DroppedByRule,  // DropRequest or Silence rule
    Silent,         // the server was silent
    Held,           // held by a Hold rule (the entry turns Answered when released)
};

const char* OutcomeName(Outcome o);
const char* ActionName(Action a);

struct Request {
    uint64_t index = 0;  // 0-based number of the datagram
    size_t length = 0;   // datagram length
    uint8_t cmd = 0;
    uint32_t pos = 0;
    std::string path;                   // data block up to its first NUL
    uint16_t key = 0;                   // the two key bytes, first byte in the low bits
    uint16_t seq = 0;                   // least significant byte first, as on the wire
    std::optional<uint16_t> preferred;  // the extra block, if two bytes or more
    uint16_t clientPort = 0;
    Outcome outcome = Outcome::Answered;
    uint8_t replyCmd = 0;                        // when answered
    uint16_t replyLen = 0;                       // data length of the reply
    std::optional<Action> fault;                 // reply fault applied, if any
    bool fragmentDropped = false;                // the reply was longer than `dropAbove`: lost on the path
    std::chrono::steady_clock::time_point at{};  // when it arrived
};

// ---- Server -------------------------------------------------------------------
//
// What it answers:
// - CC_GET_DIR: the listing block that holds `pos`, from `pos` to the block's end
//   (so a misaligned position gets the rest of its block and the next request is
//   aligned again); an empty reply at or past the end. Listings are laid out in
//   blocks of `listingBlockSize`, or with 0 of the size the request prefers
//   (768 when it names none), at most `maxBlock` either way. Listings start with "." and
//   ".." (".." of the root is the root itself), then the names in byte order;
//   only directories and regular files are listed, symlinks as what they point to.
// - CC_GET_FILE: min(preferred, maxBlock) bytes from `pos`, where a missing or
//   zero preferred size counts as 768; `fileBlockOverride` replaces that size.
//   Empty reply at or past the end.
// - CC_BYE: an empty reply (or CC_ERR with `byeError`); the session is closed.
// - Anything else, and every refusal: CC_ERR with a NUL-terminated text.
// Paths: empty and "." components are ignored, a leading "/" is allowed; any ".."
// component is refused, and so is every path whose real location (symlinks
// resolved one component at a time) lies outside the served folder.
// Requests: dropped unless at least 12 bytes, `len` within the datagram and the
// checksum right (start value = datagram length). Replies: header as received but
// a new key and `len`; checksum from 0.
// Keys: one session per client address (IPv4 and port). A request is taken with
// the session's last key, with any key while no session is open or after CC_BYE,
// and with another key only once `keyHold` has passed since the last reply.
// A reply lost or mangled by a fault still counts as sent (the key moves on).
// Every datagram the server sends leaves `replyDelay` after it was made, as
// over a link with that round trip. With `dropAbove`, every datagram longer
// than that many bytes is lost after it was made (the key moves on), as over
// a path that drops fragmented datagrams.

struct Options {
    std::string root;  // served folder; empty: scripted content only
    std::string bindAddress = "127.0.0.1";
    uint16_t port = 0;                    // 0: ephemeral
    size_t listingBlockSize = 1024;       // 16..8192; 0: the size the client prefers
    size_t maxBlock = kStandardMaxBlock;  // largest data block served, 16..8192
    std::chrono::milliseconds keyHold{0};
    std::chrono::milliseconds replyDelay{0};
    size_t fileBlockOverride = 0;  // 0: honour the client's size (at most maxBlock)
    size_t dropAbove = 0;          // 0: no datagram is too long
    uint64_t seed = 1;
    bool byeError = false;        // answer CC_BYE with CC_ERR
    bool packedListings = false;  // lay listings out without fill (LayOutListing's `packed`)
    bool keepLog = true;          // keep the request log (count always kept)
};

class Server {
public:
    explicit Server(Options options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds both sockets and starts the server thread. False with a message on failure.
    bool Start(std::string* error = nullptr);
    void Stop();
    uint16_t Port() const { return port_; }
    uint16_t OtherPort() const { return otherPort_; }  // the second socket's port

    // Everything below may be called from any thread while the server runs.

    // Scripted content, by path as the client names it ("/" root, "/a/b"); it takes
    // precedence over the served folder.
    void SetRawListing(const std::string& path, std::vector<std::string> blocks);
    void SetVirtualDir(const std::string& path, std::vector<Entry> entries, bool withDots = true);
    void SetVirtualFile(const std::string& path, std::string contents);
    // `path` resolves to `target` (a directory): "/a/loop" -> "/a" makes /a/loop/loop/...
    // all the same directory. The link shows in its parent's listing as a directory.
    void SetLink(const std::string& path, const std::string& target);
    // A file without end: a request at any position gets a full block (the
    // size a request of the file gets) of EndlessFileByte from there on.
    void SetEndlessFile(const std::string& path);
    // A listing without end: a request at any position gets `block`.
    void SetEndlessListing(const std::string& path, std::string block);
    // The file at `path` is listed with `size` in the next `listings`
    // listings of its directory (each begins with a request at position 0),
    // then with its own size: a file that has grown past its listing.
    void SetListedSize(const std::string& path, uint32_t size, int listings = 1);
    void ClearScripts();

    void AddRule(Rule rule);
    void ClearRules();
    void SetSilent(bool silent);
    void SilenceAfterReplies(uint64_t n);  // silent once n more replies have been sent
    bool IsSilent() const;

    void SetKeyHold(std::chrono::milliseconds hold);
    void SetListingBlockSize(size_t size);
    void SetFileBlockOverride(size_t size);
    void SetMaxBlock(size_t size);
    void SetReplyDelay(std::chrono::milliseconds delay);
    void SetDropAbove(size_t bytes);  // 0: off
    void SetByeError(bool on);
    void SetPackedListings(bool on);

    // Requests held by Hold rules so far, repeats included.
    uint64_t HeldCount() const;
    // Waits until at least `n` requests have been held in all. True if they were.
    bool WaitForHeld(uint64_t n, std::chrono::milliseconds timeout) const;
    // Answers every request held now, and ends those holds; sends every reply
    // held. Returns once that is done (the replies sent, unless a reply delay
    // is set: then they leave when it has passed).
    void ReleaseHeld();

    std::vector<Request> Log() const;
    uint64_t RequestCount() const;
    uint64_t ReplyCount() const;    // datagrams sent, faulty ones included
    uint64_t DroppedCount() const;  // of those, the ones lost for their length
    void ClearLog();                // entries only; numbering goes on
    // Waits until at least `n` datagrams have arrived in all. True if they did.
    bool WaitForRequests(uint64_t n, std::chrono::milliseconds timeout) const;
    // Waits until every datagram that has reached the server's socket has been
    // handled: none is queued there and none is being handled. True if so in
    // time. After a client's last send, the log then holds all it sent.
    bool WaitUntilIdle(std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    uint16_t port_ = 0;
    uint16_t otherPort_ = 0;
};

// A ready-made hostile corner at `at` (default "/hostile"), for tests that run the
// server as a process (keldar-fspserve --hostile):
//   <at>            files whose names hold "/", "..", control characters, bytes that
//                   are not UTF-8, and names of 107, 119 and 200 characters, each
//                   served (except the ones with ".."), plus the directories below;
//   <at>/broken     a raw listing that breaks the format: unknown record types, a
//                   name without NUL, a record running past the end of its block;
//   <at>/malformed  files "badsum", "wrongseq", "short", "lenbeyond", "oversize",
//                   "otherport" of 2000 bytes: every reply for each comes first as
//                   that bad datagram, then properly;
//   <at>/loop       a directory that contains itself;
//   <at>/unending   transfers that would never end (ScriptUnending);
//   <at>/<kHostileEscapes>
//                   a directory named with terminal escapes and a line feed
//                   that forges a line, holding the files kHostileShownNames
//                   (each served), kHostileUnnamable (not served) and
//                   "refused" (2000 bytes), whose every request is answered
//                   with CC_ERR and kHostileEscapes.
void ScriptHostile(Server& server, const std::string& at = "/hostile");
// Sets the terminal's title, clears the screen, and starts a line of its own.
inline constexpr char kHostileEscapes[] = "esc\x1b]0;owned\x07\x1b[2J\nFSP_GetFile: done";
// A right-to-left override that shows "invoice" "exe.pdf", a line separator,
// a C1 control sequence introducer (as UTF-8), and an isolate left open.
inline constexpr const char* kHostileShownNames[] = {"invoice\u202efdp.exe", "two\u2028lines", "csi\u009b2J",
                                                     "open\u2067isolate"};
// Dots and control characters only: no local name can be made of it.
inline constexpr char kHostileUnnamable[] = ".\n\x1b.";

// Transfers that a client must end itself, at `at`:
//   growing         a file listed as kGrowingListed bytes that never ends;
//   refused-later   2000 bytes, whose second block (position 768) is refused
//                   with a CC_ERR that names position 0;
//   fill-00, fill-2a, fill-07
//                   listings of endless 768-byte blocks of 0x00, 0x2A, 0x07,
//                   which hold no entry;
//   "" (empty)      a directory whose path is <at> itself;
//   dotfiles        "..", "." as files only, and a directory "sub";
//   ..bashrc, ...., *.txt
//                   files whose names start with dots once cut.
void ScriptUnending(Server& server, const std::string& at);
inline constexpr uint32_t kGrowingListed = 1000;

// The byte at position `pos` of an endless file, and `n` of them from there.
inline uint8_t EndlessFileByte(uint64_t pos) { return static_cast<uint8_t>(pos % 251); }
inline std::string EndlessFileBytes(uint64_t pos, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(EndlessFileByte(pos + i));
    return s;
}

// The content ScriptHostile serves for a file of the hostile corner, by name.
std::string HostileFileContent(const std::string& name);

}  // namespace fspserve
