// What the listing and file retrieval tests share: the in-process test
// server, a client socket on loopback, waits on virtual time, a scratch
// folder, entries for remote paths, and a recorder for notifications.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dirlist.h"
#include "files.h"
#include "fsp.h"
#include "fspserve.h"
#include "sandbox.h"
#include "virtual_time_hook.h"

namespace retrieval_test {

// The real wait behind the virtual clock. While the server is known to be
// silent no reply can come, so the wait does not spend real time on it.
// failNext makes that many waits fail, as a broken network would.
class QuietAwareWait final : public NetBlockingHook {
public:
    std::function<bool()> quiet;
    int failNext = 0;
    std::function<void()> onWait;  // runs at the start of every wait, inside it
    int32_t Wait(SOCKET s, uint32_t timeoutMs) override {
        if (onWait) onWait();
        if (failNext > 0) {
            --failNext;
            return SOCKET_ERROR;
        }
        if (quiet && quiet()) {
            pollfd p{s, POLLIN, 0};
            return ::poll(&p, 1, 0) == 1 ? 1 : 0;
        }
        return NET_DefaultBlockingHook().Wait(s, timeoutMs);
    }
    bool Lookup(const char* n, in_addr* a) override { return NET_DefaultBlockingHook().Lookup(n, a); }
    void Cancel() override { NET_DefaultBlockingHook().Cancel(); }
};

struct Note {
    uint16_t code;
    std::string file;
    uint32_t pos, size;
    bool operator==(const Note&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const Note& n) {
    return o << "{" << n.code << ", '" << n.file << "', " << n.pos << ", " << n.size << "}";
}

// Records every notification; answers 1 unless told otherwise.
class Recorder {
public:
    std::vector<Note> notes;
    std::function<int16_t(const Note&)> answer;

    GF_NOTIFY_PROC File() {
        return [this](uint16_t w, const char* f, uint32_t p, uint32_t s) { return On({w, f, p, s}); };
    }
    GD_NOTIFY_PROC Dir() {
        return [this](uint16_t w) { return On({w, "", 0, 0}); };
    }
    std::vector<uint16_t> Codes() const {
        std::vector<uint16_t> c;
        for (const auto& n : notes) c.push_back(n.code);
        return c;
    }

private:
    int16_t On(const Note& n) {
        notes.push_back(n);
        return answer ? answer(n) : 1;
    }
};

// Transmissions of a request at position 0 before the exchange gives up on a
// silent server, 16.25 s after the first.
inline constexpr std::size_t kSilentSends = 9;

class ServerTest : public ::testing::Test {
protected:
    // Real time a wait may spend before the virtual clock moves on. Tests
    // whose server drops replies set it low; the others leave it high, so a
    // slow reply is never taken for a lost one.
    uint32_t grace_ = 2000;
    std::size_t listingBlock_ = 1024;

    void SetUp() override {
        ASSERT_EQ(FSP_Init(), 1);
        // The cases count blocks of 768 bytes; the size found per server has
        // tests of its own.
        FSP_ResetExchange();
        FSP_SetBlockSize(static_cast<uint16_t>(FSP_MAX_BLOCK));

        fspserve::Options o;
        o.listingBlockSize = listingBlock_;
        server_ = std::make_unique<fspserve::Server>(o);
        std::string err;
        ASSERT_TRUE(server_->Start(&err)) << err;

        sock_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(sock_, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(server_->Port());

        wait_.quiet = [this] { return server_->IsSilent(); };
        clock_ = std::make_unique<NetVirtualTimeHook>(&wait_, grace_);
        use_ = std::make_unique<ScopedBlockingHook>(clock_.get());
    }

    void TearDown() override {
        use_.reset();
        if (sock_ >= 0) ::close(sock_);
        server_->Stop();
        for (DIR_LIST_PTR r : roots_) DL_Done(r);
    }

    // A file entry for a remote path, in a tree of its own.
    DIR_ENTRY* EntryFor(const std::string& path, uint32_t size) {
        std::vector<std::string> parts;
        for (std::size_t i = 1; i <= path.size();) {
            std::size_t j = path.find('/', i);
            if (j == std::string::npos) j = path.size();
            parts.push_back(path.substr(i, j - i));
            i = j + 1;
        }
        // Each list is filled before it is linked: a list that grows may move.
        DIR_ENTRY* e = nullptr;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            const bool last = k + 1 == parts.size();
            DIR_LIST_PTR list =
                DL_AddEntry(DL_Create(nullptr), parts[k].c_str(), last ? size : 512, 0, last ? 0 : DE_DIRECTORY);
            if (k == 0)
                roots_.push_back(list);
            else
                DL_SetSubDirList(e, list);
            e = DL_GetEntry(list, 0);
        }
        return e;
    }

    std::string Local(const std::string& name) const { return dir_ + "/" + name; }

    static std::string Slurp(const std::string& path) { return testsupport::ReadFile(path); }
    static void Spill(const std::string& path, const std::string& data) {
        std::ofstream(path, std::ios::binary) << data;
    }
    // Bytes that differ from block to block and within each block.
    static std::string Pattern(std::size_t n, unsigned seed = 1) {
        std::string s(n, '\0');
        uint32_t x = seed * 2654435761u + 1;
        for (auto& c : s) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>(x >> 24);
        }
        return s;
    }

    std::vector<fspserve::Request> LogOf(uint8_t cmd) const {
        std::vector<fspserve::Request> r;
        for (const auto& q : server_->Log())
            if (q.cmd == cmd) r.push_back(q);
        return r;
    }
    // Positions of the exchanges, one per distinct request (retransmissions
    // carry the same sequence number above its two low bits).
    std::vector<uint32_t> PositionsOf(uint8_t cmd) const {
        std::vector<uint32_t> p;
        uint16_t last = 0;
        bool any = false;
        for (const auto& q : LogOf(cmd)) {
            if (any && (q.seq & 0xFFFC) == last && q.pos == p.back()) continue;
            p.push_back(q.pos);
            last = q.seq & 0xFFFC;
            any = true;
        }
        return p;
    }
    // Makes the server silent until the client has told of `timeouts`
    // time-outs, each answered with a retry; then the server answers again.
    // Gives the answer to install in a Recorder.
    std::function<int16_t(const Note&)> SilentUntilTimeouts(int timeouts) {
        server_->SetSilent(true);
        return [this, timeouts, seen = 0](const Note& n) mutable {
            if (n.code == NOTIFY_TIMEOUT && ++seen == timeouts) {
                Settle();  // let the server drop what it still holds
                server_->SetSilent(false);
            }
            return int16_t{1};
        };
    }
    // An answer (always 1) that keeps in *byes how many goodbyes the server
    // had logged when the client notified `code`: whether the client says
    // goodbye before or after telling the end.
    std::function<int16_t(const Note&)> ByesWhen(uint16_t code, std::size_t* byes) {
        return [this, code, byes](const Note& n) {
            if (n.code == code) *byes = LogOf(fspserve::CC_BYE).size();
            return int16_t{1};
        };
    }
    // A fault for requests of `cmd` that match `m`; delayed replies come
    // 120 ms late, so they cross the retransmission.
    void AddFault(uint8_t cmd, fspserve::Action a, fspserve::Match m, uint32_t param = 0) {
        fspserve::Rule r;
        r.action = a;
        r.match = m;
        r.match.cmd = cmd;
        r.param = param;
        r.thenReply = false;
        if (a == fspserve::Action::Delay) r.delay = std::chrono::milliseconds(120);
        server_->AddRule(r);
    }

    // Waits until the server has logged everything the client sent.
    void Settle() { EXPECT_TRUE(server_->WaitUntilIdle(std::chrono::seconds(10))) << "the server is still busy"; }

    testsupport::Sandbox sandbox_{"retrieval"};
    const std::string dir_ = sandbox_.Path().string();
    std::unique_ptr<fspserve::Server> server_;
    SOCKET sock_ = -1;
    sockaddr_in to_{};
    QuietAwareWait wait_;
    std::unique_ptr<NetVirtualTimeHook> clock_;
    std::unique_ptr<ScopedBlockingHook> use_;
    std::vector<DIR_LIST_PTR> roots_;
};

}  // namespace retrieval_test
