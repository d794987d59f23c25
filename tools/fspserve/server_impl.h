// Private to the server: the state behind Server, shared by its parts (keys and
// sessions, listings, files, fault rules, the loop and the public API).
#pragma once

#include "fspserve.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/types.h>

namespace fspserve {

using Clock = std::chrono::steady_clock;

inline constexpr size_t kMaxRawBlock = 60000;  // stays below the largest UDP payload

inline uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t GetBE32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline void PutBE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Sets the checksum of a datagram whose bytes have changed.
void Reseal(std::vector<uint8_t>& d);
// "/" for the root, "/a/b" otherwise; `*hasDotDot` is set when a ".." is met.
std::string Canonical(const std::string& path, bool* hasDotDot = nullptr);

struct Server::Impl {
    struct Session {
        bool open = false;
        uint8_t key[2] = {0, 0};
        Clock::time_point lastReply;
        std::optional<std::vector<uint8_t>> held;  // a reordered reply
    };
    struct Pending {
        Clock::time_point due;
        int fd;
        sockaddr_in to;
        std::vector<uint8_t> bytes;
    };
    struct VDir {
        std::vector<Entry> entries;
        bool withDots;
        // The listing laid out, kept while block size and links stay as they were:
        // a big listing is asked for block by block.
        std::vector<std::string> blocks;
        size_t blocksFor = 0;
        size_t blocksLinks = 0;
        bool blocksPacked = false;
    };
    enum class Kind {
        Missing,
        Escape,
        Unreadable,
        RawDir,
        EndlessDir,
        VirtualDir,
        VirtualFile,
        EndlessFile,
        RealDir,
        RealFile,
        Other
    };
    struct Resolved {
        Kind kind = Kind::Missing;
        std::string canon;  // after links
        std::string real;   // for Real*
    };

    Options opt;
    std::string rootReal;
    int sock = -1, other = -1;
    int wake[2] = {-1, -1};
    std::thread thread;
    bool running = false;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    bool stopping = false;
    std::mt19937_64 rng;
    std::map<uint64_t, Session> sessions;
    std::vector<Pending> pending;
    std::map<std::string, std::vector<std::string>> raw;
    std::map<std::string, VDir> vdirs;
    std::map<std::string, std::string> vfiles;
    std::map<std::string, std::string> links;
    std::map<std::string, std::string> endlessDirs;  // path -> the block every request gets
    std::map<std::string, bool> endlessFiles;
    // path -> the size listed, and the last listing of its directory that gives it
    std::map<std::string, std::pair<uint32_t, uint64_t>> listedSizes;
    std::map<std::string, uint64_t> listingsOf;  // directory -> listings begun
    std::vector<Rule> rules;
    bool silent = false;
    std::optional<uint64_t> silenceAfter;
    // A request held by a Hold rule: the last datagram of it that came.
    struct Held {
        std::vector<uint8_t> datagram;
        sockaddr_in from;
        uint64_t index;
        uint8_t cmd;
        uint32_t pos;
        std::string path;
    };
    std::vector<Held> held;                   // holding, until released
    std::vector<Held> released;               // to be answered by the server thread
    std::vector<Pending> heldReplies;         // made by HoldReply rules, until released
    uint64_t releases = 0, releasesDone = 0;  // ReleaseHeld calls, and those the thread has carried out
    uint64_t heldCount = 0;
    bool receiving = false;  // the thread reads and handles what its socket holds
    std::vector<Request> log;
    uint64_t requestCount = 0;
    uint64_t replyCount = 0;
    uint64_t droppedCount = 0;

    explicit Impl(Options o) : opt(std::move(o)), rng(opt.seed) {}

    // -- rules (rules.cpp)

    bool Fires(Rule& rule, const Request& r);
    static bool IsRequestAction(Action a);
    void ApplyReplyFault(const Rule& rule, Session& s, const sockaddr_in& to, const std::vector<uint8_t>& good,
                         const Request& r, const uint8_t key[2], const uint8_t seq[2]);

    // -- listings and paths (listings.cpp)

    Resolved Resolve(const std::string& path);
    static Entry DirEntryFromStat(const std::string& name, const std::string& real);
    std::vector<Entry> EntriesOf(const Resolved& d);
    static std::string ErrText(Kind k, bool wantDir);

    // -- files (files.cpp)

    // The real file that the last file request named, kept open: a transfer
    // names the same file for every block, and resolving its path anew (a link
    // lookup per component, then open and close) cost more than the rest of
    // the reply. It serves only while its path still leads to the same file
    // (device and inode, so a component swapped for a link is resolved and
    // checked again); changing the scripts drops it.
    struct KeptFile {
        std::string request;
        std::string real;
        int fd = -1;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    KeptFile kept;

    void DropKept();
    int CachedFile(const std::string& request);
    int KeepFile(const std::string& request, const std::string& real);
    // Fills `data` with the answer to a request; returns the reply command.
    uint8_t Answer(const Request& r, std::string& data);

    // -- keys and sessions (sessions.cpp)

    static std::vector<uint8_t> BuildReply(uint8_t cmd, const uint8_t key[2], const uint8_t seq[2], uint32_t pos,
                                           const std::string& data);
    // `released`: a held request let go, answered under its own log index.
    void Handle(const uint8_t* d, size_t n, const sockaddr_in& from, const Held* released = nullptr);
    // Whether the request is held (by a hold going on or a Hold rule firing).
    bool HoldBack(const uint8_t* d, size_t n, const sockaddr_in& from, const Request& r);

    // -- sending and the thread (server.cpp)

    // Sends a datagram, or queues it until replyDelay has passed.
    void SendRaw(int fd, const sockaddr_in& to, const std::vector<uint8_t>& d);
    void Transmit(int fd, const sockaddr_in& to, const std::vector<uint8_t>& d);
    void Send(Session& s, int fd, const sockaddr_in& to, const std::vector<uint8_t>& d);
    void Run();
    void Wake();
    void CloseAll();
};

}  // namespace fspserve
