// The client library over a slow, lossy link: the block size it asks for by
// default and how it recovers lost datagrams, against the in-process test
// server standing for a standard server in its default setup (file blocks
// capped at 1452 bytes, listings in blocks of 1024, a request with a replaced
// key ignored for --key-hold ms after each reply) and for one allowing large
// packets (blocks up to 8192), every reply sent --delay-ms after its request
// (the round trip), requests and replies lost at --loss each way, and on
// request a path that drops every datagram longer than 1472 bytes (what a
// fragmented reply is on Ethernet).
//
// Each run fetches the root listing, then one file of --size bytes, with the
// retrieval's own retry on a time-out. Reported per scenario: the download's
// speed against the limit of a stop-and-wait client at 768-byte blocks (768
// bytes per round trip), and, from the server's log of when each datagram
// arrived, the waits themselves: for each request whose first datagram was
// lost (request or reply), the time from its first transmission to the one
// that was answered; the longest gap between two transmissions of one
// request; and the datagrams each loss cost the server (requests received
// and replies made beyond the one each).
//
// It uses only the library's long-standing interface (FSP_SetBlockSize with 0
// is the default size, whatever that is), so that ./scripts/bench-link can
// build it against another revision of the library and compare.
//
//   link_bench [--size BYTES] [--rounds N] [--delay-ms MS] [--loss P]
//              [--key-hold MS] [--block N] [--only NAME]
//   (defaults: 131072 bytes, 3 rounds, 50 ms, 0 and 0.02, 2580 ms; --block 0
//   runs the default size and 768 both)
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "dirlist.h"
#include "fsp.h"
#include "fspserve.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::size_t size = 131072;
    int rounds = 3;
    int delayMs = 50;
    std::vector<double> losses{0.0, 0.02};
    int keyHoldMs = 2580;
    std::vector<int> blocks{0, 768};
    std::string only;
};

struct Scenario {
    const char* name;
    std::size_t maxBlock;
    std::size_t dropAbove;
};

const Scenario kScenarios[] = {
    {"standard server (file blocks 1452, listings 1024)", 1452, 0},
    {"server allowing large packets (8192)", 8192, 0},
    {"large packets, path dropping fragments (> 1472 bytes)", 8192, 1472},
};

struct Waits {
    std::vector<double> lostReplyMs;    // first send to the answered send, reply lost first
    std::vector<double> lostRequestMs;  // the same, request lost first
    double longestGapMs = 0;            // between two sends of one request
    std::size_t losses = 0;             // datagrams lost (requests, replies made but lost)
    std::size_t extraRequests = 0;      // requests beyond one per exchange
    std::size_t extraReplies = 0;       // replies made beyond one per exchange
    double firstFileMs = 0;             // the file's first block: first send to the answered one
};

struct Run {
    bool ok = false;
    double seconds = 0;
    Waits waits;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The waits of one run, from the server's log: datagrams with the same
// command, position and sequence number above its low two bits are the
// transmissions of one request.
Waits Measure(const std::vector<fspserve::Request>& log) {
    Waits w;
    std::map<std::tuple<uint8_t, uint32_t, uint16_t>, std::vector<const fspserve::Request*>> exchanges;
    std::vector<std::tuple<uint8_t, uint32_t, uint16_t>> order;
    for (const auto& r : log) {
        const auto k = std::make_tuple(r.cmd, r.pos, static_cast<uint16_t>(r.seq & 0xFFFC));
        if (!exchanges.count(k)) order.push_back(k);
        exchanges[k].push_back(&r);
    }
    bool firstFile = true;
    for (const auto& k : order) {
        const auto& sends = exchanges[k];
        const fspserve::Request* answered = nullptr;
        std::size_t replies = 0;
        for (const auto* r : sends) {
            const bool made = r->outcome == fspserve::Outcome::Answered;
            const bool lost = r->fragmentDropped || (r->fault && *r->fault == fspserve::Action::DropReply);
            if (made) ++replies;
            if (r->outcome == fspserve::Outcome::DroppedByRule || (made && lost)) ++w.losses;
            if (made && !lost && !answered) answered = r;
        }
        w.extraRequests += sends.size() - 1;
        if (replies > 1) w.extraReplies += replies - 1;
        for (std::size_t i = 1; i < sends.size(); ++i)
            w.longestGapMs = std::max(w.longestGapMs, Ms(sends[i]->at - sends[i - 1]->at));
        if (!answered) continue;
        const double ms = Ms(answered->at - sends.front()->at);
        if (std::get<0>(k) == fspserve::CC_GET_FILE && firstFile) {
            w.firstFileMs = ms;
            firstFile = false;
        }
        if (answered == sends.front()) continue;
        const auto* first = sends.front();
        if (first->outcome == fspserve::Outcome::DroppedByRule)
            w.lostRequestMs.push_back(ms);
        else
            w.lostReplyMs.push_back(ms);
    }
    return w;
}

Run Fetch(const Options& o, const Scenario& sc, double loss, int block, unsigned seed, const std::string& data,
          const std::filesystem::path& dir) {
    Run run;
    fspserve::Options so;
    so.maxBlock = sc.maxBlock;
    so.listingBlockSize = 1024;
    so.dropAbove = sc.dropAbove;
    so.keyHold = std::chrono::milliseconds(o.keyHoldMs);
    so.replyDelay = std::chrono::milliseconds(o.delayMs);
    so.seed = seed;
    fspserve::Server server(so);
    std::string err;
    if (!server.Start(&err)) {
        std::fprintf(stderr, "link_bench: the server did not start: %s\n", err.c_str());
        return run;
    }
    server.SetVirtualFile("/f", data);
    server.SetVirtualDir("/", {{"f", static_cast<uint32_t>(data.size()), 0, fspserve::RDTYPE_FILE}});
    if (loss > 0) {
        for (auto a : {fspserve::Action::DropRequest, fspserve::Action::DropReply}) {
            fspserve::Rule r;
            r.match.rate = loss;
            r.action = a;
            server.AddRule(r);
        }
    }

    FSP_ResetExchange();  // nothing known of any server, as at program start
    FSP_SetBlockSize(static_cast<uint16_t>(block));
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me);
    sockaddr_in to = me;
    to.sin_port = htons(server.Port());

    const auto retry = [](uint16_t) -> int16_t { return 1; };
    const auto retryFile = [](uint16_t, const char*, uint32_t, uint32_t) -> int16_t { return 1; };
    const auto t0 = Clock::now();
    DIR_LIST_PTR list = FSP_GetDir(s, &to, "/", retry);
    DIR_ENTRY* e = list ? DL_GetEntryPtr(list, "f") : nullptr;
    const std::string local = (dir / "f").string();
    run.ok = e && FSP_GetFile(s, &to, local.c_str(), 1, e, retryFile) == 1;
    run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (list) DL_Done(list);
    ::close(s);
    if (run.ok) {
        std::ifstream f(local, std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(f)), {});
        run.ok = got == data;
    }
    std::filesystem::remove(local);
    server.Stop();
    run.waits = Measure(server.Log());
    return run;
}

std::string Spread(std::vector<double> v, const char* fmt) {
    if (v.empty()) return "-";
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    char b[160];
    char m[32], lo[32], hi[32], med[32];
    std::snprintf(m, sizeof m, fmt, sum / static_cast<double>(v.size()));
    std::snprintf(lo, sizeof lo, fmt, v.front());
    std::snprintf(med, sizeof med, fmt, v[v.size() / 2]);
    std::snprintf(hi, sizeof hi, fmt, v.back());
    std::snprintf(b, sizeof b, "mean %s, median %s, %s to %s (n=%zu)", m, med, lo, hi, v.size());
    return b;
}

std::string Data(std::size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

bool ParseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) return false;
        ++i;
        if (a == "--size")
            o.size = std::strtoull(v, nullptr, 10);
        else if (a == "--rounds")
            o.rounds = std::atoi(v);
        else if (a == "--delay-ms")
            o.delayMs = std::atoi(v);
        else if (a == "--loss")
            o.losses = {std::atof(v)};
        else if (a == "--key-hold")
            o.keyHoldMs = std::atoi(v);
        else if (a == "--block")
            o.blocks = {std::atoi(v)};
        else if (a == "--only")
            o.only = v;
        else
            return false;
    }
    return o.size > 0 && o.rounds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: link_bench [--size BYTES] [--rounds N] [--delay-ms MS] [--loss P] [--key-hold MS] "
                     "[--block N] [--only TEXT]\n");
        return 2;
    }
    if (!FSP_Init()) return 1;
    // The library's debug lines (one per retransmission) would drown the figures.
    std::fflush(stderr);
    if (!std::freopen("/dev/null", "w", stderr)) return 1;
    const auto dir = std::filesystem::temp_directory_path() / ("link_bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string data = Data(o.size);
    const double limit = 768.0 / (o.delayMs / 1000.0) / 1024.0;  // KB/s at 768 bytes per round trip
    std::printf(
        "%zu-byte file and the root listing, %d ms round trip, key hold %d ms, %d rounds; "
        "768-byte limit %.1f KB/s\n",
        o.size, o.delayMs, o.keyHoldMs, o.rounds, limit);
    for (const Scenario& sc : kScenarios) {
        if (!o.only.empty() && std::string(sc.name).find(o.only) == std::string::npos) continue;
        for (double loss : o.losses) {
            for (int block : o.blocks) {
                std::vector<double> speeds, lostReply, lostRequest, firstFile;
                double gap = 0;
                std::size_t losses = 0, extraReq = 0, extraRep = 0;
                int failed = 0;
                for (int r = 0; r < o.rounds; ++r) {
                    const Run run = Fetch(o, sc, loss, block, 1000u + static_cast<unsigned>(r), data, dir);
                    if (!run.ok) {
                        ++failed;
                        continue;
                    }
                    speeds.push_back(static_cast<double>(o.size) / 1024.0 / run.seconds / limit);
                    const Waits& w = run.waits;
                    lostReply.insert(lostReply.end(), w.lostReplyMs.begin(), w.lostReplyMs.end());
                    lostRequest.insert(lostRequest.end(), w.lostRequestMs.begin(), w.lostRequestMs.end());
                    firstFile.push_back(w.firstFileMs);
                    gap = std::max(gap, w.longestGapMs);
                    losses += w.losses;
                    extraReq += w.extraRequests;
                    extraRep += w.extraReplies;
                }
                std::printf("== %s, %.0f %% loss each way, %s\n", sc.name, loss * 100,
                            block ? ("BlockSize=" + std::to_string(block)).c_str() : "default size");
                std::printf("  speed, times the 768-byte limit: %s%s\n", Spread(speeds, "%.2f").c_str(),
                            failed ? (", " + std::to_string(failed) + " runs failed").c_str() : "");
                std::printf("  file's first block, first send to the answered one: %s ms\n",
                            Spread(firstFile, "%.0f").c_str());
                if (loss > 0) {
                    std::printf("  lost reply, first send to the answered one: %s ms\n",
                                Spread(lostReply, "%.0f").c_str());
                    std::printf("  lost request, first send to the answered one: %s ms\n",
                                Spread(lostRequest, "%.0f").c_str());
                }
                std::printf("  longest gap between two sends of one request: %.0f ms\n", gap);
                if (losses)
                    std::printf(
                        "  per datagram lost: %.2f more requests and %.2f more replies at the server "
                        "(%zu lost)\n",
                        static_cast<double>(extraReq) / static_cast<double>(losses),
                        static_cast<double>(extraRep) / static_cast<double>(losses), losses);
                std::fflush(stdout);
            }
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
