// Tests of the FSP test server, spoken to over raw UDP with a request builder of
// their own, so that neither side borrows from the client library.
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

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fspserve::Action;
using fspserve::Entry;
using fspserve::Outcome;
using fspserve::Rule;

namespace {

// ---- A hand-made client ----------------------------------------------------------

uint8_t Sum(const std::vector<uint8_t>& d, uint32_t start) {
  // Every byte counts except the one at index 1, where the sum itself is stored, so the result is
  // the same before and after that byte is filled in. Requests start from the datagram size,
  // replies from 0. Twelve zero bytes give 12 as a request and 0 as a reply.
  uint32_t acc = start;
  for (size_t i = 0; i < d.size(); ++i) acc += i == 1 ? 0 : d[i];
  // One fold of the upper bits into the low byte, then truncation, so just the low 16 bits of the
  // total matter. For example 0x0234 gives 0x0234 + 0x02 = 0x0236, stored as 0x36.
  return static_cast<uint8_t>(acc + (acc >> 8));
}

// The tests fill this positionally, as in {cmd, path, pos, preferred}, so the order of the members
// is part of its use. Key and seq come last because Client::Ask overwrites them and the raw tests
// set them by name.
struct Req {
  uint8_t cmd = fspserve::CC_GET_DIR;
  std::string path;            // without the NUL; the builder adds it
  uint32_t pos = 0;
  // Without a value the two trailing bytes are left out altogether. A value of 0 is still sent as
  // two zero bytes, which is a different request on the wire.
  std::optional<uint16_t> preferred = 768;
  uint8_t key[2] = {0, 0};
  uint16_t seq = 0;
};

// Lays out a 12-byte header, the path with its NUL, then the optional preferred size. For
// "sub/data.bin" (12 characters) the length field is 13 and the datagram is 12 + 13 + 2 = 27
// bytes.
std::vector<uint8_t> Build(const Req& r) {
  const bool bye = r.cmd == fspserve::CC_BYE;
  // A goodbye carries neither path nor preferred size, whatever the request holds, so it is a bare
  // 12-byte header. Any other command with an empty path still sends the NUL and has length 1.
  const size_t len = bye ? 0 : r.path.size() + 1;
  const size_t extra = r.preferred && !bye ? 2 : 0;
  std::vector<uint8_t> d(12 + len + extra, 0);
  d[0] = r.cmd;
  d[2] = r.key[0];
  d[3] = r.key[1];
  // The sequence number goes low byte first, unlike length and position, which go high byte first:
  // 0x1235 becomes 0x35 0x12. Reply::seq reads it back in the same order.
  d[4] = static_cast<uint8_t>(r.seq);
  d[5] = static_cast<uint8_t>(r.seq >> 8);
  d[6] = static_cast<uint8_t>(len >> 8);
  d[7] = static_cast<uint8_t>(len);
  d[8] = static_cast<uint8_t>(r.pos >> 24);
  d[9] = static_cast<uint8_t>(r.pos >> 16);
  d[10] = static_cast<uint8_t>(r.pos >> 8);
  d[11] = static_cast<uint8_t>(r.pos);
  // The NUL after the path needs no write of its own, since the vector starts out zeroed.
  for (size_t i = 0; i < r.path.size() && len; ++i) d[12 + i] = static_cast<uint8_t>(r.path[i]);
  if (extra) {
    d[12 + len] = static_cast<uint8_t>(*r.preferred >> 8);
    d[13 + len] = static_cast<uint8_t>(*r.preferred);
  }
  // This has to come last, because it covers the finished header, path and trailing bytes. Any
  // test that edits a built datagram must compute it again, with the new size as the start.
  d[1] = Sum(d, static_cast<uint32_t>(d.size()));
  return d;
}

// A received datagram kept exactly as it came. The accessors read the header without checking its
// size, so seq, len, pos and data need at least 12 bytes in raw and cmd needs one. Tests that
// expect a shorter datagram look at raw directly.
struct Reply {
  std::vector<uint8_t> raw;
  // Source port of the datagram in host order; it is what tells a reply sent from the server's
  // other port from a regular one.
  uint16_t fromPort = 0;
  uint8_t cmd() const { return raw[0]; }
  uint16_t seq() const { return static_cast<uint16_t>(raw[4] | raw[5] << 8); }
  uint16_t len() const { return static_cast<uint16_t>(raw[6] << 8 | raw[7]); }
  uint32_t pos() const {
    return uint32_t{raw[8]} << 24 | uint32_t{raw[9]} << 16 | uint32_t{raw[10]} << 8 | raw[11];
  }
  // Checks the size before summing, so it may be called on a reply of any length. The start value
  // is 0, not the datagram size as in a request.
  bool sumOk() const { return raw.size() >= 12 && Sum(raw, 0) == raw[1]; }
  // The length field is capped by the bytes that really arrived. A reply claiming 769 bytes but
  // carrying 768 yields 768, so a false length can be tested without reading past the buffer.
  std::string data() const { return std::string(raw.begin() + 12, raw.begin() + 12 + std::min<size_t>(len(), raw.size() - 12)); }
};

// One client with its own UDP socket, which it owns and closes. Ask and the helpers built on it
// track key and sequence number; SendRaw and Receive leave both untouched, so a test can send any
// bytes and afterwards read the last tracked key through key().
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the kernel picks a free one. Two Clients alive at the same time
    // therefore have different ports, which the server treats as separate sessions.
    bind(fd_, reinterpret_cast<sockaddr*>(&me), sizeof me);
    to_.sin_family = AF_INET;
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to_.sin_port = htons(port);
  }
  ~Client() { close(fd_); }

  void SendRaw(const std::vector<uint8_t>& d) {
    // The socket is not connected, since a connected UDP socket would discard datagrams from any
    // other source and the tests for replies from another port could not see them.
    sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
  }
  // Returns nothing on a timeout or a socket error. An empty datagram is not a timeout: it comes
  // back as a Reply whose raw is empty.
  std::optional<Reply> Receive(std::chrono::milliseconds wait = 2000ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
    Reply r;
    // Larger than any UDP payload over IPv4, so an oversize reply arrives whole and its true size
    // can be checked.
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
    // Key and sequence number in the caller's request are replaced here. A test that needs
    // particular values has to use SendRaw(Build(r)) instead.
    r.key[0] = key_[0];
    r.key[1] = key_[1];
    r.seq = seq_;
    SendRaw(Build(r));
    auto reply = Receive();
    // The key is taken from any reply with a full header, error replies included, and without
    // looking at the checksum. With no reply, key and sequence number stay as they were and the
    // next Ask uses them again.
    if (reply && reply->raw.size() >= 12) {
      key_[0] = reply->raw[2];
      key_[1] = reply->raw[3];
      // Steps of 4 keep the two low bits at zero, and the cast wraps 0xFFFC round to 0.
      seq_ = static_cast<uint16_t>(seq_ + 4);
    }
    return reply;
  }
  std::optional<Reply> Dir(const std::string& path, uint32_t pos = 0) { return Ask({fspserve::CC_GET_DIR, path, pos}); }
  std::optional<Reply> File(const std::string& path, uint32_t pos = 0, std::optional<uint16_t> pref = 768) {
    return Ask({fspserve::CC_GET_FILE, path, pos, pref});
  }
  std::optional<Reply> Bye() { return Ask({fspserve::CC_BYE, ""}); }

  // The whole listing, block by block, until a block shorter than `bs` or empty.
  std::vector<std::string> Listing(const std::string& path, size_t bs) {
    std::vector<std::string> blocks;
    uint32_t pos = 0;
    // The limit bounds the loop should the server keep handing out full blocks.
    for (int i = 0; i < 1000; ++i) {
      auto r = Dir(path, pos);
      // A timeout or an error reply marks the test as failed, but the blocks gathered so far are
      // still returned, so the caller's own checks run on a partial listing.
      if (!r || r->cmd() != fspserve::CC_GET_DIR) {
        ADD_FAILURE() << "no listing block at " << pos;
        break;
      }
      std::string b = r->data();
      // Needed when a listing ends exactly on a block boundary: its last block is full, so one
      // more request is made and answered with no data. A listing of 768 bytes in blocks of 768
      // takes two requests.
      if (b.empty()) break;
      blocks.push_back(b);
      pos += static_cast<uint32_t>(b.size());
      if (b.size() < bs) break;
    }
    return blocks;
  }

  // Points at the live key, so its bytes change with the next answered Ask. Tests copy them into a
  // request before they go on.
  const uint8_t* key() const { return key_; }
  // The kernel chose the port at bind, so it has to be asked for; the result is compared with the
  // client port in the server's log.
  uint16_t port() const {
    sockaddr_in me{};
    socklen_t l = sizeof me;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&me), &l);
    return ntohs(me.sin_port);
  }

 private:
  int fd_ = -1;
  sockaddr_in to_{};
  // A starting value for the time before any reply has come. NewKeyInEveryReply repeats these two
  // bytes as its first previous key, so the two places must change together.
  uint8_t key_[2] = {0x12, 0x34};
  uint16_t seq_ = 0;
};

// ---- An independent listing checker ---------------------------------------------

uint32_t BE32(const std::string& s, size_t p) {
  // The cast to an unsigned byte comes before the widening; where char is signed, a byte such as
  // 0xA0 would otherwise extend its sign over the upper bits.
  auto b = [&](size_t i) { return uint32_t{static_cast<uint8_t>(s[p + i])}; };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Decodes blocks and checks the layout: no record crosses a block, fill bytes only
// when the next record would not fit, END last and only once, all blocks but the
// last of full size.
std::vector<Entry> Decode(const std::vector<std::string>& blocks, size_t bs) {
  std::vector<Entry> out;
  bool end = false;
  // Fill bytes at the end of the previous block. It lets the first record of the next block prove
  // that the fill was needed.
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
      // A record takes at least 12 bytes: 8 for time and size, one for the type and at least a
      // NUL, rounded up to a multiple of 4. The size test stands first so that the type byte is
      // read just when it exists.
      if (b.size() - p < 12 || static_cast<uint8_t>(b[p + 8]) == fspserve::RDTYPE_SKIP) {
        fill = b.size() - p;
        EXPECT_TRUE(std::all_of(b.begin() + p, b.end(), [](char c) { return c == 0x2A; })) << "fill in block " << bi;
        break;
      }
      uint8_t type = static_cast<uint8_t>(b[p + 8]);
      size_t nul = b.find('\0', p + 9);
      EXPECT_NE(nul, std::string::npos) << "name without NUL in block " << bi;
      // Without the NUL the record has no known end and nothing after it can be located, so
      // decoding stops with what was gathered so far.
      if (nul == std::string::npos) return out;
      // The record runs from p through the NUL, rounded up to a multiple of 4. A two-character
      // name ends at 9 + 2 + 1 = 12 and stays 12; a three-character name needs 13 and becomes 16.
      size_t rec = (nul + 1 - p + 3) / 4 * 4;
      EXPECT_LE(p + rec, b.size()) << "record crosses the end of block " << bi;
      // A record that would have fitted into the previous block's fill should have been placed
      // there. With 8 bytes of fill, a following record of 20 passes and one of 8 would fail.
      if (first && bi > 0 && prevFill > 0) {
        EXPECT_GT(rec, prevFill) << "block " << bi - 1 << " filled needlessly";
      }
      // Cleared before the END test, so a block holding nothing but END counts as holding a
      // record.
      first = false;
      if (type == fspserve::RDTYPE_END) {
        EXPECT_EQ(rec, 12u);
        EXPECT_EQ(p + rec, b.size()) << "bytes after END";
        end = true;
        break;
      }
      // On the wire the time comes first and the size second, while Entry takes the size before
      // the time, hence the swapped offsets.
      out.push_back({b.substr(p + 9, nul - p - 9), BE32(b, p + 4), BE32(b, p), type});
      p += rec;
    }
    if (first && bi > 0 && prevFill > 0) ADD_FAILURE() << "block " << bi << " holds no record";
    prevFill = fill;
  }
  EXPECT_TRUE(end) << "listing without END";
  return out;
}

// Keeps the order of the listing, so comparing the result checks the sorting as well as the names.
std::vector<std::string> Names(const std::vector<Entry>& v) {
  std::vector<std::string> n;
  for (const Entry& e : v) n.push_back(e.name);
  return n;
}

// ---- Fixture: a served folder ---------------------------------------------------

class ServerTest : public ::testing::Test {
 protected:
  // Builds a served folder with things beside it that must stay out of reach, and links leading
  // both inside and outside. RootListingHasDotsAndEntries names every entry directly in the root,
  // so an addition there needs one in that test too.
  void SetUp() override {
    fs::create_directories(root_ / "sub" / "deeper");
    Write(root_ / "small.txt", "hello\n");
    // The size of 2000 gives two full blocks of 768 and a tail of 464, or one of 1024 and a tail
    // of 976. Many expected lengths rest on it.
    Write(root_ / "sub" / "data.bin", Pattern(2000));
    Write(root_ / "empty", "");
    Write(base_ / "secret.txt", "outside");
    fs::create_directories(base_ / "outdir");
    fs::create_symlink(base_ / "secret.txt", root_ / "link-out");
    fs::create_symlink(base_ / "outdir", root_ / "dirlink-out");
    fs::create_symlink("small.txt", root_ / "link-in");
  }
  // Ends the server while the sandbox and its folder still exist.
  void TearDown() override { server_.reset(); }

  static std::string Pattern(size_t n) {
    std::string s(n, '\0');
    // The multiplication alone repeats every 256 bytes, so blocks at 0, 768 and 1536 would look
    // the same. The term i / 251 sets them apart: they begin with 0, 3 and 6, and data from the
    // wrong position shows up.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
  }
  static void Write(const fs::path& p, const std::string& s) {
    // The stream is a temporary, so the file is flushed and closed when the statement ends, and
    // its size and times are settled for whatever follows.
    std::ofstream(p, std::ios::binary) << s;
  }

  // Fills in the fixture's folder unless the options name one. Each call replaces the server of
  // the call before, so a reference returned earlier is no longer valid; tests that loop over
  // cases use this to begin each with an empty log and no rules.
  fspserve::Server& StartServer(fspserve::Options o = {}) {
    if (o.root.empty()) o.root = root_.string();
    server_ = std::make_unique<fspserve::Server>(o);
    std::string err;
    EXPECT_TRUE(server_->Start(&err)) << err;
    return *server_;
  }

  // The order of the members matters: base_ and root_ are computed from the one before, and
  // server_, being last, is destroyed first.
  testsupport::Sandbox sandbox_{"fspserve-test"};
  const fs::path base_ = sandbox_.Path();
  const fs::path root_ = base_ / "root";
  std::unique_ptr<fspserve::Server> server_;
};

// ---- Wire format and echoing --------------------------------------------------

TEST(Checksum, FoldsAndSkipsSumByte) {
  const uint8_t zeros[12] = {};
  EXPECT_EQ(fspserve::Checksum(zeros, 12, 12), 12);
  EXPECT_EQ(fspserve::Checksum(zeros, 12, 0), 0);
  uint8_t withSum[12] = {0, 0xEE};
  EXPECT_EQ(fspserve::Checksum(withSum, 12, 0), 0) << "the sum byte counts as 0";
  // 0x01FF folds to 0x00; 0xFFFF to 0xFE; a sum past 16 bits folds the same.
  std::vector<uint8_t> two = {0xFF, 0, 0xFF, 0x01};
  EXPECT_EQ(fspserve::Checksum(two.data(), two.size(), 0), 0x00);
  EXPECT_EQ(fspserve::Checksum(nullptr, 0, 0xFFFF), 0xFE);
  // The size of a 1024-byte block with its header. 1035 counted bytes of 255 plus the start of
  // 1036 make 264961, well past 16 bits, so the server's function and the test's own Sum must
  // agree on such totals.
  std::vector<uint8_t> big(1036, 0xFF);
  EXPECT_EQ(fspserve::Checksum(big.data(), big.size(), 1036), Sum(big, 1036));
}

TEST_F(ServerTest, EchoesSeqAndPosAndSumsReplyFromZero) {
  auto& s = StartServer();
  Client c(s.Port());
  // Sent raw, since Ask would put in its own sequence numbers. The values cover zero, one with its
  // low bits set and the largest. The fixed key is taken each time because the default options
  // hold no key.
  for (uint16_t seq : {uint16_t{0x0000}, uint16_t{0x1235}, uint16_t{0xFFFF}}) {
    Req r{fspserve::CC_GET_FILE, "sub/data.bin", 768};
    r.seq = seq;
    r.key[0] = 0xAB;
    r.key[1] = 0xCD;
    c.SendRaw(Build(r));
    auto rep = c.Receive();
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->cmd(), fspserve::CC_GET_FILE);
    EXPECT_TRUE(rep->sumOk());
    EXPECT_EQ(rep->seq(), seq);
    EXPECT_EQ(rep->pos(), 768u);
    EXPECT_EQ(rep->len(), 768u);
    EXPECT_EQ(rep->raw.size(), 12u + 768u);
    EXPECT_EQ(rep->fromPort, s.Port());
  }
  auto log = s.Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].seq, 0x1235);
  // The log packs the first key byte as the low one, so 0xAB 0xCD on the wire reads 0xCDAB.
  EXPECT_EQ(log[1].key, 0xCDAB);
  EXPECT_EQ(log[1].path, "sub/data.bin");
  EXPECT_EQ(log[1].pos, 768u);
  EXPECT_EQ(log[1].preferred, 768);
  EXPECT_EQ(log[1].clientPort, c.port());
  EXPECT_EQ(log[1].outcome, Outcome::Answered);
  EXPECT_EQ(log[1].replyLen, 768);
}

TEST_F(ServerTest, NewKeyInEveryReply) {
  auto& s = StartServer();
  Client c(s.Port());
  std::set<std::pair<uint8_t, uint8_t>> keys;
  // The client's own starting key, so the first reply too must bring a different one.
  std::pair<uint8_t, uint8_t> prev{0x12, 0x34};
  for (int i = 0; i < 40; ++i) {
    auto r = c.Dir("");
    ASSERT_TRUE(r);
    std::pair<uint8_t, uint8_t> k{r->raw[2], r->raw[3]};
    EXPECT_NE(k, prev);
    prev = k;
    keys.insert(k);
  }
  // Neighbouring keys must differ, but an older one may come up again, so the test leaves room for
  // some repeats among the 40.
  EXPECT_GT(keys.size(), 30u);
}

TEST_F(ServerTest, DropsMalformedRequests) {
  auto& s = StartServer();
  Client c(s.Port());
  // An empty path gives 12 + 1 + 2 = 15 bytes. The bad variants are each made from this one, so
  // each differs from a good request in a single respect.
  std::vector<uint8_t> good = Build({fspserve::CC_GET_DIR, ""});
  std::vector<uint8_t> badSum = good;
  badSum[1] ^= 0x01;
  std::vector<uint8_t> replySum = good;  // summed from 0 as a reply would be: wrong for a request
  replySum[1] = Sum(replySum, 0);
  // One byte less than the header.
  std::vector<uint8_t> shortOne(good.begin(), good.begin() + 11);
  std::vector<uint8_t> lenBeyond = good;
  // Claims 40 bytes of data where 3 follow the header. The sum is computed again below, so that
  // the length is the sole reason for refusal and the case does not end as a bad checksum.
  lenBeyond[7] = 40;
  lenBeyond[1] = Sum(lenBeyond, static_cast<uint32_t>(lenBeyond.size()));
  struct Case {
    const char* name;
    std::vector<uint8_t> d;
    Outcome outcome;
  } cases[] = {{"bad sum", badSum, Outcome::BadChecksum},
               {"reply-style sum", replySum, Outcome::BadChecksum},
               {"short", shortOne, Outcome::BadDatagram},
               {"len beyond", lenBeyond, Outcome::BadDatagram},
               {"empty", {}, Outcome::BadDatagram}};
  uint64_t n = 0;
  for (const Case& k : cases) {
    c.SendRaw(k.d);
    // Refused datagrams are counted as well, which gives the test a point to wait for when no
    // reply is coming. The look for silence and the log entry make sense once the server has
    // handled this one.
    ASSERT_TRUE(s.WaitForRequests(++n, 2s)) << k.name;
    EXPECT_TRUE(c.Quiet()) << k.name;
    EXPECT_EQ(s.Log().back().outcome, k.outcome) << k.name;
  }
  c.SendRaw(good);
  EXPECT_TRUE(c.Receive()) << "a good request still gets its reply";
}

TEST_F(ServerTest, RequestWithoutExtraBlockOrWithLongerExtra) {
  auto& s = StartServer();
  Client c(s.Port());
  // Leaves the two trailing bytes out of the datagram, which is not the same as sending a
  // preferred size of 0.
  auto r = c.File("sub/data.bin", 0, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->len(), 768) << "no preferred size means 768";
  Req q{fspserve::CC_GET_FILE, "sub/data.bin"};
  q.preferred = 512;
  std::vector<uint8_t> d = Build(q);
  d.push_back(0x77);  // stray byte after the two-byte extra block
  // Both the bytes and the size changed, and the size is the start value of a request's sum. The
  // old sum would have the request dropped before its length is looked at.
  d[1] = Sum(d, static_cast<uint32_t>(d.size()));
  c.SendRaw(d);
  auto r2 = c.Receive();
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->len(), 512);
}

// ---- Key rules -----------------------------------------------------------------

TEST_F(ServerTest, StaleKeyIgnoredDuringHoldTakenAfter) {
  fspserve::Options o;
  o.keyHold = 150ms;
  auto& s = StartServer(o);
  Client c(s.Port());
  ASSERT_TRUE(c.Dir(""));  // opens the session: no session yet, any key taken
  Req stale{fspserve::CC_GET_DIR, ""};
  // Flipping all bits of one byte is sure to differ from the key the client holds at this point.
  stale.key[0] = static_cast<uint8_t>(c.key()[0] ^ 0xFF);
  stale.key[1] = c.key()[1];
  c.SendRaw(Build(stale));
  ASSERT_TRUE(s.WaitForRequests(2, 2s));
  EXPECT_TRUE(c.Quiet());
  EXPECT_EQ(s.Log().back().outcome, Outcome::KeyIgnored);
  auto right = c.Dir("");  // the right key is taken at once
  ASSERT_TRUE(right);
  // Longer than the hold of 150 ms, counted from the answered request just before, so the same
  // stale datagram that was ignored earlier is now taken.
  std::this_thread::sleep_for(200ms);
  c.SendRaw(Build(stale));
  auto late = c.Receive();
  ASSERT_TRUE(late) << "another key is taken once the hold time has passed";
  EXPECT_EQ(s.Log().back().outcome, Outcome::Answered);
}

TEST_F(ServerTest, AnyKeyAfterByeAndPerClientSessions) {
  fspserve::Options o;
  // So long that the hold cannot run out during the test; when the wrong key is taken at the end,
  // the goodbye is the reason and not the time passed.
  o.keyHold = 60s;
  auto& s = StartServer(o);
  Client a(s.Port()), b(s.Port());
  ASSERT_TRUE(a.Dir(""));
  ASSERT_TRUE(b.Dir("")) << "another client port has its own session";
  Req wrong{fspserve::CC_GET_DIR, ""};
  wrong.key[0] = static_cast<uint8_t>(a.key()[0] + 1);
  wrong.key[1] = a.key()[1];
  a.SendRaw(Build(wrong));
  // The third request in all: one from each client and the wrong one. The count runs over all
  // sessions.
  ASSERT_TRUE(s.WaitForRequests(3, 2s));
  EXPECT_TRUE(a.Quiet());
  // Goes out with the right key, since the ignored request left both the session and the client's
  // key as they were.
  auto bye = a.Bye();
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->cmd(), fspserve::CC_BYE);
  EXPECT_EQ(bye->len(), 0);
  EXPECT_EQ(bye->raw.size(), 12u);
  a.SendRaw(Build(wrong));
  EXPECT_TRUE(a.Receive()) << "after the goodbye any key is taken";
}

TEST_F(ServerTest, HoldZeroTakesAnyKey) {
  // The default options hold no key, which many other tests count on when they send requests with
  // a zero key.
  auto& s = StartServer();
  Client c(s.Port());
  ASSERT_TRUE(c.Dir(""));
  Req other{fspserve::CC_GET_DIR, ""};
  other.key[0] = static_cast<uint8_t>(c.key()[0] + 1);
  c.SendRaw(Build(other));
  EXPECT_TRUE(c.Receive());
}

// ---- Listings ------------------------------------------------------------------

class ListingTest : public ServerTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(ListingTest, RealFolderLayout) {
  // Runs once for each block size in the instantiation below, and the expected lengths follow from
  // this value.
  const size_t bs = GetParam();
  fs::path dir = root_ / "many";
  fs::create_directories(dir);
  std::map<std::string, std::pair<uint32_t, uint32_t>> want;  // name -> size, time
  for (int i = 0; i < 150; ++i) {
    // Lengths vary with i % 37, so record sizes differ and block ends fall at varied places, which
    // exercises the fill.
    std::string name = "f" + std::to_string(i) + std::string(static_cast<size_t>(i % 37), 'x');
    uint32_t size = static_cast<uint32_t>(i * 3);
    uint32_t time = 1000000000u + static_cast<uint32_t>(i) * 86400u;
    Write(dir / name, std::string(size, 'a'));
    // Set after the file is written, since writing sets the modification time itself. Each file
    // gets its own day, so a time attached to the wrong name is noticed.
    timespec ts[2] = {{time, 0}, {time, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), ts, 0), 0);
    want[name] = {size, time};
  }
  fs::create_directories(dir / "zdir");
  fspserve::Options o;
  o.listingBlockSize = bs;
  auto& s = StartServer(o);
  Client c(s.Port());
  auto blocks = c.Listing("many", bs);
  ASSERT_GT(blocks.size(), 3u);
  auto entries = Decode(blocks, bs);
  // The 150 files plus ".", ".." and "zdir".
  ASSERT_EQ(entries.size(), want.size() + 3);
  EXPECT_EQ(entries[0].name, ".");
  EXPECT_EQ(entries[1].name, "..");
  EXPECT_EQ(entries[0].type, fspserve::RDTYPE_DIR);
  EXPECT_EQ(entries[1].type, fspserve::RDTYPE_DIR);
  std::vector<std::string> names = Names(entries);
  // The two dot entries lead the listing regardless of sorting, so the check starts behind them.
  EXPECT_TRUE(std::is_sorted(names.begin() + 2, names.end()));
  for (size_t i = 2; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.name == "zdir") {
      EXPECT_EQ(e.type, fspserve::RDTYPE_DIR);
      // Size and time of a folder depend on the file system, so just its type is compared.
      continue;
    }
    ASSERT_TRUE(want.count(e.name)) << e.name;
    EXPECT_EQ(e.type, fspserve::RDTYPE_FILE);
    EXPECT_EQ(e.size, want[e.name].first) << e.name;
    EXPECT_EQ(e.time, want[e.name].second) << e.name;
  }
  // At and past the end: an empty reply.
  uint32_t total = 0;
  for (auto& b : blocks) total += static_cast<uint32_t>(b.size());
  // Asks at the end, one byte past it and far past it. Each is answered as an empty listing block,
  // not as an error.
  for (uint32_t p : {total, total + 1, total + 5000}) {
    auto r = c.Dir("many", p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cmd(), fspserve::CC_GET_DIR);
    EXPECT_EQ(r->len(), 0) << p;
  }
  // A client asking for 768 still gets the server's block size.
  auto first = c.Dir("many", 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->len(), bs);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, ListingTest, ::testing::Values(size_t{768}, size_t{1024}));

TEST_F(ServerTest, RootListingHasDotsAndEntries) {
  auto& s = StartServer();
  Client c(s.Port());
  auto blocks = c.Listing("", 1024);
  ASSERT_EQ(blocks.size(), 1u);
  auto names = Names(Decode(blocks, 1024));
  // Symlinks show as what they point to; the out-of-folder ones can be listed but not fetched.
  std::vector<std::string> want = {".", "..", "dirlink-out", "empty", "link-in", "link-out", "small.txt", "sub"};
  EXPECT_EQ(names, want);
  auto viaSlash = c.Dir("/");
  ASSERT_TRUE(viaSlash);
  EXPECT_EQ(viaSlash->data(), blocks[0]) << "a leading slash names the root too";
}

TEST(LayOut, RecordSizesFillAndEnd) {
  // Names of 0..7 characters: records of 12,12,12,16,16,16,16,20 bytes.
  const size_t sizes[] = {12, 12, 12, 16, 16, 16, 16, 20};
  // Each record is 9 fixed bytes, the name and a NUL, rounded up to a multiple of 4: seven
  // characters make 17, hence 20.
  for (size_t n = 0; n < 8; ++n) EXPECT_EQ(fspserve::EncodeRecord({std::string(n, 'a'), 1, 2, 1}).size(), sizes[n]);
  auto rec = fspserve::EncodeRecord({"ab", 0x01020304, 0xA0B0C0D0, fspserve::RDTYPE_DIR});
  // The literal is split after \x02 because the hex escape would otherwise swallow the letters
  // "ab". The explicit length keeps the closing NUL in the string.
  EXPECT_EQ(rec, std::string("\xA0\xB0\xC0\xD0\x01\x02\x03\x04\x02" "ab\0", 12));

  auto rec16 = [](char c) { return Entry{std::string(6, c), 0, 0, fspserve::RDTYPE_FILE}; };  // 16 bytes each
  struct Case {
    const char* name;
    size_t blockSize;
    std::vector<Entry> entries;
    std::vector<size_t> blockLens;
  };
  std::vector<Entry> fits;  // 63 * 16 = 1008, END 12 -> 1020: one block
  for (int i = 0; i < 63; ++i) fits.push_back(rec16('a'));
  // After 1020 bytes 4 are left and END needs 12, so the block is filled up to 1024 and END stands
  // alone in a second block of 12 bytes.
  std::vector<Entry> endSpills = fits;  // one 12-byte record more: 1020, END does not fit
  endSpills.push_back({"bb", 0, 0, fspserve::RDTYPE_FILE});
  std::vector<Entry> ends768;  // 63 * 12 = 756, END 12 -> exactly 768
  for (int i = 0; i < 63; ++i) ends768.push_back({"y", 0, 0, fspserve::RDTYPE_FILE});
  // The second block holds the two records left over and END: 2 * 20 + 12 = 52 bytes.
  std::vector<Entry> spill20;  // 20-byte records: 38 fill 760 of 768, the 39th starts block 2
  for (int i = 0; i < 40; ++i) spill20.push_back({"seven77", 0, 0, fspserve::RDTYPE_FILE});
  std::vector<Entry> huge = {{std::string(2000, 'H'), 0, 0, fspserve::RDTYPE_FILE}};
  std::vector<Case> cases = {
      {"empty listing", 1024, {}, {12}},
      {"one block", 1024, fits, {1020}},
      {"END does not fit", 1024, endSpills, {1024, 12}},
      {"END fills the block exactly", 768, ends768, {768}},
      {"record does not fit", 768, spill20, {768, 52}},
  };
  for (const Case& k : cases) {
    auto blocks = fspserve::LayOutListing(k.entries, k.blockSize);
    std::vector<size_t> lens;
    for (auto& b : blocks) lens.push_back(b.size());
    EXPECT_EQ(lens, k.blockLens) << k.name;
    auto decoded = Decode(blocks, k.blockSize);
    // Decode consumes END and does not return it, so the counts match without an adjustment.
    EXPECT_EQ(decoded.size(), k.entries.size()) << k.name;
  }
  // A record longer than a block cannot help crossing: it starts a block and runs on.
  auto hb = fspserve::LayOutListing(huge, 1024);
  ASSERT_EQ(hb.size(), 2u);
  EXPECT_EQ(hb[0].size(), 1024u);
  // The record needs 9 + 2000 + 1 = 2010 bytes, rounded to 2012. With 1024 of them in the first
  // block, the second has 988 and the 12 of END: 1000 bytes.
  EXPECT_EQ(hb[1].size(), 2012u - 1024u + 12u);
  // Joined together, the blocks are just the record and END, with no fill between. END encodes
  // like an entry with no name and zeros elsewhere.
  EXPECT_EQ(hb[0] + hb[1], fspserve::EncodeRecord(huge[0]) + fspserve::EncodeRecord({"", 0, 0, 0}));
}

TEST_F(ServerTest, ListingEndingExactlyAtBlockNeedsEmptyReply) {
  std::vector<Entry> ends768;
  for (int i = 0; i < 61; ++i) ends768.push_back({"y", 0, 0, 1});  // 2 dots (12 each) + 61*12 + 12 = 768
  fspserve::Options o;
  o.listingBlockSize = 768;
  auto& s = StartServer(o);
  // The dot entries are added by the call unless its third argument says otherwise, so they count
  // towards the size worked out above.
  s.SetVirtualDir("/exact", ends768);
  Client c(s.Port());
  auto r0 = c.Dir("exact", 0);
  ASSERT_TRUE(r0);
  EXPECT_EQ(r0->len(), 768);
  // The first block was full and gives no hint that it was the last, so a client asks again at 768
  // and must get an empty listing block.
  auto r1 = c.Dir("exact", 768);
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->cmd(), fspserve::CC_GET_DIR);
  EXPECT_EQ(r1->len(), 0);
}

TEST_F(ServerTest, MisalignedListingPositionGetsRestOfBlock) {
  std::vector<Entry> many;
  for (int i = 0; i < 100; ++i) many.push_back({"entry" + std::to_string(i), 1, 2, 1});
  auto& s = StartServer();
  s.SetVirtualDir("/v", many);
  Client c(s.Port());
  auto whole = c.Dir("v", 1024);
  // Six bytes into the second block. The reply runs to the end of that same block and does not
  // reach into a following one to make up a full size.
  auto part = c.Dir("v", 1030);
  ASSERT_TRUE(whole && part);
  EXPECT_EQ(part->data(), whole->data().substr(6));
  EXPECT_EQ(part->pos(), 1030u);
}

// ---- Files -----------------------------------------------------------------------

TEST_F(ServerTest, FileBlocksFollowPreferredSize) {
  auto& s = StartServer();
  Client c(s.Port());
  const std::string content = Pattern(2000);
  // The reply is as long as the preferred size, capped at 1024 and by the bytes left: at 1536,
  // 2000 - 1536 = 464. A missing or zero preference means 768, and a position at or past the end
  // gives an empty reply, not an error.
  struct Case {
    uint32_t pos;
    std::optional<uint16_t> pref;
    size_t want;
  } cases[] = {
      {0, 768, 768},    {0, 1024, 1024}, {0, 2000, 1024}, {0, 100, 100},  {0, std::nullopt, 768},
      {0, 0, 768},      {1536, 768, 464}, {1999, 768, 1},  {2000, 768, 0}, {2001, 768, 0},
      {100000, 1024, 0},
  };
  for (const Case& k : cases) {
    auto r = c.File("sub/data.bin", k.pos, k.pref);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cmd(), fspserve::CC_GET_FILE);
    EXPECT_EQ(r->len(), k.want) << "pos " << k.pos;
    // The position is capped because substr throws when it starts beyond the end, as 2001 and
    // 100000 would. Capped at 2000 it yields the empty string that is expected.
    EXPECT_EQ(r->data(), content.substr(std::min<size_t>(k.pos, content.size()), k.want)) << "pos " << k.pos;
  }
  auto e = c.File("empty");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->cmd(), fspserve::CC_GET_FILE);
  EXPECT_EQ(e->len(), 0);
  auto in = c.File("link-in");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->data(), "hello\n") << "a symlink inside the folder is served";
}

TEST_F(ServerTest, FileBlockOverrideAlways1024) {
  fspserve::Options o;
  o.fileBlockOverride = 1024;
  auto& s = StartServer(o);
  Client c(s.Port());
  auto r = c.File("sub/data.bin", 0, 768);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->len(), 1024);
  // The override replaces the preferred size but not the end of the file: 2000 - 1024 = 976 bytes
  // are left.
  auto r2 = c.File("sub/data.bin", 1024, 100);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->len(), 976);
  // Zero switches the override off on the running server, and the client's preference counts
  // again.
  s.SetFileBlockOverride(0);
  auto r3 = c.File("sub/data.bin", 0, 100);
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->len(), 100);
}

TEST_F(ServerTest, ErrorsForMissingWrongKindEscapesAndUnknownCommands) {
  auto& s = StartServer();
  Client c(s.Port());
  // The texts are compared exactly. A path that climbs out through ".." and one that leaves
  // through a symlink get the same answer, and the escape shows even for a name below an outward
  // link. CC_ERR is no valid request either.
  struct Case {
    uint8_t cmd;
    std::string path;
    const char* text;
  } cases[] = {
      {fspserve::CC_GET_DIR, "nothere", "No such file or directory"},
      {fspserve::CC_GET_FILE, "sub/nothere", "No such file or directory"},
      {fspserve::CC_GET_DIR, "small.txt", "Not a directory"},
      {fspserve::CC_GET_DIR, "small.txt/x", "No such file or directory"},
      {fspserve::CC_GET_FILE, "sub", "Is a directory"},
      {fspserve::CC_GET_FILE, "", "Is a directory"},
      {fspserve::CC_GET_FILE, "../secret.txt", "Path leaves the served folder"},
      {fspserve::CC_GET_FILE, "sub/../../secret.txt", "Path leaves the served folder"},
      {fspserve::CC_GET_DIR, "..", "Path leaves the served folder"},
      {fspserve::CC_GET_DIR, "sub/../..", "Path leaves the served folder"},
      {fspserve::CC_GET_FILE, "link-out", "Path leaves the served folder"},
      {fspserve::CC_GET_DIR, "dirlink-out", "Path leaves the served folder"},
      {fspserve::CC_GET_FILE, "dirlink-out/x", "Path leaves the served folder"},
      {0x43, "small.txt", "Unknown command"},
      {fspserve::CC_ERR, "", "Unknown command"},
  };
  for (const Case& k : cases) {
    auto r = c.Ask({k.cmd, k.path});
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->cmd(), fspserve::CC_ERR) << k.path;
    EXPECT_TRUE(r->sumOk());
    std::string data = r->data();
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(data.back(), '\0') << "the text is NUL-terminated and len counts the NUL";
    // Going through c_str cuts the data at its first NUL, so the text is compared without its
    // terminator, which the line above has checked.
    EXPECT_EQ(data.c_str(), std::string(k.text)) << k.path;
  }
}

// ---- Scripted content ----------------------------------------------------------

TEST_F(ServerTest, RawListingServedByteForByte) {
  auto& s = StartServer();
  // The explicit length of 13 keeps the zero bytes of the literal: 8 bytes of time and size, the
  // type and four letters. With 755 fill bytes the block is exactly 768, so the next one begins at
  // 768.
  std::string b0 = std::string("\0\0\0\1\0\0\0\2\x07junk", 13) + std::string(755, '\x2A');  // 768
  std::string b1 = std::string("\0\0\0\0\0\0\0\0\x01" "a/b\x01\x1f", 14);                  // no NUL
  // Raw blocks are sent as given, with no dot entries, fill or END added. They are therefore
  // compared as bytes, since Decode would rightly report them as broken.
  s.SetRawListing("/hostile", {b0, b1});
  Client c(s.Port());
  auto r0 = c.Dir("hostile", 0);
  auto r1 = c.Dir("hostile", 768);
  // 768 + 14 = 782 is the end of the second block, where an empty reply is due although no END was
  // sent.
  auto r2 = c.Dir("hostile", 782);
  ASSERT_TRUE(r0 && r1 && r2);
  EXPECT_EQ(r0->data(), b0);
  EXPECT_EQ(r1->data(), b1);
  EXPECT_EQ(r2->len(), 0);
  EXPECT_EQ(r2->cmd(), fspserve::CC_GET_DIR);
  // Scripted content wins over the folder, at the root too.
  s.SetRawListing("/", {"xyz"});
  auto root = c.Dir("");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->data(), "xyz");
}

TEST_F(ServerTest, VirtualEntriesWithHostileNames) {
  auto& s = StartServer();
  std::vector<Entry> entries = {
      {"/etc/passwd", 10, 20, fspserve::RDTYPE_FILE},
      {"../../x", 1, 2, fspserve::RDTYPE_FILE},
      {std::string("ctl\x01\x1b[2J\x7f", 9), 3, 4, fspserve::RDTYPE_FILE},
      {std::string(107, 'L'), 5, 6, fspserve::RDTYPE_DIR},
      {std::string(300, 'M'), 7, 8, fspserve::RDTYPE_FILE},
      {"odd", 9, 9, 0x07},
  };
  // The last argument leaves out the dot entries, so the listing matches the vector one to one.
  // Slashes, control bytes, long names and an unknown type must all come through unchanged.
  s.SetVirtualDir("/evil", entries, false);
  s.SetVirtualFile("/evil/../../x", "never");  // ".." is refused before any lookup
  s.SetVirtualFile("/virt.bin", Pattern(1500));
  Client c(s.Port());
  auto got = Decode(c.Listing("evil", 1024), 1024);
  ASSERT_EQ(got.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(got[i].name, entries[i].name);
    EXPECT_EQ(got[i].size, entries[i].size);
    EXPECT_EQ(got[i].time, entries[i].time);
    EXPECT_EQ(got[i].type, entries[i].type);
  }
  auto f = c.File("virt.bin", 768, 1024);
  ASSERT_TRUE(f);
  // 1500 - 768 = 732 bytes are left, fewer than the 1024 asked for.
  EXPECT_EQ(f->data(), Pattern(1500).substr(768));
  auto refused = c.File("evil/../../x");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->cmd(), fspserve::CC_ERR);
}

TEST_F(ServerTest, LinkLoopResolvesAtAnyDepth) {
  auto& s = StartServer();
  s.SetVirtualDir("/a", {{"file", 4, 5, fspserve::RDTYPE_FILE}});
  // The link also adds an entry of its own to the listing of /a, typed as a folder, although the
  // entries set above do not name it.
  s.SetLink("/a/loop", "/a");
  s.SetVirtualFile("/a/file", "data");
  s.SetLink("/sub/back", "/sub");  // a loop inside the real folder
  Client c(s.Port());
  auto a = Decode(c.Listing("a", 1024), 1024);
  EXPECT_EQ(Names(a), (std::vector<std::string>{".", "..", "file", "loop"}));
  EXPECT_EQ(a.back().type, fspserve::RDTYPE_DIR);
  std::string deep = "a";
  // Forty passes through the link must give the same listing and the same file as the plain path,
  // so links are resolved again at each level.
  for (int i = 0; i < 40; ++i) deep += "/loop";
  EXPECT_EQ(Names(Decode(c.Listing(deep, 1024), 1024)), Names(a));
  auto f = c.File(deep + "/file");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data(), "data");
  auto sub = Names(Decode(c.Listing("sub/back/back", 1024), 1024));
  // A link set below a real folder appears in sorted order among the entries read from disk.
  EXPECT_EQ(sub, (std::vector<std::string>{".", "..", "back", "data.bin", "deeper"}));
  auto bin = c.File("sub/back/back/data.bin");
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->len(), 768);
}

TEST(ScriptOnly, ServesWithoutFolder) {
  fspserve::Server s({});
  ASSERT_TRUE(s.Start());
  s.SetVirtualDir("/", {{"x", 1, 1, fspserve::RDTYPE_FILE}});
  Client c(s.Port());
  EXPECT_EQ(Names(Decode(c.Listing("", 1024), 1024)), (std::vector<std::string>{".", "..", "x"}));
  // Naming an entry in a scripted listing does not create a file behind it; without SetVirtualFile
  // the fetch is answered with an error.
  auto r = c.File("x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->cmd(), fspserve::CC_ERR);
}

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
  badBlock.listingBlockSize = 2048;
  // Each case must fail in Start and not in the constructor, with a text that contains the given
  // part.
  for (const Case& k : {Case{badFolder, "cannot serve"}, Case{badAddr, "bad bind address"},
                        Case{badBlock, "block size"}}) {
    fspserve::Server s(k.o);
    std::string err;
    EXPECT_FALSE(s.Start(&err));
    EXPECT_NE(err.find(k.contains), std::string::npos) << err;
  }
  fspserve::Server first({});
  ASSERT_TRUE(first.Start());
  fspserve::Options same;
  // The first server stays alive and keeps its port, so the second cannot bind the same one.
  same.port = first.Port();
  fspserve::Server second(same);
  std::string err;
  EXPECT_FALSE(second.Start(&err));
  EXPECT_NE(err.find("cannot bind"), std::string::npos) << err;
}

TEST_F(ServerTest, HostileCorner) {
  auto& s = StartServer();
  fspserve::ScriptHostile(s);
  Client c(s.Port());
  auto names = Names(Decode(c.Listing("hostile", 1024), 1024));
  for (const char* want : {"/etc/evil.sh", "../../escape.txt", "broken", "malformed", "sub/dir"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  EXPECT_NE(std::find(names.begin(), names.end(), std::string(200, 'N')), names.end());
  // The double slash is what a client gets by joining the folder and the entry name "/etc/evil.sh"
  // without a check. The server finds the scripted file under exactly that path.
  auto evil = c.File("hostile//etc/evil.sh");
  ASSERT_TRUE(evil);
  EXPECT_EQ(evil->data(), fspserve::HostileFileContent("/etc/evil.sh").substr(0, 768));
  auto esc = c.File("hostile/../../escape.txt");
  ASSERT_TRUE(esc);
  EXPECT_EQ(esc->cmd(), fspserve::CC_ERR);
  auto inner = c.File("hostile/sub/dir/inner.txt");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->data(), "inner");

  auto b0 = c.Dir("hostile/broken", 0);
  auto b1 = c.Dir("hostile/broken", 768);
  ASSERT_TRUE(b0 && b1);
  EXPECT_EQ(b0->len(), 768);
  // The last record of the block starts at 740 and its name 9 bytes later, so the search covers
  // the name up to the end of the block.
  EXPECT_EQ(b0->data().find('\0', 740 + 9), std::string::npos) << "the last record's name has no NUL";
  EXPECT_EQ(b1->len(), 42);
  // The name starts at 29 and its 13 characters reach byte 42, the end of the data, with no room
  // for a NUL.
  EXPECT_EQ(b1->data().substr(29), "no-nul-at-end") << "the block ends inside a name";

  Req r{fspserve::CC_GET_FILE, "hostile/malformed/short", 768};
  c.SendRaw(Build(r));
  auto first = c.Receive();
  auto second = c.Receive();
  ASSERT_TRUE(first && second);
  // The first datagram is too short for the header accessors, so just its size is read. The proper
  // reply follows it without a second request.
  EXPECT_LT(first->raw.size(), 12u);
  EXPECT_TRUE(second->sumOk());
  EXPECT_EQ(second->data(), fspserve::HostileFileContent("short").substr(768, 768));

  EXPECT_EQ(Names(Decode(c.Listing("hostile/loop/loop/loop", 1024), 1024)),
            (std::vector<std::string>{".", "..", "loop"}));
}

// ---- Faults ----------------------------------------------------------------------

// Every datagram that arrives for a while after the server has handled the request.
std::vector<Reply> Collect(Client& c) {
  // The 60 ms wait starts anew after each datagram, so this returns once the line has been quiet
  // for that long. A reply held back longer is not seen.
  std::vector<Reply> got;
  while (auto r = c.Receive(60ms)) got.push_back(*r);
  return got;
}

// With the default match a rule applies to every request without limit. Text, delay, parameter and
// thenReply keep their defaults, and callers set them on the result.
Rule MakeRule(Action a, fspserve::Match m = {}) {
  Rule r;
  r.action = a;
  r.match = m;
  return r;
}

TEST_F(ServerTest, ReplyFaults) {
  const std::string block = Pattern(2000).substr(0, 768);
  // What an unharmed reply to the request below looks like. It serves for replies a fault leaves
  // intact, for those sent after a bad one, and for the reply once the rules are cleared.
  auto goodShape = [&](const Reply& r) {
    EXPECT_TRUE(r.sumOk());
    EXPECT_EQ(r.cmd(), fspserve::CC_GET_FILE);
    EXPECT_EQ(r.seq(), 0x1230);
    EXPECT_EQ(r.data(), block);
  };
  struct Case {
    const char* name;
    Rule rule;
    std::function<void(const std::vector<Reply>&, uint16_t serverPort, uint16_t otherPort)> check;
  };
  // With thenReply the faulty datagram comes first and the proper reply follows, so a client has
  // to reject the first and go on listening.
  Rule thenGood = MakeRule(Action::CorruptChecksum);
  thenGood.thenReply = true;
  Rule shortParam = MakeRule(Action::ShortDatagram);
  shortParam.param = 3;
  Rule shortTooLong = MakeRule(Action::ShortDatagram);
  // Longer than a header, yet the expected result is 11 bytes: the action keeps the datagram below
  // the 12 bytes that would make it a complete header.
  shortTooLong.param = 40;
  Rule errText = MakeRule(Action::Error);
  errText.text = "go away";
  Rule otherThenGood = MakeRule(Action::OtherPort);
  otherThenGood.thenReply = true;
  std::vector<Case> cases = {
      {"drop reply", MakeRule(Action::DropReply), [](auto& got, auto, auto) { EXPECT_TRUE(got.empty()); }},
      {"duplicate", MakeRule(Action::Duplicate),
       [&](auto& got, auto, auto) {
         ASSERT_EQ(got.size(), 2u);
         // Byte for byte the same, key included, so a duplicate cannot be told from the original.
         EXPECT_EQ(got[0].raw, got[1].raw);
         goodShape(got[0]);
       }},
      {"corrupt checksum", MakeRule(Action::CorruptChecksum),
       [&](auto& got, auto, auto) {
         ASSERT_EQ(got.size(), 1u);
         EXPECT_FALSE(got[0].sumOk());
         EXPECT_EQ(got[0].data(), block);
       }},
      {"corrupt checksum, then the reply", thenGood,
       [&](auto& got, auto, auto) {
         ASSERT_EQ(got.size(), 2u);
         EXPECT_FALSE(got[0].sumOk());
         goodShape(got[1]);
         // Both datagrams carry the same key, so the bad one does not use up a key of its own.
         EXPECT_EQ(got[0].raw[2], got[1].raw[2]);
         EXPECT_EQ(got[0].raw[3], got[1].raw[3]);
       }},
      {"wrong sequence", MakeRule(Action::WrongSequence),
       [&](auto& got, auto, auto) {
         ASSERT_EQ(got.size(), 1u);
         EXPECT_TRUE(got[0].sumOk());
         // The sequence number must differ in the bits above the lowest two, while those two stay
         // as sent. Here 0x1230 has them at zero.
         EXPECT_NE(got[0].seq() & 0xFFFC, 0x1230);
         EXPECT_EQ(got[0].seq() & 3, 0);
         EXPECT_EQ(got[0].data(), block);
       }},
      {"short datagram", MakeRule(Action::ShortDatagram),
       [](auto& got, auto, auto) {
         ASSERT_EQ(got.size(), 1u);
         EXPECT_EQ(got[0].raw.size(), 8u);
         EXPECT_EQ(got[0].raw[0], fspserve::CC_GET_FILE);
       }},
      {"short datagram of 3", shortParam,
       [](auto& got, auto, auto) {
         ASSERT_EQ(got.size(), 1u);
         EXPECT_EQ(got[0].raw.size(), 3u);
       }},
      {"short datagram stays short", shortTooLong,
       [](auto& got, auto, auto) {
         ASSERT_EQ(got.size(), 1u);
         EXPECT_EQ(got[0].raw.size(), 11u);
       }},
      {"len beyond data", MakeRule(Action::LenBeyondData),
       [](auto& got, auto, auto) {
         ASSERT_EQ(got.size(), 1u);
         EXPECT_TRUE(got[0].sumOk());
         EXPECT_EQ(got[0].raw.size(), 12u + 768u);
         // One more than the 768 bytes present. The checksum is valid, so the length is the one
         // thing a client can catch here.
         EXPECT_EQ(got[0].len(), 769);
       }},
      {"oversize", MakeRule(Action::Oversize),
       [&](auto& got, auto, auto) {
         ASSERT_EQ(got.size(), 1u);
         EXPECT_TRUE(got[0].sumOk());
         EXPECT_GT(got[0].raw.size(), 12u + 1024u);
         EXPECT_EQ(got[0].len(), got[0].raw.size() - 12);
         EXPECT_EQ(got[0].data().substr(0, 768), block);
       }},
      {"other port", MakeRule(Action::OtherPort),
       [&](auto& got, uint16_t port, uint16_t other) {
         ASSERT_EQ(got.size(), 1u);
         EXPECT_NE(other, port);
         EXPECT_EQ(got[0].fromPort, other);
         goodShape(got[0]);
       }},
      {"other port, then the reply", otherThenGood,
       [&](auto& got, uint16_t port, uint16_t other) {
         ASSERT_EQ(got.size(), 2u);
         EXPECT_EQ(got[0].fromPort, other);
         EXPECT_EQ(got[1].fromPort, port);
         goodShape(got[1]);
       }},
      {"error", MakeRule(Action::Error),
       [](auto& got, auto, auto) {
         ASSERT_EQ(got.size(), 1u);
         EXPECT_TRUE(got[0].sumOk());
         EXPECT_EQ(got[0].cmd(), fspserve::CC_ERR);
         EXPECT_EQ(got[0].seq(), 0x1230);
         // Fourteen characters and the NUL, which the length counts.
         EXPECT_EQ(got[0].data(), std::string("injected error", 15));
       }},
      {"error with text", errText,
       [](auto& got, auto, auto) {
         ASSERT_EQ(got.size(), 1u);
         EXPECT_EQ(got[0].data(), std::string("go away", 8));
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new server for each case, which is why the log can be expected to hold exactly one entry
    // below.
    auto& s = StartServer();
    s.AddRule(k.rule);
    Client c(s.Port());
    Req r{fspserve::CC_GET_FILE, "sub/data.bin"};
    r.seq = 0x1230;
    c.SendRaw(Build(r));
    ASSERT_TRUE(s.WaitForRequests(1, 2s));
    k.check(Collect(c), s.Port(), s.OtherPort());
    auto log = s.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].outcome, Outcome::Answered);
    // The outcome stays Answered for these actions, even when the reply is dropped on its way out;
    // the fault field is what records the rule.
    EXPECT_EQ(log[0].fault, k.rule.action);
    // The rule has no limit: the next request meets it too; cleared, the reply is whole.
    s.ClearRules();
    c.SendRaw(Build(r));
    auto after = c.Receive();
    ASSERT_TRUE(after);
    goodShape(*after);
    EXPECT_FALSE(s.Log().back().fault);
  }
}

TEST_F(ServerTest, DelayedReplyArrivesAfterTheNextOne) {
  auto& s = StartServer();
  fspserve::Match m;
  // Restricts the rule to position 0, so the second request at 768 is answered at once and
  // overtakes the first.
  m.pos = 0;
  Rule delay = MakeRule(Action::Delay, m);
  delay.delay = 400ms;
  s.AddRule(delay);
  Client c(s.Port());
  // Taken before the request goes out, so the time measured at the end includes the whole delay.
  auto t0 = std::chrono::steady_clock::now();
  Req a{fspserve::CC_GET_FILE, "sub/data.bin", 0};
  a.seq = 0x0010;
  c.SendRaw(Build(a));
  ASSERT_TRUE(s.WaitForRequests(1, 2s));
  EXPECT_TRUE(c.Quiet());
  Req b = a;
  b.pos = 768;
  b.seq = 0x0014;
  c.SendRaw(Build(b));
  auto first = c.Receive();
  auto second = c.Receive();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->pos(), 768u);
  EXPECT_EQ(second->pos(), 0u);
  EXPECT_EQ(second->seq(), 0x0010);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 400ms);
  EXPECT_TRUE(second->sumOk());
}

TEST_F(ServerTest, ReorderedReplyFollowsTheNextReply) {
  auto& s = StartServer();
  fspserve::Match m;
  // Once is enough and necessary: the second request must be answered normally, since its reply is
  // what releases the held one.
  m.times = 1;
  s.AddRule(MakeRule(Action::Reorder, m));
  Client c(s.Port());
  Req a{fspserve::CC_GET_FILE, "sub/data.bin", 0};
  c.SendRaw(Build(a));
  ASSERT_TRUE(s.WaitForRequests(1, 2s));
  EXPECT_TRUE(c.Quiet()) << "held back";
  Req b = a;
  b.pos = 768;
  b.seq = 4;
  c.SendRaw(Build(b));
  auto got = Collect(c);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].pos(), 768u);
  EXPECT_EQ(got[1].pos(), 0u);
  EXPECT_EQ(got[1].seq(), 0);
}

TEST_F(ServerTest, DropRequestLeavesSessionDropReplyMovesIt) {
  // With a long hold, a retransmission carrying the same key tells the two apart: a
  // lost request changed nothing, a lost reply gave the session a key the client lacks.
  fspserve::Options o;
  o.keyHold = 60s;
  for (Action a : {Action::DropRequest, Action::DropReply}) {
    SCOPED_TRACE(fspserve::ActionName(a));
    auto& s = StartServer(o);
    Client c(s.Port());
    ASSERT_TRUE(c.Dir(""));
    fspserve::Match once;
    once.times = 1;
    s.AddRule(MakeRule(a, once));
    Req r{fspserve::CC_GET_DIR, ""};
    r.key[0] = c.key()[0];
    r.key[1] = c.key()[1];
    // Sent raw, so the client's key stays as it was and the second send below is an exact
    // retransmission.
    c.SendRaw(Build(r));
    // The opening Dir was request 1, so the two identical datagrams are requests 2 and 3, found at
    // log[1] and log[2].
    ASSERT_TRUE(s.WaitForRequests(2, 2s));
    EXPECT_TRUE(c.Quiet());
    c.SendRaw(Build(r));
    ASSERT_TRUE(s.WaitForRequests(3, 2s));
    auto log = s.Log();
    if (a == Action::DropRequest) {
      EXPECT_EQ(log[1].outcome, Outcome::DroppedByRule);
      EXPECT_EQ(log[2].outcome, Outcome::Answered);
      EXPECT_TRUE(c.Receive());
    } else {
      EXPECT_EQ(log[1].outcome, Outcome::Answered);
      EXPECT_EQ(log[1].fault, Action::DropReply);
      EXPECT_EQ(log[2].outcome, Outcome::KeyIgnored);
      EXPECT_TRUE(c.Quiet());
    }
  }
}

TEST_F(ServerTest, RuleMatchingByFieldsSkipTimesAndIndex) {
  auto& s = StartServer();
  fspserve::Match byPos;
  byPos.cmd = fspserve::CC_GET_FILE;
  byPos.path = "sub/data.bin";
  byPos.pos = 768;
  // Skip lets the first match pass and times then limits the rule to two. Steps 0, 4, 5 and 6 are
  // the matching ones: passed, dropped, dropped, passed again.
  byPos.skip = 1;
  byPos.times = 2;
  s.AddRule(MakeRule(Action::DropReply, byPos));
  fspserve::Match byIndex;
  // The index counts requests from 0 over all that arrive, whether or not another rule matched
  // them.
  byIndex.index = 7;
  s.AddRule(MakeRule(Action::Error, byIndex));
  Client c(s.Port());
  struct Step {
    Req req;
    bool answered;
    uint8_t cmd;
  } steps[] = {
      {{fspserve::CC_GET_FILE, "sub/data.bin", 768}, true, fspserve::CC_GET_FILE},   // 0: skipped once
      {{fspserve::CC_GET_FILE, "sub/data.bin", 0}, true, fspserve::CC_GET_FILE},     // 1: other pos
      {{fspserve::CC_GET_DIR, "sub", 768}, true, fspserve::CC_GET_DIR},              // 2: other cmd
      {{fspserve::CC_GET_FILE, "small.txt", 768}, true, fspserve::CC_GET_FILE},      // 3: other path
      {{fspserve::CC_GET_FILE, "sub/data.bin", 768}, false, 0},                      // 4: fires
      {{fspserve::CC_GET_FILE, "sub/data.bin", 768}, false, 0},                      // 5: fires, last
      {{fspserve::CC_GET_FILE, "sub/data.bin", 768}, true, fspserve::CC_GET_FILE},   // 6: used up
      {{fspserve::CC_GET_FILE, "sub/data.bin", 0}, true, fspserve::CC_ERR},          // 7: by index
      {{fspserve::CC_GET_FILE, "sub/data.bin", 0}, true, fspserve::CC_GET_FILE},     // 8
  };
  uint64_t n = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE(n);
    c.SendRaw(Build(st.req));
    ASSERT_TRUE(s.WaitForRequests(++n, 2s));
    auto got = Collect(c);
    ASSERT_EQ(got.size(), st.answered ? 1u : 0u);
    if (st.answered) {
      EXPECT_EQ(got[0].cmd(), st.cmd);
    }
  }
}

TEST_F(ServerTest, RatesAreSeededAndDeterministic) {
  // Gives one character for each request, 'x' for dropped and '.' for answered. A new server each
  // time makes the random sequence start from the seed again.
  auto pattern = [&](uint64_t seed) {
    fspserve::Options o;
    o.seed = seed;
    auto& s = StartServer(o);
    fspserve::Match m;
    m.rate = 0.3;
    s.AddRule(MakeRule(Action::DropRequest, m));
    Client c(s.Port());
    std::string out;
    for (uint64_t i = 0; i < 200; ++i) {
      c.SendRaw(Build({fspserve::CC_GET_FILE, "small.txt"}));
      // Waiting after each request keeps sender and server in step, so the last log entry belongs
      // to the request just sent.
      EXPECT_TRUE(s.WaitForRequests(i + 1, 2s));
      bool answered = s.Log().back().outcome == Outcome::Answered;
      if (answered) {
        EXPECT_TRUE(c.Receive());
      }
      out += answered ? '.' : 'x';
    }
    return out;
  };
  std::string a = pattern(42), b = pattern(42), other = pattern(43);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
  auto drops = std::count(a.begin(), a.end(), 'x');
  // At a rate of 0.3, about 60 of 200 are expected; the limits are wide because the exact number
  // depends on the seed.
  EXPECT_GT(drops, 30);
  EXPECT_LT(drops, 95);
}

TEST_F(ServerTest, FallsSilentAndComesBack) {
  auto& s = StartServer();
  Client c(s.Port());
  // Silent from a given file position on, as a server that dies mid-file.
  fspserve::Match at;
  at.pos = 1536;
  // Used up after one hit, so the same position can be read once the server has been woken.
  at.times = 1;
  s.AddRule(MakeRule(Action::Silence, at));
  ASSERT_TRUE(c.File("sub/data.bin", 0));
  ASSERT_TRUE(c.File("sub/data.bin", 768));
  // Sent raw, since File would wait out its full two seconds for a reply that is not coming.
  c.SendRaw(Build({fspserve::CC_GET_FILE, "sub/data.bin", 1536}));
  ASSERT_TRUE(s.WaitForRequests(3, 2s));
  EXPECT_TRUE(c.Quiet());
  EXPECT_TRUE(s.IsSilent());
  c.SendRaw(Build({fspserve::CC_GET_DIR, ""}));
  ASSERT_TRUE(s.WaitForRequests(4, 2s));
  EXPECT_TRUE(c.Quiet());
  auto log = s.Log();
  // The request that triggers the silence is logged as dropped by the rule; those arriving
  // afterwards are logged as Silent.
  EXPECT_EQ(log[2].outcome, Outcome::DroppedByRule);
  EXPECT_EQ(log[3].outcome, Outcome::Silent);
  s.SetSilent(false);
  auto back = c.File("sub/data.bin", 1536);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->len(), 2000 - 1536);

  // Silent after a number of replies.
  s.SilenceAfterReplies(2);
  EXPECT_TRUE(c.Dir(""));
  EXPECT_TRUE(c.Dir(""));
  c.SendRaw(Build({fspserve::CC_GET_DIR, ""}));
  ASSERT_TRUE(s.WaitForRequests(8, 2s));
  EXPECT_TRUE(c.Quiet());
  EXPECT_EQ(s.Log().back().outcome, Outcome::Silent);
  s.SetSilent(false);
  EXPECT_TRUE(c.Dir(""));
  // Zero replies left means silent at once, without waiting for a request.
  s.SilenceAfterReplies(0);
  EXPECT_TRUE(s.IsSilent());
}

TEST_F(ServerTest, ByeAnsweredWithErrorStillClosesSession) {
  fspserve::Options o;
  o.keyHold = 60s;
  o.byeError = true;
  auto& s = StartServer(o);
  Client c(s.Port());
  ASSERT_TRUE(c.Dir(""));
  auto bye = c.Bye();
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->cmd(), fspserve::CC_ERR);
  EXPECT_TRUE(bye->sumOk());
  Req any{fspserve::CC_GET_DIR, ""};
  // Differs from the key that came with the error reply, which Ask has taken over. With a hold of
  // 60 s it can be accepted just because the session was closed.
  any.key[0] = static_cast<uint8_t>(c.key()[0] + 1);
  c.SendRaw(Build(any));
  auto taken = c.Receive();
  ASSERT_TRUE(taken) << "the refused goodbye closed the session all the same";
  s.SetByeError(false);
  Req bye2{fspserve::CC_BYE, ""};
  // SendRaw does not update the client's key, and the request just answered opened a session with
  // a new one. The key is therefore copied from that reply by hand.
  bye2.key[0] = taken->raw[2];
  bye2.key[1] = taken->raw[3];
  c.SendRaw(Build(bye2));
  auto r2 = c.Receive();
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->cmd(), fspserve::CC_BYE);
}

TEST_F(ServerTest, CountsAndWaitsForRequests) {
  auto& s = StartServer();
  EXPECT_FALSE(s.WaitForRequests(1, 20ms));
  Client c(s.Port());
  std::thread t([&] {
    for (int i = 0; i < 5; ++i) c.SendRaw(Build({fspserve::CC_GET_DIR, ""}));
  });
  EXPECT_TRUE(s.WaitForRequests(5, 2s));
  // The thread uses the client, so it must be finished before the main thread goes on with the
  // same object.
  t.join();
  EXPECT_EQ(s.RequestCount(), 5u);
  // Empties the socket, so that the Dir further down gets its own reply and not an old one.
  Collect(c);
  EXPECT_EQ(s.ReplyCount(), 5u);
  s.ClearLog();
  EXPECT_TRUE(s.Log().empty());
  ASSERT_TRUE(c.Dir(""));
  ASSERT_EQ(s.Log().size(), 1u);
  EXPECT_EQ(s.Log()[0].index, 5u) << "numbering goes on after clearing";
}

// ---- The executable --------------------------------------------------------------

struct Child {
  // The descriptors are the parent's ends: in is written to, out and err are read from. Wait
  // closes all three.
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

Child Spawn(const std::vector<std::string>& args) {
  int pin[2], pout[2], perr[2];
  // Close-on-exec keeps the spare pipe ends out of the new program, while dup2 clears the flag on
  // 0, 1 and 2. Otherwise the child would hold the write end of its own input and not see it end.
  EXPECT_EQ(pipe2(pin, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(pout, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(perr, O_CLOEXEC), 0);
  std::vector<char*> argv;
  std::string exe = KELDAR_FSPSERVE_EXE;
  argv.push_back(exe.data());
  // execv wants pointers to writable strings, so the arguments are copied. The copy has to outlive
  // the pointers and is not resized once they are taken.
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
    // Reached just when execv fails. _exit skips the exit handlers and buffered output inherited
    // from the test process, and 127 differs from the codes the tests expect.
    _exit(127);
  }
  // The parent must give up the child's ends, or reading out and err would not come to an end when
  // the child exits.
  close(pin[0]);
  close(pout[1]);
  close(perr[1]);
  c.in = pin[1];
  c.out = pout[0];
  c.err = perr[0];
  return c;
}

// Returns the line without its newline. At the end of input or the deadline it returns whatever
// has come so far, possibly nothing, and the caller's comparison then fails.
std::string ReadLine(int fd, std::chrono::milliseconds wait = 5000ms) {
  std::string line;
  auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    char ch;
    // Reading one byte at a time leaves everything behind the newline in the pipe for the next
    // call.
    if (read(fd, &ch, 1) != 1) break;
    if (ch == '\n') return line;
    line += ch;
  }
  return line;
}

// Blocks until the other side closes the stream, so it suits children that end by themselves. It
// must run before Wait, which closes the descriptor.
std::string ReadAll(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

int Wait(Child& c) {
  int status = 0;
  waitpid(c.pid, &status, 0);
  close(c.in);
  close(c.out);
  close(c.err);
  // A child killed by a signal gives 128 plus its number, 143 for SIGTERM. An expected 0 after
  // kill thus shows that the program caught the signal and ended in order.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Executable, HelpAndBadOptions) {
  Child h = Spawn({"--help"});
  std::string help = ReadAll(h.out);
  EXPECT_EQ(Wait(h), 0);
  EXPECT_NE(help.find("Usage: keldar-fspserve"), std::string::npos);
  EXPECT_NE(help.find("--key-hold"), std::string::npos);
  // Bad options end with 2 and a message that starts with the program's name, while a folder that
  // cannot be served ends with 1.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--port", "70000"}, {"--bogus"},
                                       {"--loss-replies", "1.5"}, {"--block-size", "2048"}, {"a", "b"}}) {
    Child c = Spawn(bad);
    std::string err = ReadAll(c.err);
    EXPECT_EQ(Wait(c), 2) << bad[0];
    EXPECT_NE(err.find("keldar-fspserve: "), std::string::npos) << err;
  }
  Child missing = Spawn({"/nonexistent/folder"});
  std::string err = ReadAll(missing.err);
  EXPECT_EQ(Wait(missing), 1);
  EXPECT_NE(err.find("cannot serve"), std::string::npos) << err;
}

TEST_F(ServerTest, ExecutableServesAndTakesControlCommands) {
  Child c = Spawn({"--block-size", "768", root_.string()});
  std::string line = ReadLine(c.out);
  // The printed folder is the resolved path, which differs from root_ if the sandbox lies behind a
  // symlink.
  std::string prefix = "keldar-fspserve: serving " + fs::canonical(root_).string() + " on 127.0.0.1:";
  // rfind from position 0 tests for a prefix; the port number follows directly behind it.
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  int port = std::stoi(line.substr(prefix.size()));
  ASSERT_GT(port, 0);
  Client cl(static_cast<uint16_t>(port));
  auto names = Names(Decode(cl.Listing("", 768), 768));
  EXPECT_EQ(names.front(), ".");
  EXPECT_NE(std::find(names.begin(), names.end(), "small.txt"), names.end());

  ASSERT_EQ(write(c.in, "silent\n", 7), 7);
  // The echoed line shows that the command has been taken, so the request below cannot overtake
  // it.
  EXPECT_EQ(ReadLine(c.out), "keldar-fspserve: silent");
  Req q{fspserve::CC_GET_FILE, "small.txt"};
  // Carries the right key, so the missing reply is due to the silence and not to the key rule.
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
  kill(c.pid, SIGTERM);
  EXPECT_EQ(Wait(c), 0);
}

TEST_F(ServerTest, ExecutableHostileCorner) {
  Child c = Spawn({"--no-control", "--hostile", "--key-hold", "0", root_.string()});
  std::string line = ReadLine(c.out);
  // The port stands behind the last colon, so this works without knowing the rest of the line.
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

TEST_F(ServerTest, ExecutableWithoutControlKeepsServingAndHonoursLoss) {
  Child c = Spawn({"--no-control", "--loss-replies", "1", "--seed", "7", root_.string()});
  std::string line = ReadLine(c.out);
  auto colon = line.rfind(':');
  ASSERT_NE(colon, std::string::npos) << line;
  close(c.in);  // nothing to read, and end of input does not stop it
  // Wait closes this descriptor again. Its number may by then belong to the client's socket, and
  // -1 keeps that one from being closed.
  c.in = -1;
  Client cl(static_cast<uint16_t>(std::stoi(line.substr(colon + 1))));
  EXPECT_FALSE(cl.Receive(0ms));
  cl.SendRaw(Build({fspserve::CC_GET_DIR, ""}));
  EXPECT_FALSE(cl.Receive(200ms)) << "every reply lost";
  // The other signal that should end the program in order; the serving test above uses SIGTERM.
  kill(c.pid, SIGINT);
  EXPECT_EQ(Wait(c), 0);
}

}  // namespace
