// keldar-fspserve: Keldar's test and demo FSP server as a program.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "fspserve.h"
#include "keldar_version.h"

namespace {

// Runs the server as a program driven by options, signals and lines on standard input. main checks
// the arguments into Options, scripts the server with the hostile corner and the rate rules, sets
// up signal handling and then calls Start. After that it waits in poll on two sources: a pipe that
// the signal handler writes to, and standard input, whose lines go to Control. A byte in the pipe
// or a "quit" line ends the loop, and Stop follows.
const char kUsage[] =
    "Usage: keldar-fspserve [OPTION]... [FOLDER]\n"
    "Serve FOLDER (default: the current folder) read-only over FSP on UDP, for\n"
    "testing Keldar and as its demo server. Runs until SIGINT or SIGTERM.\n"
    "\n"
    "  -b, --bind ADDR        IPv4 address to bind (default 127.0.0.1)\n"
    "  -p, --port N           UDP port; 0 picks a free one (default 0)\n"
    "      --block-size N     directory listing block size, 16 to 8192, or 0 for the\n"
    "                         size the client asks for (default 1024)\n"
    "      --max-block N      largest data block served, 16 to 8192 (default 1024)\n"
    "      --packed-listings  lay listings out without fill: each block holds the\n"
    "                         whole records that fit, so blocks differ in length\n"
    "      --key-hold MS      ignore requests with a stale key for MS ms after a reply\n"
    "                         (default 3000)\n"
    "      --file-block N     always send file blocks of N bytes, at most 8192\n"
    "                         (default: the size the client asks for, at most the\n"
    "                         largest block)\n"
    "      --reply-delay MS   send every reply MS ms after the request, as over a\n"
    "                         link with that round trip (default 0)\n"
    "      --drop-above N     lose every reply longer than N bytes, as a path that\n"
    "                         drops fragmented datagrams does (default 0: none)\n"
    "      --seed N           seed for keys and faults (default: random)\n"
    "      --loss-requests R  lose this fraction of requests, 0 to 1\n"
    "      --loss-replies R   lose this fraction of replies, 0 to 1\n"
    "      --duplicate R      send this fraction of replies twice\n"
    "      --reorder R        hold this fraction of replies until after the next one\n"
    "      --bye-error        answer the goodbye (CC_BYE) with an error (CC_ERR)\n"
    "      --hostile          also serve /hostile: names with \"/\", \"..\" and control\n"
    "                         characters, over-long names, a broken listing, files\n"
    "                         whose replies come malformed first, a link loop,\n"
    "                         transfers without end, and names and error texts\n"
    "                         with terminal escapes and bidirectional controls\n"
    "      --no-control       read nothing from standard input, only serve\n"
    "  -h, --help             show this text and exit\n"
    "  -V, --version          show the version and exit\n"
    "\n"
    "Once ready it prints \"keldar-fspserve: serving FOLDER on ADDR:PORT\".\n"
    "Unless --no-control is given, it reads commands from standard input, one a\n"
    "line: \"silent\" (answer nothing), \"resume\", \"silent-after N\" (fall silent\n"
    "after N more replies), \"hold-file POS PATH\" (hold the next request for PATH\n"
    "at POS unanswered), \"held\" (how many requests were held), \"release\"\n"
    "(answer the held ones), \"quit\". End of input leaves it serving.\n"
    "\n"
    "Exit status: 0 after SIGINT, SIGTERM or \"quit\"; 1 when it cannot serve;\n"
    "2 for a bad command line. See keldar-fspserve(1).\n";

int g_sigPipe[2] = {-1, -1};

// Runs in signal context, where few calls besides write are allowed. The pipe does not block, and
// a byte lost to a full pipe does no harm, as one waiting byte is enough to end the loop.
void OnSignal(int) {
    char c = 1;
    [[maybe_unused]] ssize_t w = write(g_sigPipe[1], &c, 1);
}

// A null s, as from an option without its value, fails like bad text. A leading sign is refused up
// front because strtoull would accept "-1" and wrap it to the largest value. out changes only on
// success.
bool ParseUnsigned(const char* s, unsigned long long max, unsigned long long& out) {
    if (!s || !*s || *s == '-' || *s == '+') return false;
    // Cleared first, since strtoull does not reset errno on success and an old value would read as
    // a failure.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(s, &end, 10);
    if (errno || *end || v > max) return false;
    out = v;
    return true;
}

bool ParseRate(const char* s, double& out) {
    if (!s || !*s) return false;
    errno = 0;
    char* end = nullptr;
    double v = strtod(s, &end);
    // Written as a negated range so that "nan", which strtod accepts, is refused as well.
    if (errno || *end || !(v >= 0.0 && v <= 1.0)) return false;
    out = v;
    return true;
}

int Usage(const std::string& problem) {
    fprintf(stderr, "keldar-fspserve: %s\nTry 'keldar-fspserve --help'.\n", problem.c_str());
    return 2;
}

// The rate is the one match field set, so the rule fires by chance: at 0.25 for about one
// candidate in four.
fspserve::Rule RateRule(fspserve::Action a, double rate) {
    fspserve::Rule r;
    r.action = a;
    r.match.rate = rate;
    return r;
}

// Handles one control line; false for "quit".
bool Control(fspserve::Server& server, const std::string& line) {
    unsigned long long n = 0;
    if (line == "silent") {
        server.SetSilent(true);
    } else if (line == "resume") {
        server.SetSilent(false);
    } else if (line.rfind("silent-after ", 0) == 0 && ParseUnsigned(line.c_str() + 13, UINT64_MAX, n)) {
        // Skips the 13 characters of "silent-after ". A bad number makes the condition above fail,
        // and the line ends as an unknown command.
        server.SilenceAfterReplies(n);
    } else if (line.rfind("hold-file ", 0) == 0) {
        // "hold-file POS PATH": the path as the client sends it, spaces and all.
        const std::string rest = line.substr(10);
        const std::size_t space = rest.find(' ');
        // Splits at the first space alone: "hold-file 768 pub/a b.txt" gives position 768 and path
        // "pub/a b.txt". A bad line is reported, and the true returned for it keeps the server
        // running.
        if (space == std::string::npos || space + 1 >= rest.size() ||
            !ParseUnsigned(rest.substr(0, space).c_str(), UINT32_MAX, n)) {
            fprintf(stderr, "keldar-fspserve: hold-file needs a position and a path\n");
            return true;
        }
        fspserve::Rule r;
        r.action = fspserve::Action::Hold;
        r.match.cmd = fspserve::CC_GET_FILE;
        r.match.pos = static_cast<uint32_t>(n);
        r.match.path = rest.substr(space + 1);
        // One command holds one request. Resends of it stay held too, because HoldBack finds the
        // stored entry before it looks at the rules.
        r.match.times = 1;
        server.AddRule(r);
    } else if (line == "held") {
        printf("keldar-fspserve: held %llu\n", static_cast<unsigned long long>(server.HeldCount()));
        fflush(stdout);
        // Returns here because the count is the answer; the shared line below would print the bare
        // command as well.
        return true;
    } else if (line == "release") {
        server.ReleaseHeld();
    } else if (line == "quit") {
        return false;
    } else if (!line.empty()) {
        fprintf(stderr, "keldar-fspserve: unknown command '%s'\n", line.c_str());
        return true;
    } else {
        return true;
    }
    // Reached by commands that were passed to the server; the echo confirms them to whoever drives
    // the program. The flush matters when stdout is a pipe, which stdio buffers in full.
    printf("keldar-fspserve: %s\n", line.c_str());
    fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    fspserve::Options opt;
    opt.keyHold = std::chrono::milliseconds(3000);
    opt.keepLog = false;
    opt.seed = std::random_device{}();
    double lossReq = 0, lossRep = 0, dup = 0, reorder = 0;
    bool control = true;
    bool hostile = false;
    std::string folder;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advancing i consumes the value, so the loop does not read it as the next option. At the
        // end of the arguments it gives nullptr, which the two parsers refuse.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        unsigned long long n = 0;
        if (a == "-h" || a == "--help") {
            fputs(kUsage, stdout);
            return 0;
        } else if (a == "-V" || a == "--version") {
            printf("keldar-fspserve %s\n", KELDAR_VERSION);
            return 0;
        } else if (a == "-b" || a == "--bind") {
            const char* v = value();
            if (!v) return Usage("missing address after " + a);
            opt.bindAddress = v;
        } else if (a == "-p" || a == "--port") {
            if (!ParseUnsigned(value(), 65535, n)) return Usage("the port must be a number from 0 to 65535");
            opt.port = static_cast<uint16_t>(n);
        } else if (a == "--block-size") {
            // 0 is let through and stands for the size the client asks for, while 1 to 15 are
            // refused.
            if (!ParseUnsigned(value(), fspserve::kMaxData, n) || (n != 0 && n < 16))
                return Usage("the block size must be 0 or from 16 to 8192");
            opt.listingBlockSize = n;
        } else if (a == "--max-block") {
            if (!ParseUnsigned(value(), fspserve::kMaxData, n) || n < 16)
                return Usage("the largest block must be from 16 to 8192");
            opt.maxBlock = n;
        } else if (a == "--reply-delay") {
            if (!ParseUnsigned(value(), 60000, n)) return Usage("the reply delay must be 0 to 60000 ms");
            opt.replyDelay = std::chrono::milliseconds(n);
        } else if (a == "--drop-above") {
            if (!ParseUnsigned(value(), 65535, n)) return Usage("the size to drop above must be 0 to 65535 bytes");
            opt.dropAbove = n;
        } else if (a == "--key-hold") {
            if (!ParseUnsigned(value(), 3600000, n)) return Usage("the key hold must be 0 to 3600000 ms");
            opt.keyHold = std::chrono::milliseconds(n);
        } else if (a == "--file-block") {
            if (!ParseUnsigned(value(), fspserve::kMaxData, n) || n == 0)
                return Usage("the file block must be from 1 to 8192");
            opt.fileBlockOverride = n;
        } else if (a == "--seed") {
            if (!ParseUnsigned(value(), UINT64_MAX, n)) return Usage("the seed must be a number");
            opt.seed = n;
        } else if (a == "--loss-requests" || a == "--loss-replies" || a == "--duplicate" || a == "--reorder") {
            double r = 0;
            if (!ParseRate(value(), r)) return Usage(a + " needs a fraction from 0 to 1");
            (a == "--loss-requests"  ? lossReq
             : a == "--loss-replies" ? lossRep
             : a == "--duplicate"    ? dup
                                     : reorder) = r;
        } else if (a == "--packed-listings") {
            opt.packedListings = true;
        } else if (a == "--bye-error") {
            opt.byeError = true;
        } else if (a == "--hostile") {
            hostile = true;
        } else if (a == "--no-control") {
            control = false;
        } else if (!a.empty() && a[0] == '-') {
            // Tested after the known options, so what begins with a dash and gets this far is
            // unknown. A lone "-" is refused too.
            return Usage("unknown option '" + a + "'");
        } else if (folder.empty()) {
            folder = a;
        } else {
            return Usage("only one folder can be served");
        }
    }
    if (folder.empty()) folder.assign(1, '.');
    char real[PATH_MAX];
    opt.root = realpath(folder.c_str(), real) ? real : folder;

    fspserve::Server server(opt);
    if (hostile) fspserve::ScriptHostile(server);
    if (lossReq > 0) server.AddRule(RateRule(fspserve::Action::DropRequest, lossReq));
    if (lossRep > 0) server.AddRule(RateRule(fspserve::Action::DropReply, lossRep));
    if (dup > 0) server.AddRule(RateRule(fspserve::Action::Duplicate, dup));
    if (reorder > 0) server.AddRule(RateRule(fspserve::Action::Reorder, reorder));

    // The pipe must exist before the handlers are installed, as they write to it.
    if (pipe2(g_sigPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        perror("keldar-fspserve: pipe");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Without this, printing after the reader of stdout has gone would kill the process.
    signal(SIGPIPE, SIG_IGN);

    std::string error;
    // The handlers are in place by now, so a signal during Start leaves its byte in the pipe and
    // the loop ends at its first poll.
    if (!server.Start(&error)) {
        fprintf(stderr, "keldar-fspserve: %s\n", error.c_str());
        return 1;
    }
    // The port is asked for after Start, so that a requested port of 0 shows as the one picked.
    printf("keldar-fspserve: serving %s on %s:%u\n", opt.root.c_str(), opt.bindAddress.c_str(), server.Port());
    fflush(stdout);

    // Kept across reads, since a command may arrive in pieces.
    std::string line;
    bool run = true;
    while (run) {
        // poll skips a negative descriptor, which is how standard input leaves the set.
        pollfd fds[2] = {{g_sigPipe[0], POLLIN, 0}, {control ? 0 : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            // A signal interrupts poll; the next round finds its byte in the pipe.
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (fds[1].revents) {
            char buf[512];
            ssize_t got = read(0, buf, sizeof buf);
            if (got <= 0) {
                // Left in the set, a closed input would make poll return at once again and again.
                control = false;  // end of input: keep serving
                continue;
            }
            // Stops at "quit", so later lines in the buffer are not carried out.
            for (ssize_t k = 0; k < got && run; ++k) {
                if (buf[k] == '\n') {
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    run = Control(server, line);
                    line.clear();
                } else if (line.size() < 256) {
                    // Past 256 characters the rest is dropped up to the newline, and the shortened
                    // line is still handled.
                    line += buf[k];
                }
            }
        }
    }
    server.Stop();
    return 0;
}
