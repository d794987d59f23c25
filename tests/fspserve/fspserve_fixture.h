// Tests of the FSP test server, spoken to over raw UDP with a request builder of
// their own, so that neither side borrows from the client library.

#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fspserve.h"
#include "sandbox.h"
#include "sockets.h"

namespace fspserve_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fspserve::Action;
using fspserve::Entry;
using fspserve::Outcome;
using fspserve::Rule;

// ---- A hand-made client ----------------------------------------------------------

inline uint8_t Sum(const std::vector<uint8_t>& d, uint32_t start) {
    // Adds up all bytes except the checksum's own at index 1, then folds the carry in: a sum of
    // 0x1FE becomes 0x1FE + 1 = 0x1FF, which gives 0xFF. Requests start from the datagram's
    // length, replies from 0.
    uint32_t acc = start;
    for (size_t i = 0; i < d.size(); ++i) acc += i == 1 ? 0 : d[i];
    return static_cast<uint8_t>(acc + (acc >> 8));
}

// Tests fill this by position (cmd, path, pos, preferred), so the order of the fields matters. An
// empty preferred leaves the field out of the datagram, which is not the same as sending 0.
struct Req {
    uint8_t cmd = fspserve::CC_GET_DIR;
    std::string path;  // without the NUL; the builder adds it
    uint32_t pos = 0;
    std::optional<uint16_t> preferred = 768;
    uint8_t key[2] = {0, 0};
    uint16_t seq = 0;
};

// A 12-byte header, the path with its NUL, then the preferred size, which len does not count. For
// sub/data.bin len is 12 + 1 = 13, and the datagram has 12 + 13 + 2 = 27 bytes.
inline std::vector<uint8_t> Build(const Req& r) {
    // CC_BYE goes out as a bare header; path and preferred are left out even when set.
    const bool bye = r.cmd == fspserve::CC_BYE;
    const size_t len = bye ? 0 : r.path.size() + 1;
    const size_t extra = r.preferred && !bye ? 2 : 0;
    std::vector<uint8_t> d(12 + len + extra, 0);
    d[0] = r.cmd;
    d[2] = r.key[0];
    d[3] = r.key[1];
    // The sequence number goes low byte first, unlike len, pos and the preferred size: 0x1230 is
    // sent as 30 12.
    d[4] = static_cast<uint8_t>(r.seq);
    d[5] = static_cast<uint8_t>(r.seq >> 8);
    d[6] = static_cast<uint8_t>(len >> 8);
    d[7] = static_cast<uint8_t>(len);
    d[8] = static_cast<uint8_t>(r.pos >> 24);
    d[9] = static_cast<uint8_t>(r.pos >> 16);
    d[10] = static_cast<uint8_t>(r.pos >> 8);
    d[11] = static_cast<uint8_t>(r.pos);
    for (size_t i = 0; i < r.path.size() && len; ++i) d[12 + i] = static_cast<uint8_t>(r.path[i]);
    if (extra) {
        d[12 + len] = static_cast<uint8_t>(*r.preferred >> 8);
        d[13 + len] = static_cast<uint8_t>(*r.preferred);
    }
    // Has to come last, because it covers all the other bytes.
    d[1] = Sum(d, static_cast<uint32_t>(d.size()));
    return d;
}

// A datagram as it arrived, possibly shorter than a header. The accessors index raw directly, so
// check raw.size() before using them on a short one; sumOk() tests the length itself.
struct Reply {
    std::vector<uint8_t> raw;
    uint16_t fromPort = 0;
    uint8_t cmd() const { return raw[0]; }
    uint16_t seq() const { return static_cast<uint16_t>(raw[4] | raw[5] << 8); }
    uint16_t len() const { return static_cast<uint16_t>(raw[6] << 8 | raw[7]); }
    uint32_t pos() const { return uint32_t{raw[8]} << 24 | uint32_t{raw[9]} << 16 | uint32_t{raw[10]} << 8 | raw[11]; }
    bool sumOk() const { return raw.size() >= 12 && Sum(raw, 0) == raw[1]; }
    std::string data() const {
        // Takes the smaller of len and what arrived, so a len of 769 over 768 bytes yields 768. It
        // needs a whole header, or raw.size() - 12 would wrap around.
        return std::string(raw.begin() + 12, raw.begin() + 12 + std::min<size_t>(len(), raw.size() - 12));
    }
};

class Client {
public:
    explicit Client(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at 0, so the kernel picks a free one and each client has an address of
        // its own.
        bind(fd_, reinterpret_cast<sockaddr*>(&me), sizeof me);
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(port);
    }
    ~Client() { close(fd_); }

    void SendRaw(const std::vector<uint8_t>& d) {
        sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
    }
    std::optional<Reply> Receive(std::chrono::milliseconds wait = 2000ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
        Reply r;
        // Larger than any UDP payload over IPv4 (65507 bytes), so nothing is cut off and the size
        // set below is the true length.
        r.raw.resize(70000);
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t got = recvfrom(fd_, r.raw.data(), r.raw.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (got < 0) return std::nullopt;
        r.raw.resize(static_cast<size_t>(got));
        r.fromPort = ntohs(from.sin_port);
        return r;
    }
    // Nothing more arrives (the server answers before it logs, so a short look suffices
    // once the server has counted the request).
    bool Quiet() { return !Receive(30ms); }

    // One exchange that follows the key rule: sends with the last key received.
    std::optional<Reply> Ask(Req r) {
        // Replaces whatever key and sequence number the caller set. Without a whole reply both
        // stay as they are, so the next Ask() sends them again. The step of 4 keeps the low two
        // bits at 0.
        r.key[0] = key_[0];
        r.key[1] = key_[1];
        r.seq = seq_;
        SendRaw(Build(r));
        auto reply = Receive();
        if (reply && reply->raw.size() >= 12) {
            key_[0] = reply->raw[2];
            key_[1] = reply->raw[3];
            seq_ = static_cast<uint16_t>(seq_ + 4);
        }
        return reply;
    }
    std::optional<Reply> Dir(const std::string& path, uint32_t pos = 0) {
        return Ask({fspserve::CC_GET_DIR, path, pos});
    }
    std::optional<Reply> File(const std::string& path, uint32_t pos = 0, std::optional<uint16_t> pref = 768) {
        return Ask({fspserve::CC_GET_FILE, path, pos, pref});
    }
    std::optional<Reply> Bye() { return Ask({fspserve::CC_BYE, ""}); }

    // The whole listing, block by block, until a block shorter than `bs` or empty.
    std::vector<std::string> Listing(const std::string& path, size_t bs) {
        std::vector<std::string> blocks;
        uint32_t pos = 0;
        // A last block of exactly bs bytes does not look like the last, so one more request
        // fetches the empty block. The limit of 1000 stops the loop if the server keeps sending
        // full blocks.
        for (int i = 0; i < 1000; ++i) {
            auto r = Dir(path, pos);
            if (!r || r->cmd() != fspserve::CC_GET_DIR) {
                ADD_FAILURE() << "no listing block at " << pos;
                break;
            }
            std::string b = r->data();
            if (b.empty()) break;
            blocks.push_back(b);
            pos += static_cast<uint32_t>(b.size());
            if (b.size() < bs) break;
        }
        return blocks;
    }

    const uint8_t* key() const { return key_; }
    uint16_t port() const { return testsupport::BoundPort(fd_); }

private:
    int fd_ = -1;
    sockaddr_in to_{};
    uint8_t key_[2] = {0x12, 0x34};
    uint16_t seq_ = 0;
};

// ---- An independent listing checker ---------------------------------------------

inline uint32_t BE32(const std::string& s, size_t p) {
    // The cast comes before the widening, because a char of 0x80 or more may be negative and would
    // set the upper bits.
    auto b = [&](size_t i) { return uint32_t{static_cast<uint8_t>(s[p + i])}; };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Decodes blocks and checks the layout: no record crosses a block, fill bytes only
// when the next record would not fit, END last and only once, all blocks but the
// last of full size.
inline std::vector<Entry> Decode(const std::vector<std::string>& blocks, size_t bs) {
    std::vector<Entry> out;
    bool end = false;
    // Fill at the end of the previous block. With 20 bytes left over, a next block that opens with
    // a 20-byte record shows that the record would have fit; one of 24 is fine.
    size_t prevFill = 0;
    for (size_t bi = 0; bi < blocks.size(); ++bi) {
        const std::string& b = blocks[bi];
        bool last = bi + 1 == blocks.size();
        EXPECT_FALSE(end) << "block after END";
        if (!last) {
            EXPECT_EQ(b.size(), bs) << "block " << bi;
        }
        EXPECT_LE(b.size(), bs);
        size_t p = 0;
        size_t fill = 0;
        bool first = true;
        while (p < b.size()) {
            // A record takes at least 12 bytes: 8 of numbers, the type and the name's NUL, rounded
            // up to a multiple of 4. Anything less must be fill, and testing that first keeps b[p
            // + 8] inside the block.
            if (b.size() - p < 12 || static_cast<uint8_t>(b[p + 8]) == fspserve::RDTYPE_SKIP) {
                fill = b.size() - p;
                EXPECT_TRUE(std::all_of(b.begin() + p, b.end(), [](char c) { return c == 0x2A; }))
                    << "fill in block " << bi;
                break;
            }
            uint8_t type = static_cast<uint8_t>(b[p + 8]);
            size_t nul = b.find('\0', p + 9);
            EXPECT_NE(nul, std::string::npos) << "name without NUL in block " << bi;
            if (nul == std::string::npos) return out;
            // Rounded up to a multiple of 4: small.txt needs 9 + 9 + 1 = 19 bytes and takes 20.
            // END has an empty name, so its 10 bytes become 12.
            size_t rec = (nul + 1 - p + 3) / 4 * 4;
            EXPECT_LE(p + rec, b.size()) << "record crosses the end of block " << bi;
            if (first && bi > 0 && prevFill > 0) {
                EXPECT_GT(rec, prevFill) << "block " << bi - 1 << " filled needlessly";
            }
            first = false;
            if (type == fspserve::RDTYPE_END) {
                EXPECT_EQ(rec, 12u);
                EXPECT_EQ(p + rec, b.size()) << "bytes after END";
                end = true;
                break;
            }
            // Bytes 4 to 7 go in before bytes 0 to 3, as Entry has the two numbers in the opposite
            // order to the record.
            out.push_back({b.substr(p + 9, nul - p - 9), BE32(b, p + 4), BE32(b, p), type});
            p += rec;
        }
        if (first && bi > 0 && prevFill > 0) ADD_FAILURE() << "block " << bi << " holds no record";
        prevFill = fill;
    }
    EXPECT_TRUE(end) << "listing without END";
    return out;
}

inline std::vector<std::string> Names(const std::vector<Entry>& v) {
    std::vector<std::string> n;
    for (const Entry& e : v) n.push_back(e.name);
    return n;
}

// ---- Fixture: a served folder ---------------------------------------------------

class ServerTest : public ::testing::Test {
protected:
    // secret.txt and outdir lie beside the served folder, so that the outward links and .. paths
    // have real targets. data.bin makes three blocks of 768, 768 and 464 bytes.
    void SetUp() override {
        fs::create_directories(root_ / "sub" / "deeper");
        Write(root_ / "small.txt", "hello\n");
        Write(root_ / "sub" / "data.bin", Pattern(2000));
        Write(root_ / "empty", "");
        Write(base_ / "secret.txt", "outside");
        fs::create_directories(base_ / "outdir");
        fs::create_symlink(base_ / "secret.txt", root_ / "link-out");
        fs::create_symlink(base_ / "outdir", root_ / "dirlink-out");
        fs::create_symlink("small.txt", root_ / "link-in");
    }
    void TearDown() override { server_.reset(); }

    static std::string Pattern(size_t n) {
        std::string s(n, '\0');
        // i * 7 alone would repeat every 256 bytes. The i / 251 term shifts it, so data from a
        // wrong position shows: byte 0 is 0 and byte 256 is 1.
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        return s;
    }
    static void Write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

    // Replaces any running server, so a test may call it in a loop, but a reference from an
    // earlier call is then dead. EXPECT is used because ASSERT does not compile in a function that
    // returns a value.
    fspserve::Server& StartServer(fspserve::Options o = {}) {
        if (o.root.empty()) o.root = root_.string();
        server_ = std::make_unique<fspserve::Server>(o);
        std::string err;
        EXPECT_TRUE(server_->Start(&err)) << err;
        return *server_;
    }

    // Members are built in this order and destroyed in reverse: base_ and root_ need the sandbox,
    // and the server goes before the folder it serves.
    testsupport::Sandbox sandbox_{"fspserve-test"};
    const fs::path base_ = sandbox_.Path();
    const fs::path root_ = base_ / "root";
    std::unique_ptr<fspserve::Server> server_;
};

}  // namespace fspserve_test
