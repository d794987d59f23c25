// Starting the server, and the keldar-fspserve program: its command line and
// its control commands.
#include "fspserve_fixture.h"

namespace fspserve_test {
namespace {

// Each of the first four cases spoils one field of otherwise default options, so the text looked
// for can only come from that field. The last part needs the first server alive until the test
// ends, because its port has to be taken when the second one tries to bind it.
TEST(StartFailures, ReportsWhy) {
    struct Case {
        fspserve::Options o;
        const char* contains;
    };
    fspserve::Options badFolder;
    badFolder.root = "/nonexistent/folder";
    fspserve::Options badAddr;
    badAddr.bindAddress = "not.an.address";
    fspserve::Options badBlock;
    badBlock.listingBlockSize = 8193;
    fspserve::Options badLargest;
    badLargest.maxBlock = 8193;
    for (const Case& k : {Case{badFolder, "cannot serve"}, Case{badAddr, "bad bind address"},
                          Case{badBlock, "block size"}, Case{badLargest, "largest block"}}) {
        fspserve::Server s(k.o);
        std::string err;
        EXPECT_FALSE(s.Start(&err));
        EXPECT_NE(err.find(k.contains), std::string::npos) << err;
    }
    fspserve::Server first({});
    ASSERT_TRUE(first.Start());
    fspserve::Options same;
    same.port = first.Port();
    fspserve::Server second(same);
    std::string err;
    EXPECT_FALSE(second.Start(&err));
    EXPECT_NE(err.find("cannot bind"), std::string::npos) << err;
}

// ---- The executable --------------------------------------------------------------

struct Child {
    // The descriptors are the parent's ends of the pipes: in is written to and reaches the child's
    // standard input, out and err are read from. Wait closes them, and -1 means there is nothing
    // to close.
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
};

// Starts the program with its three standard streams on pipes. Every pipe end is close-on-exec,
// but dup2 makes copies without that flag, so the new program keeps just 0, 1 and 2. If it
// inherited the write end of its own input, closing c.in in the parent would never give it end of
// input.
Child Spawn(const std::vector<std::string>& args) {
    int pin[2], pout[2], perr[2];
    EXPECT_EQ(pipe2(pin, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(pout, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(perr, O_CLOEXEC), 0);
    std::vector<char*> argv;
    std::string exe = KELDAR_FSPSERVE_EXE;
    argv.push_back(exe.data());
    // argv holds bare pointers into exe and this copy, so both must stay alive and unchanged until
    // execv. The copy is there because execv wants pointers to non-const characters.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(pin[0], 0);
        dup2(pout[1], 1);
        dup2(perr[1], 2);
        execv(exe.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output
        // inherited from the test process, and 127 differs from every status these tests expect.
        _exit(127);
    }
    // The parent has to drop the child's ends. While it held pout[1] or perr[1] open, ReadAll
    // would never see end of file, even after the child had gone.
    close(pin[0]);
    close(pout[1]);
    close(perr[1]);
    c.in = pin[1];
    c.out = pout[0];
    c.err = perr[0];
    return c;
}

// Reads one byte at a time so that nothing after the newline is swallowed and the next call starts
// at the next line. At the deadline or at end of file it returns what has come so far, possibly an
// empty string, so callers compare the text instead of testing for failure.
std::string ReadLine(int fd, std::chrono::milliseconds wait = 5000ms) {
    std::string line;
    auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        // Polling in slices of 100 ms lets the loop look at the deadline again even when the child
        // prints nothing.
        if (poll(&p, 1, 100) != 1) continue;
        char ch;
        if (read(fd, &ch, 1) != 1) break;
        if (ch == '\n') return line;
        line += ch;
    }
    return line;
}

// Returns only at end of file or on a read error, so it suits children that exit by themselves,
// such as those given --help or a bad option. On a serving child it would block.
std::string ReadAll(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

// Blocks without a time limit, so the child must be about to exit or have been sent a signal.
// Death by a signal is reported as 128 plus its number: an unhandled SIGTERM (15) gives 143, so a
// 0 after kill shows that the program caught the signal and exited normally.
int Wait(Child& c) {
    int status = 0;
    waitpid(c.pid, &status, 0);
    close(c.in);
    close(c.out);
    close(c.err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Executable, HelpAndBadOptions) {
    Child h = Spawn({"--help"});
    std::string help = ReadAll(h.out);
    EXPECT_EQ(Wait(h), 0);
    EXPECT_NE(help.find("Usage: keldar-fspserve"), std::string::npos);
    EXPECT_NE(help.find("--key-hold"), std::string::npos);
    EXPECT_NE(help.find("--drop-above"), std::string::npos);
    // The first entry spells out its type because the loop deduces the element type from it; the
    // braced entries then convert to it. Port 70000 does not fit in 16 bits, and the last entry
    // gives two plain arguments where the other tests give one folder.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--port", "70000"},
                                         {"--bogus"},
                                         {"--loss-replies", "1.5"},
                                         {"--block-size", "8193"},
                                         {"--max-block", "15"},
                                         {"--reply-delay", "-5"},
                                         {"--drop-above", "big"},
                                         {"--drop-above", "65536"},
                                         {"a", "b"}}) {
        Child c = Spawn(bad);
        std::string err = ReadAll(c.err);
        EXPECT_EQ(Wait(c), 2) << bad[0];
        EXPECT_NE(err.find("keldar-fspserve: "), std::string::npos) << err;
    }
    // The command line is well formed here and only the folder is unusable, which gives status 1
    // instead of the 2 for a bad command line.
    Child missing = Spawn({"/nonexistent/folder"});
    std::string err = ReadAll(missing.err);
    EXPECT_EQ(Wait(missing), 1);
    EXPECT_NE(err.find("cannot serve"), std::string::npos) << err;
}

TEST_F(ServerTest, ExecutableServesAndTakesControlCommands) {
    Child c = Spawn({"--block-size", "768", root_.string()});
    std::string line = ReadLine(c.out);
    // The program prints the resolved path, so a root reached through a symbolic link would not
    // match without fs::canonical.
    std::string prefix = "keldar-fspserve: serving " + fs::canonical(root_).string() + " on 127.0.0.1:";
    // rfind with position 0 can match only at the start, which makes this a prefix test. It must
    // be an ASSERT, since the substr and stoi below throw on a line that is too short or has no
    // number.
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    int port = std::stoi(line.substr(prefix.size()));
    ASSERT_GT(port, 0);
    Client cl(static_cast<uint16_t>(port));
    auto names = Names(Decode(cl.Listing("", 768), 768));
    EXPECT_EQ(names.front(), ".");
    EXPECT_NE(std::find(names.begin(), names.end(), "small.txt"), names.end());

    ASSERT_EQ(write(c.in, "silent\n", 7), 7);
    EXPECT_EQ(ReadLine(c.out), "keldar-fspserve: silent");
    // Built by hand with the client's current key, so that the missing reply can be put down to
    // the silent command and not to a wrong key.
    Req q{fspserve::CC_GET_FILE, "small.txt"};
    q.key[0] = cl.key()[0];
    q.key[1] = cl.key()[1];
    cl.SendRaw(Build(q));
    EXPECT_FALSE(cl.Receive(200ms)) << "silent";
    ASSERT_EQ(write(c.in, "resume\n", 7), 7);
    EXPECT_EQ(ReadLine(c.out), "keldar-fspserve: resume");
    // The default key hold is 3 s: the unanswered request above took no key, so ours is still good.
    auto f = cl.File("small.txt");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->data(), "hello\n");

    // A hold on one file position, counted, until released.
    const std::string hold = "hold-file 2 small.txt\n";
    ASSERT_EQ(write(c.in, hold.data(), hold.size()), static_cast<ssize_t>(hold.size()));
    EXPECT_EQ(ReadLine(c.out), "keldar-fspserve: hold-file 2 small.txt");
    // Asking before any request is sent proves that the count starts at 0, so the 1 seen later
    // comes from the request below.
    ASSERT_EQ(write(c.in, "held\n", 5), 5);
    EXPECT_EQ(ReadLine(c.out), "keldar-fspserve: held 0");
    Req held{fspserve::CC_GET_FILE, "small.txt", 2};
    held.key[0] = cl.key()[0];
    held.key[1] = cl.key()[1];
    // A sequence number of its own lets the reply that comes after the release be matched to this
    // request.
    held.seq = 0x0040;
    cl.SendRaw(Build(held));
    std::string count;
    // Sending a datagram returns before the server has read it, so the count is asked for again,
    // up to 100 times, until it shows the request. Only then does silence mean that the reply is
    // being held.
    for (int i = 0; i < 100 && count != "keldar-fspserve: held 1"; ++i) {
        ASSERT_EQ(write(c.in, "held\n", 5), 5);
        count = ReadLine(c.out);
    }
    EXPECT_EQ(count, "keldar-fspserve: held 1");
    EXPECT_TRUE(cl.Quiet()) << "held";
    ASSERT_EQ(write(c.in, "release\n", 8), 8);
    EXPECT_EQ(ReadLine(c.out), "keldar-fspserve: release");
    auto released = cl.Receive();
    ASSERT_TRUE(released);
    EXPECT_EQ(released->seq(), 0x0040);
    // The file is "hello\n", so reading from position 2 leaves the four bytes "llo\n".
    EXPECT_EQ(released->data(), "llo\n");
    const std::string bad = "hold-file x small.txt\n";
    ASSERT_EQ(write(c.in, bad.data(), bad.size()), static_cast<ssize_t>(bad.size()));
    // The refusal comes on standard error, while accepted commands are echoed on standard output.
    // The SIGTERM that follows must still give status 0.
    EXPECT_EQ(ReadLine(c.err), "keldar-fspserve: hold-file needs a position and a path");
    kill(c.pid, SIGTERM);
    EXPECT_EQ(Wait(c), 0);
}

TEST_F(ServerTest, ExecutableHostileCorner) {
    Child c = Spawn({"--no-control", "--hostile", "--key-hold", "0", root_.string()});
    std::string line = ReadLine(c.out);
    // The line begins with the program's name and a colon, so the port is looked for after the
    // last colon, not the first.
    auto colon = line.rfind(':');
    ASSERT_NE(colon, std::string::npos) << line;
    Client cl(static_cast<uint16_t>(std::stoi(line.substr(colon + 1))));
    auto names = Names(Decode(cl.Listing("hostile", 1024), 1024));
    EXPECT_NE(std::find(names.begin(), names.end(), "/etc/evil.sh"), names.end());
    auto root = Names(Decode(cl.Listing("", 1024), 1024));
    EXPECT_NE(std::find(root.begin(), root.end(), "small.txt"), root.end()) << "the folder is served as well";
    kill(c.pid, SIGTERM);
    EXPECT_EQ(Wait(c), 0);
}

// --packed-listings: the listing's blocks hold whole records and no fill,
// the END record last.
TEST_F(ServerTest, ExecutablePacksListingsWhenAsked) {
    Child c = Spawn({"--no-control", "--packed-listings", "--block-size", "64", "--key-hold", "0", root_.string()});
    std::string line = ReadLine(c.out);
    auto colon = line.rfind(':');
    ASSERT_NE(colon, std::string::npos) << line;
    Client cl(static_cast<uint16_t>(std::stoi(line.substr(colon + 1))));
    std::string joined;
    std::size_t blocks = 0;
    // The position moves on by the bytes received, not by 64, because a packed block may be
    // shorter than the limit. An empty reply marks the end of the listing.
    for (uint32_t pos = 0;;) {
        auto r = cl.Dir("", pos);
        ASSERT_TRUE(r);
        if (r->data().empty()) break;
        EXPECT_LE(r->data().size(), 64u);
        joined += r->data();
        pos += static_cast<uint32_t>(r->data().size());
        ++blocks;
    }
    std::vector<std::string> names;
    std::size_t p = 0;
    // A record has 8 bytes of numbers, the type at offset 8 and the name from offset 9. The size
    // test keeps both the type byte and the first name byte inside the string.
    while (p + 9 < joined.size() && static_cast<uint8_t>(joined[p + 8]) != fspserve::RDTYPE_END) {
        const auto type = static_cast<uint8_t>(joined[p + 8]);
        ASSERT_TRUE(type == fspserve::RDTYPE_FILE || type == fspserve::RDTYPE_DIR) << "fill at " << p;
        names.emplace_back(joined.c_str() + p + 9);
        // Header, name and closing zero are rounded up to a multiple of 4: "small.txt" takes 9 + 9
        // + 1 = 19 bytes, hence 20.
        p += (9 + names.back().size() + 1 + 3) / 4 * 4;
    }
    EXPECT_EQ(p + 12, joined.size()) << "the END record ends the listing";
    // The eight records and the 12-byte END make 152 bytes, more than two blocks of 64 can carry,
    // so there must be at least three.
    EXPECT_GT(blocks, 2u);
    EXPECT_EQ(names,
              (std::vector<std::string>{".", "..", "dirlink-out", "empty", "link-in", "link-out", "small.txt", "sub"}));
    kill(c.pid, SIGTERM);
    EXPECT_EQ(Wait(c), 0);
}

TEST_F(ServerTest, ExecutableWithoutControlKeepsServingAndHonoursLoss) {
    Child c = Spawn({"--no-control", "--loss-replies", "1", "--seed", "7", root_.string()});
    std::string line = ReadLine(c.out);
    auto colon = line.rfind(':');
    ASSERT_NE(colon, std::string::npos) << line;
    close(c.in);  // nothing to read, and end of input does not stop it
    // Wait closes c.in again. The number just freed may be handed to the client's socket opened
    // next, and -1 keeps Wait from closing that instead.
    c.in = -1;
    Client cl(static_cast<uint16_t>(std::stoi(line.substr(colon + 1))));
    EXPECT_FALSE(cl.Receive(0ms));
    cl.SendRaw(Build({fspserve::CC_GET_DIR, ""}));
    EXPECT_FALSE(cl.Receive(200ms)) << "every reply lost";
    // The other tests stop the program with SIGTERM; SIGINT has to end it just as cleanly.
    kill(c.pid, SIGINT);
    EXPECT_EQ(Wait(c), 0);
}

}  // namespace
}  // namespace fspserve_test
