// Soak: many files of random sizes through a lossy test server, each checked
// byte for byte, with the process's memory read as the files go by. Waits run
// on virtual time, so a lost datagram costs milliseconds, not seconds.
//
//   keldar_soak [--files N] [--loss RATE] [--max-size BYTES] [--seed S] [--memory]
//
// With --memory the resident size is reported after 100 files and at the end,
// and the run fails if it grew by more than 4 MiB in between.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "dirlist.h"
#include "files.h"
#include "fsp.h"
#include "fspserve.h"
#include "printdebug.h"
#include "sandbox.h"
#include "virtual_time_hook.h"

using testsupport::ReadFile;

namespace fs = std::filesystem;

namespace {

long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::strtol(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

int Usage() {
    std::fprintf(stderr, "usage: keldar_soak [--files N] [--loss RATE] [--max-size BYTES] [--seed S] [--memory]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int files = 500;
    double loss = 0.2;
    std::size_t maxSize = 65536;
    unsigned seed = 1;
    bool memory = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--memory") {
            memory = true;
        } else if ((a == "--files" || a == "--loss" || a == "--max-size" || a == "--seed") && (v = next())) {
            if (a == "--files") files = std::atoi(v);
            if (a == "--loss") loss = std::atof(v);
            if (a == "--max-size") maxSize = std::strtoul(v, nullptr, 10);
            if (a == "--seed") seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
        } else {
            return Usage();
        }
    }
    if (files <= 0 || loss < 0 || loss >= 1) return Usage();

    const testsupport::Sandbox work("soak");
    const fs::path served = work / "served", local = work / "local";
    fs::create_directories(local);
    std::mt19937 rng(seed);
    // A listing holds at most 496 entries: 100 files per folder.
    constexpr int kPerDir = 100;
    for (int i = 0; i < files; ++i) {
        fs::path dir = served / ("d" + std::to_string(i / kPerDir));
        fs::create_directories(dir);
        std::string data(std::uniform_int_distribution<std::size_t>(0, maxSize)(rng), '\0');
        for (auto& c : data) c = static_cast<char>(rng());
        std::ofstream(dir / ("f" + std::to_string(i)), std::ios::binary) << data;
    }

    fspserve::Options opt;
    opt.root = served.string();
    opt.keepLog = false;
    opt.seed = seed;
    fspserve::Server server(opt);
    for (auto action : {fspserve::Action::DropRequest, fspserve::Action::DropReply}) {
        fspserve::Rule r;
        r.match.rate = loss;
        r.action = action;
        server.AddRule(r);
    }
    std::string err;
    if (!FSP_Init() || !server.Start(&err)) {
        std::fprintf(stderr, "keldar_soak: cannot start: %s\n", err.c_str());
        return 1;
    }
    NetVirtualTimeHook clock(nullptr, 10);
    NET_SetBlockingHook(&clock);
    if (!std::getenv("KELDAR_SOAK_DEBUG")) SetDebugSink([](std::string_view) {});  // thousands of retransmission lines

    sockaddr_in sa;
    SOCKET s = FSP_Connect(0, "127.0.0.1", server.Port(), &sa);
    if (s == INVALID_SOCKET) return 1;
    // Every notification goes on; a time-out asks again.
    auto retry = [](uint16_t) -> int16_t { return 1; };
    auto retryFile = [](uint16_t, const char*, uint32_t, uint32_t) -> int16_t { return 1; };

    int done = 0, bad = 0;
    long rssAt100 = -1;
    // The files' paths come from the tree, so each folder's list hangs under its entry.
    DIR_LIST_PTR root = FSP_GetDir(s, &sa, "/", retry);
    for (int d = 0; root && d * kPerDir < files; ++d) {
        const std::string name = "d" + std::to_string(d);
        DIR_ENTRY* dirEntry = DL_GetEntryPtr(root, name.c_str());
        char path[2048];
        DL_PathFromDirEntry(dirEntry, path);
        DIR_LIST_PTR list = dirEntry ? FSP_GetDir(s, &sa, path, retry) : nullptr;
        if (!list || !DL_SetSubDirList(dirEntry, list)) {
            std::fprintf(stderr, "keldar_soak: listing /%s failed\n", name.c_str());
            return 1;
        }
        for (uint16_t i = 0; i < DL_GetNumEntries(list); ++i) {
            DIR_ENTRY* e = DL_GetEntry(list, i);
            if (DL_IsDir(e)) continue;
            const fs::path target = local / e->szName;
            const int16_t ok = FSP_GetFile(s, &sa, target.c_str(), 1, e, retryFile);
            const bool same = ok && ReadFile(target) == ReadFile(served / name / e->szName);
            if (!same) {
                ++bad;
                std::fprintf(stderr, "keldar_soak: /%s/%s differs (result %d)\n", name.c_str(), e->szName, ok);
            }
            fs::remove(target);
            if (++done == 100) rssAt100 = StatusKb("VmRSS:");
        }
        DL_DestroySubDirList(dirEntry);
    }
    root = DL_Done(root);
    const long rssEnd = StatusKb("VmRSS:"), peak = StatusKb("VmHWM:");
    FSP_Disconnect(s);
    NET_SetBlockingHook(nullptr);
    server.Stop();

    std::printf("keldar_soak: %d files, %d differ, loss %.0f%% each way, %.1f s of virtual waiting\n", done, bad,
                loss * 100, static_cast<double>(clock.NowMs()) / 1000.0);
    if (memory) {
        std::printf("keldar_soak: resident %ld KiB after 100 files, %ld KiB after %d, peak %ld KiB\n", rssAt100, rssEnd,
                    done, peak);
        if (rssAt100 > 0 && rssEnd - rssAt100 > 4096) {
            std::printf("keldar_soak: memory grew by %ld KiB\n", rssEnd - rssAt100);
            return 1;
        }
    }
    return (bad == 0 && done == files) ? 0 : 1;
}
