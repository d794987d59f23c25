/*
 * Answers FSP requests over UDP from a served folder and from scripted content, and can spoil its
 * replies on demand. Start checks the options, binds two sockets and starts one thread in
 * Impl::Run, which sends delayed replies that are due, waits in poll and hands each datagram from
 * the serving socket to Handle. Handle checks the datagram, lets rules drop it, checks the
 * client's key, has Answer produce the data and sends the reply, altered if another rule fires.
 * The public methods share content, rules, options and counters with that thread under one mutex.
 * Stop wakes the thread through a pipe and joins it before closing the descriptors.
 */
#include "fspserve.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fspserve {

using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kMaxRawBlock = 60000;  // stays below the largest UDP payload

uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t GetBE32(const uint8_t* p) {
  // Widened before shifting: a byte promoted to int and shifted by 24 would reach the sign bit
  // from 0x80 on.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
void AppendBE32(std::string& s, uint32_t v) {
  uint8_t b[4];
  PutBE32(b, v);
  s.append(reinterpret_cast<const char*>(b), 4);
}

// Sums a finished reply; any later change to its bytes needs another call, or the sum no longer
// fits. Replies start the sum at 0, while Handle starts that of a request at the datagram's
// length. Needs at least two bytes.
void Reseal(std::vector<uint8_t>& d) {
  d[1] = 0;
  d[1] = Checksum(d.data(), d.size(), 0);
}

// Client paths in one canonical form: "/" for the root, "/a/b" otherwise. Empty
// and "." components vanish; ".." is reported so that callers can refuse it.
std::string Canonical(const std::string& path, bool* hasDotDot = nullptr) {
  std::string out;
  size_t i = 0;
  // The bound includes path.size(), so an empty path or a trailing slash yields one last empty
  // component, which is dropped. "a//b/./c/" becomes "/a/b/c".
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string comp = path.substr(i, j - i);
    // The component is left out, not applied: "a/../b" gives "/a/b" with the flag set, so a caller
    // that passes no flag cannot tell.
    if (comp == "..") {
      if (hasDotDot) *hasDotDot = true;
    } else if (!comp.empty() && comp != ".") {
      out += '/';
      out += comp;
    }
    i = j + 1;
  }
  return out.empty() ? "/" : out;
}

// Expects a canonical path: "/a/b" gives "/a", and both "/a" and "/" give "/".
std::string Parent(const std::string& canon) {
  size_t k = canon.rfind('/');
  return k == 0 ? "/" : canon.substr(0, k);
}
std::string BaseName(const std::string& canon) { return canon.substr(canon.rfind('/') + 1); }

// Sizes and times are 32 bits wide in a listing: a file of 5 GiB shows as 0xFFFFFFFF and a time
// before 1970 as 0.
uint32_t Clamp32(long long v) {
  if (v < 0) return 0;
  if (v > 0xFFFFFFFFLL) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

}  // namespace

// For the bytes 55 AA FF C0 and start 0, AA is the sum byte and is left out: 0x55 + 0xFF + 0xC0 =
// 0x214, and adding the high part 2 gives 0x216, so the result is 0x16.
uint8_t Checksum(const uint8_t* data, size_t size, uint32_t start) {
  // A 32-bit accumulator folds to the same 8 bits as a 16-bit one, wrapping
  // or not: the carries it keeps are multiples of 256 on both sides of the
  // fold. The sum byte counts as 0: it is added with the rest and taken off
  // again, which keeps the loop plain enough for the compiler to vectorise.
  uint32_t acc = start;
  for (size_t i = 0; i < size; ++i) acc += data[i];
  if (size > 1) acc -= data[1];
  return static_cast<uint8_t>(acc + (acc >> 8));
}

// Layout: time (4 bytes), size (4), type (1), the name, a NUL, then zeros up to a multiple of 4.
// The name "a.txt" makes 9 + 5 + 1 = 15 bytes, padded to 16.
std::string EncodeRecord(const Entry& e) {
  std::string r;
  AppendBE32(r, e.time);
  AppendBE32(r, e.size);
  r += static_cast<char>(e.type);
  r += e.name;
  r += '\0';
  // The outer % 4 turns a padding of 4 into 0 when the record is already aligned.
  r.append((4 - r.size() % 4) % 4, '\0');
  return r;
}

// Packs records into blocks of exactly blockSize bytes, except that the last one may be shorter. A
// record that does not fit starts the next block: with 1000 of 1024 bytes used, a 36-byte record
// leaves 24 bytes filled with RDTYPE_SKIP.
std::vector<std::string> LayOutListing(const std::vector<Entry>& entries, size_t blockSize) {
  std::vector<std::string> blocks;
  std::string cur;
  auto place = [&](const std::string& rec) {
    // Without the check for an empty block, a record longer than blockSize would be preceded by a
    // block of nothing but filler.
    if (!cur.empty() && cur.size() + rec.size() > blockSize) {
      cur.append(blockSize - cur.size(), static_cast<char>(RDTYPE_SKIP));
      blocks.push_back(std::move(cur));
      // A moved-from string has no specified contents, so it is emptied before reuse.
      cur.clear();
    }
    cur += rec;
    while (cur.size() > blockSize) {  // only a record longer than a block gets here
      blocks.push_back(cur.substr(0, blockSize));
      cur.erase(0, blockSize);
    }
  };
  for (const Entry& e : entries) place(EncodeRecord(e));
  // The end record goes through the same placing, so it may open a block of its own, and an empty
  // listing still gives one block of 12 bytes.
  place(EncodeRecord(Entry{"", 0, 0, RDTYPE_END}));
  blocks.push_back(std::move(cur));
  return blocks;
}

// There is no default case, so a compiler that checks switches over enums can report an Outcome
// added without a name here.
const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::Answered: return "answered";
    case Outcome::BadDatagram: return "bad datagram";
    case Outcome::BadChecksum: return "bad checksum";
    case Outcome::KeyIgnored: return "key ignored";
    case Outcome::DroppedByRule: return "dropped by rule";
    case Outcome::Silent: return "silent";
  }
  return "?";
}

const char* ActionName(Action a) {
  switch (a) {
    case Action::DropRequest: return "drop request";
    case Action::Silence: return "silence";
    case Action::DropReply: return "drop reply";
    case Action::Duplicate: return "duplicate";
    case Action::Delay: return "delay";
    case Action::Reorder: return "reorder";
    case Action::CorruptChecksum: return "corrupt checksum";
    case Action::WrongSequence: return "wrong sequence";
    case Action::ShortDatagram: return "short datagram";
    case Action::LenBeyondData: return "len beyond data";
    case Action::Oversize: return "oversize";
    case Action::OtherPort: return "other port";
    case Action::Error: return "error";
  }
  return "?";
}

// ---- Implementation ------------------------------------------------------------

struct Server::Impl {
  // What is remembered of one client address and port. `key` is the key of the last reply built
  // for it, which the next request has to carry while the session is open.
  struct Session {
    bool open = false;
    uint8_t key[2] = {0, 0};
    Clock::time_point lastReply;
    std::optional<std::vector<uint8_t>> held;  // a reordered reply
  };
  // A reply put off by Action::Delay until Run finds it due. `fd` is borrowed from the server's
  // sockets and is not closed through this record.
  struct Pending {
    Clock::time_point due;
    int fd;
    sockaddr_in to;
    std::vector<uint8_t> bytes;
  };
  struct VDir {
    std::vector<Entry> entries;
    bool withDots;
  };
  // Missing doubles as "not decided yet" inside Resolve. The Raw and Virtual kinds come from
  // scripts, the Real kinds from the served folder.
  enum class Kind { Missing, Escape, Unreadable, RawDir, VirtualDir, VirtualFile, RealDir, RealFile, Other };
  struct Resolved {
    Kind kind = Kind::Missing;
    std::string canon;  // after links
    std::string real;   // for Real*
  };

  Options opt;
  // The served folder with its symlinks resolved, set by Start. Empty means that only scripted
  // content is served.
  std::string rootReal;
  // Requests are served on `sock`; `other` exists so that a reply can come from a port the client
  // did not ask.
  int sock = -1, other = -1;
  int wake[2] = {-1, -1};
  std::thread thread;
  bool running = false;

  // Guards what the thread and the public methods share, including the options above that can
  // change while the server runs.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool stopping = false;
  // Both the rate rolls and the new keys draw from this generator, so with one seed the same
  // requests in the same order get the same draws.
  std::mt19937_64 rng;
  std::map<uint64_t, Session> sessions;
  std::vector<Pending> pending;
  std::map<std::string, std::vector<std::string>> raw;
  std::map<std::string, VDir> vdirs;
  std::map<std::string, std::string> vfiles;
  std::map<std::string, std::string> links;
  // Order matters: rules are tried from the front, and the first that fires in its group decides.
  std::vector<Rule> rules;
  bool silent = false;
  // Answered requests left before the server falls silent; unset when no countdown runs.
  std::optional<uint64_t> silenceAfter;
  std::vector<Request> log;
  uint64_t requestCount = 0;
  uint64_t replyCount = 0;

  explicit Impl(Options o) : opt(std::move(o)), rng(opt.seed) {}

  // -- rules

  bool Fires(Rule& rule, const Request& r) {
    // A copy would not do here: `skip` and `times` are counted down in the rule itself. With skip
    // 2 and times 1, the first two matching requests pass, the third fires and later ones pass
    // again. A negative `times` has no limit.
    Match& m = rule.match;
    if (m.cmd >= 0 && m.cmd != r.cmd) return false;
    if (m.pos && *m.pos != r.pos) return false;
    if (m.path && *m.path != r.path) return false;
    if (m.index && *m.index != r.index) return false;
    if (m.times == 0) return false;
    if (m.rate < 1.0) {
      // The top 53 bits, scaled by 2^-53, fill a double exactly and give a value from 0 up to but
      // not including 1, so a rate of 0 never fires. Rules with rate 1 or more draw nothing and
      // leave the sequence alone.
      double roll = static_cast<double>(rng() >> 11) * 0x1.0p-53;
      if (!(roll < m.rate)) return false;
    }
    if (m.skip > 0) {
      --m.skip;
      return false;
    }
    if (m.times > 0) --m.times;
    return true;
  }

  // Splits the rules in two groups: these act before a request is answered and leave the session
  // untouched, the others act on a reply already built.
  static bool IsRequestAction(Action a) { return a == Action::DropRequest || a == Action::Silence; }

  // -- content

  Resolved Resolve(const std::string& path) {
    // The path is made canonical, then its links are followed, then scripted content is tried
    // before the served folder. A scripted path therefore hides a real file of the same name.
    Resolved res;
    bool dotdot = false;
    std::string canon = Canonical(path, &dotdot);
    // Refused outright, even where "a/../b" would stay inside the folder.
    if (dotdot) {
      res.kind = Kind::Escape;
      return res;
    }
    // Follow links component by component, so a link may stand anywhere in a path.
    std::string cur = "/";
    if (canon != "/") {
      size_t i = 1;
      while (i <= canon.size()) {
        size_t j = canon.find('/', i);
        if (j == std::string::npos) j = canon.size();
        std::string cand = (cur == "/" ? "" : cur) + "/" + canon.substr(i, j - i);
        // Each component is looked up once and the target is not looked up again, so a link to its
        // own parent cannot loop here. With "/loop/loop" linked to "/loop", the path
        // "/loop/loop/loop" steps through "/loop", "/loop" and "/loop".
        auto l = links.find(cand);
        cur = l != links.end() ? l->second : cand;
        i = j + 1;
      }
    }
    res.canon = cur;
    if (raw.count(cur)) res.kind = Kind::RawDir;
    else if (vdirs.count(cur)) res.kind = Kind::VirtualDir;
    else if (vfiles.count(cur)) res.kind = Kind::VirtualFile;
    if (res.kind != Kind::Missing || rootReal.empty()) return res;

    // Resolve one component at a time, so that a symlink leading out is refused even
    // when what lies behind it does not exist.
    std::string real = rootReal;
    // Does not run for "/", which leaves `real` at the served folder itself.
    for (size_t i = 1; i < cur.size();) {
      size_t j = cur.find('/', i);
      if (j == std::string::npos) j = cur.size();
      std::string next = (real == "/" ? "" : real) + "/" + cur.substr(i, j - i);
      char buf[PATH_MAX];
      if (!realpath(next.c_str(), buf)) {
        // A missing name or a file used as a folder counts as not found; other failures, such as a
        // folder that may not be searched, count as unreadable.
        res.kind = (errno == ENOENT || errno == ENOTDIR) ? Kind::Missing : Kind::Unreadable;
        return res;
      }
      real = buf;
      // The slash after the root is part of the comparison: with the root "/srv/pub",
      // "/srv/public" must not pass as inside.
      bool inside = rootReal == "/" || real == rootReal || real.compare(0, rootReal.size() + 1, rootReal + "/") == 0;
      if (!inside) {
        res.kind = Kind::Escape;
        return res;
      }
      i = j + 1;
    }
    struct stat st;
    if (stat(real.c_str(), &st) != 0) {
      res.kind = Kind::Unreadable;
      return res;
    }
    res.real = real;
    // Pipes, sockets and devices become Other, so neither command opens them.
    res.kind = S_ISDIR(st.st_mode) ? Kind::RealDir : S_ISREG(st.st_mode) ? Kind::RealFile : Kind::Other;
    return res;
  }

  // If stat fails, the entry keeps the size 512 and time 0, so "." and ".." still appear.
  static Entry DirEntryFromStat(const std::string& name, const std::string& real) {
    struct stat st;
    Entry e{name, 512, 0, RDTYPE_DIR};
    if (stat(real.c_str(), &st) == 0) {
      e.size = Clamp32(st.st_size);
      e.time = Clamp32(st.st_mtime);
    }
    return e;
  }

  // Listing entries of a resolved directory: "." and ".." first, then the names
  // in byte order (the filesystem's own order is not stable).
  std::vector<Entry> EntriesOf(const Resolved& d) {
    // Kept apart so that sorting cannot put a name before the dots: "!x" sorts ahead of "." in
    // byte order.
    std::vector<Entry> dots, rest;
    if (d.kind == Kind::VirtualDir) {
      const VDir& v = vdirs[d.canon];
      if (v.withDots) dots = {{".", 512, 0, RDTYPE_DIR}, {"..", 512, 0, RDTYPE_DIR}};
      rest = v.entries;
    } else {
      dots.push_back(DirEntryFromStat(".", d.real));
      // The root's parent is not shown: ".." of the root is the root itself.
      std::string up = d.real == rootReal ? rootReal : d.real.substr(0, d.real.rfind('/'));
      dots.push_back(DirEntryFromStat("..", up));
      if (DIR* dir = opendir(d.real.c_str())) {
        while (dirent* de = readdir(dir)) {
          std::string name = de->d_name;
          if (name == "." || name == "..") continue;
          struct stat st;
          // stat follows symlinks, so a link is listed with the type, size and time of what it
          // leads to.
          if (stat((d.real + "/" + name).c_str(), &st) != 0) continue;  // dangling link
          uint8_t type;
          if (S_ISDIR(st.st_mode)) type = RDTYPE_DIR;
          else if (S_ISREG(st.st_mode)) type = RDTYPE_FILE;
          else continue;
          rest.push_back({name, Clamp32(st.st_size), Clamp32(st.st_mtime), type});
        }
        closedir(dir);
      }
    }
    // A link shows up as a folder in the listing of its parent. One at "/" has no parent listing
    // to appear in and is passed over.
    for (const auto& [from, to] : links) {
      if (from == "/" || Parent(from) != d.canon) continue;
      std::string name = BaseName(from);
      // A name already in the directory wins, so no name is added twice on account of a link.
      bool present = std::any_of(rest.begin(), rest.end(), [&](const Entry& e) { return e.name == name; });
      if (!present) rest.push_back({name, 512, 0, RDTYPE_DIR});
    }
    // Scripted entries keep the order they were given in, with the added links after them.
    if (d.kind == Kind::RealDir)
      std::sort(rest.begin(), rest.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    dots.insert(dots.end(), rest.begin(), rest.end());
    return dots;
  }

  // The same kind can be right for one command and wrong for the other, hence `wantDir`. The empty
  // texts stand for combinations that Answer serves, so it does not ask for them.
  static std::string ErrText(Kind k, bool wantDir) {
    switch (k) {
      case Kind::Missing: return "No such file or directory";
      case Kind::Escape: return "Path leaves the served folder";
      case Kind::Unreadable: return "Permission denied";
      case Kind::Other: return "Not a regular file or directory";
      case Kind::RawDir:
      case Kind::VirtualDir:
      case Kind::RealDir: return wantDir ? "" : "Is a directory";
      case Kind::VirtualFile:
      case Kind::RealFile: return wantDir ? "Not a directory" : "";
    }
    return "Error";
  }

  // The real file that the last file request named, kept open: a transfer
  // names the same file for every block, and resolving its path anew (a link
  // lookup per component, then open and close) cost more than the rest of
  // the reply. It serves only while its path still leads to the same file
  // (device and inode, so a component swapped for a link is resolved and
  // checked again); changing the scripts drops it.
  struct KeptFile {
    // The text as the client sent it, not the canonical path: "a" and "/a" name the same file but
    // do not share the kept descriptor.
    std::string request;
    std::string real;
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  KeptFile kept;

  void DropKept() {
    // The new KeptFile has fd -1, which is how the other methods recognise that nothing is kept.
    if (kept.fd >= 0) close(kept.fd);
    kept = KeptFile{};
  }

  int CachedFile(const std::string& request) {
    if (kept.fd < 0 || request != kept.request) return -1;
    struct stat st;
    // The name is checked again for every block. A file swapped by a rename fails the inode
    // comparison, and Answer then resolves the request afresh.
    if (stat(kept.real.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == kept.dev && st.st_ino == kept.ino)
      return kept.fd;
    DropKept();
    return -1;
  }

  int KeepFile(const std::string& request, const std::string& real) {
    int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // fstat reads the identity from the open descriptor, so the device and inode stored are those
    // of the file being served, whatever the path names by now.
    if (fstat(fd, &st) != 0) {
      close(fd);
      return -1;
    }
    // Only now is the old file given up; the failures above leave it in place.
    DropKept();
    kept = KeptFile{request, real, fd, st.st_dev, st.st_ino};
    return fd;
  }

  // Fills `data` with the answer to a request; returns the reply command.
  uint8_t Answer(const Request& r, std::string& data) {
    // Error texts travel with a closing NUL. Returning the code lets a case end with `return
    // err(...)`.
    auto err = [&](const std::string& text) {
      data = text;
      data += '\0';
      return CC_ERR;
    };
    switch (r.cmd) {
      case CC_GET_DIR: {
        Resolved d = Resolve(r.path);
        std::vector<std::string> blocks;
        // Scripted raw blocks are used as they are; listingBlockSize does not apply to them.
        if (d.kind == Kind::RawDir) blocks = raw[d.canon];
        else if (d.kind == Kind::VirtualDir || d.kind == Kind::RealDir)
          blocks = LayOutListing(EntriesOf(d), opt.listingBlockSize);
        else return err(ErrText(d.kind, true));
        // The block holding pos, from pos on: a misaligned position gets the rest
        // of its block, so the next request is aligned again.
        uint64_t start = 0;
        // With blocks of 1024 and 300 bytes, position 1000 gets the last 24 bytes of the first,
        // position 1024 the whole second, and position 1324 an empty reply.
        for (const std::string& b : blocks) {
          if (r.pos >= start && r.pos < start + b.size()) {
            data = b.substr(r.pos - start);
            break;
          }
          start += b.size();
        }
        return CC_GET_DIR;
      }
      case CC_GET_FILE: {
        size_t n = opt.fileBlockOverride;
        // An override replaces the client's wish. Otherwise a missing or zero wish means the
        // default, and larger wishes are cut to kMaxData.
        if (n == 0) n = std::min<size_t>(r.preferred && *r.preferred ? *r.preferred : kDefaultPreferred, kMaxData);
        int fd = CachedFile(r.path);
        if (fd < 0) {
          Resolved f = Resolve(r.path);
          if (f.kind == Kind::VirtualFile) {
            const std::string& c = vfiles[f.canon];
            // Reading at or past the end leaves `data` empty and is not an error; a real file
            // behaves alike, since pread returns 0 there.
            if (r.pos < c.size()) data = c.substr(r.pos, n);
            return CC_GET_FILE;
          }
          if (f.kind != Kind::RealFile) return err(ErrText(f.kind, false));
          fd = KeepFile(r.path, f.real);
          if (fd < 0) return err("Permission denied");
        }
        data.resize(n);
        ssize_t got = pread(fd, data.data(), n, static_cast<off_t>(r.pos));
        if (got < 0) return err("Read error");
        // Shrinks to what was read: for a file of 2500 bytes and blocks of 1024, position 2048
        // yields 452 bytes.
        data.resize(static_cast<size_t>(got));
        return CC_GET_FILE;
      }
      case CC_BYE:
        if (opt.byeError) return err("Goodbye refused");
        return CC_BYE;
      default:
        return err("Unknown command");
    }
  }

  // Key and sequence are copied as raw bytes, so the client gets its sequence back just as it sent
  // it. The length field has 16 bits, which bounds `data`, and the sum comes last because it
  // covers the rest.
  static std::vector<uint8_t> BuildReply(uint8_t cmd, const uint8_t key[2], const uint8_t seq[2], uint32_t pos,
                                         const std::string& data) {
    std::vector<uint8_t> d(kHeaderSize + data.size());
    d[0] = cmd;
    d[2] = key[0];
    d[3] = key[1];
    d[4] = seq[0];
    d[5] = seq[1];
    PutBE16(&d[6], static_cast<uint16_t>(data.size()));
    PutBE32(&d[8], pos);
    std::memcpy(d.data() + kHeaderSize, data.data(), data.size());
    Reseal(d);
    return d;
  }

  // -- sending

  void SendRaw(int fd, const sockaddr_in& to, const std::vector<uint8_t>& d) {
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // Counts datagrams handed to sendto, whatever its result, so a duplicated reply counts twice
    // and a dropped one not at all.
    ++replyCount;
  }

  void Send(Session& s, int fd, const sockaddr_in& to, const std::vector<uint8_t>& d) {
    SendRaw(fd, to, d);
    // A reply held back by Action::Reorder leaves right after the newer one, which is what swaps
    // the two.
    if (s.held) {
      SendRaw(sock, to, *s.held);
      s.held.reset();
    }
  }

  void ApplyReplyFault(const Rule& rule, Session& s, const sockaddr_in& to, const std::vector<uint8_t>& good,
                       const Request& r, const uint8_t key[2], const uint8_t seq[2]) {
    // Faults work on a copy, since `good` may still be sent below. Cases that return do their own
    // sending or none; cases that break share the send at the end.
    std::vector<uint8_t> bad = good;
    switch (rule.action) {
      case Action::DropReply:
        return;
      case Action::Duplicate:
        Send(s, sock, to, good);
        SendRaw(sock, to, good);
        return;
      case Action::Delay:
        // No wake-up is needed: this runs on the thread of Run, which works out its timeout again
        // before the next poll.
        pending.push_back({Clock::now() + rule.delay, sock, to, good});
        return;
      case Action::Reorder:
        // A reply already held goes out first, as the slot has room for one and would otherwise be
        // overwritten.
        if (s.held) SendRaw(sock, to, *s.held);
        s.held = good;
        return;
      case Action::CorruptChecksum:
        // Not resealed, so the sum is off by one and nothing else differs.
        bad[1] = static_cast<uint8_t>(bad[1] + 1);
        break;
      case Action::WrongSequence:
        bad[4] ^= 0x04;
        // Resealed so that the sequence is the only thing wrong; a client that checked just the
        // sum would accept the reply.
        Reseal(bad);
        break;
      case Action::ShortDatagram:
        // Cut to less than a header whatever `param` asks for.
        bad.resize(std::min<size_t>(rule.param ? rule.param : 8, kHeaderSize - 1));
        break;
      case Action::LenBeyondData:
        // The length field claims more bytes than follow, by one if `param` is 0.
        PutBE16(&bad[6], static_cast<uint16_t>(GetBE16(&bad[6]) + (rule.param ? rule.param : 1)));
        Reseal(bad);
        break;
      case Action::Oversize: {
        // At least one byte more than kMaxData and at most kMaxRawBlock. A `param` of 0 therefore
        // gives 1025 bytes, the real data followed by 'X'.
        size_t n = std::max<size_t>(rule.param, kMaxData + 1);
        n = std::min(n, kMaxRawBlock);
        bad.resize(kHeaderSize + n, 'X');
        PutBE16(&bad[6], static_cast<uint16_t>(n));
        Reseal(bad);
        break;
      }
      case Action::OtherPort:
        break;
      case Action::Error:
        bad = BuildReply(CC_ERR, key, seq, r.pos, (rule.text.empty() ? std::string("injected error") : rule.text) + '\0');
        break;
      case Action::DropRequest:
      // Handle filters these two out with IsRequestAction before it calls this method.
      case Action::Silence:
        break;
    }
    Send(s, rule.action == Action::OtherPort ? other : sock, to, bad);
    // The intact reply follows at once, so a client that discards the bad one gets its answer
    // without asking again.
    if (rule.thenReply) Send(s, sock, to, good);
  }

  // -- one datagram

  void Handle(const uint8_t* d, size_t n, const sockaddr_in& from) {
    // Held until the request is finished, sends included, so the public methods see a request
    // either not at all or complete.
    std::lock_guard lock(mu);
    Request r;
    // Numbers start at 0 and count malformed datagrams as well.
    r.index = requestCount++;
    r.length = n;
    r.clientPort = ntohs(from.sin_port);
    // Every way out of Handle passes through here. The request is copied into the log at this
    // point, so its fields must be set before.
    auto finish = [&](Outcome o) {
      r.outcome = o;
      if (opt.keepLog) log.push_back(r);
      cv.notify_all();
    };
    if (n < kHeaderSize) return finish(Outcome::BadDatagram);
    r.cmd = d[0];
    r.key = static_cast<uint16_t>(d[2] | d[3] << 8);
    r.seq = static_cast<uint16_t>(d[4] | d[5] << 8);
    uint16_t len = GetBE16(d + 6);
    r.pos = GetBE32(d + 8);
    // The path is read before the length is judged, so that the log shows it even for a bad
    // datagram; the smaller of the claimed and the received length keeps the read inside the
    // buffer.
    size_t have = std::min<size_t>(len, n - kHeaderSize);
    const char* data = reinterpret_cast<const char*>(d + kHeaderSize);
    r.path.assign(data, strnlen(data, have));
    if (kHeaderSize + len > n) return finish(Outcome::BadDatagram);
    // Two bytes after the data carry the client's preferred block size. With fewer than two it
    // stays unset.
    if (n - kHeaderSize - len >= 2) r.preferred = GetBE16(d + kHeaderSize + len);
    if (Checksum(d, n, static_cast<uint32_t>(n)) != d[1]) return finish(Outcome::BadChecksum);
    // Tested before the rules, so requests that meet silence use up no `skip` or `times`.
    if (silent) return finish(Outcome::Silent);
    for (Rule& rule : rules) {
      if (IsRequestAction(rule.action) && Fires(rule, r)) {
        if (rule.action == Action::Silence) silent = true;
        return finish(Outcome::DroppedByRule);
      }
    }

    // The 32-bit address shifted by 16 leaves room for the port. Both stay in network byte order,
    // since the number serves only as an identity.
    uint64_t id = uint64_t{from.sin_addr.s_addr} << 16 | from.sin_port;
    Session& s = sessions[id];
    auto now = Clock::now();
    // A new client, or one that has said CC_BYE, may come with any key. A wrong key in an open
    // session is ignored until keyHold has passed since the last reply: with 3000 ms it is refused
    // at 2999 ms and accepted at 3000 ms.
    bool keyOk = !s.open || (d[2] == s.key[0] && d[3] == s.key[1]);
    if (!keyOk && now - s.lastReply < opt.keyHold) return finish(Outcome::KeyIgnored);

    std::string out;
    uint8_t cmd = Answer(r, out);
    uint8_t key[2];
    do {
      uint16_t k = static_cast<uint16_t>(rng());
      key[0] = static_cast<uint8_t>(k);
      key[1] = static_cast<uint8_t>(k >> 8);
    } while (key[0] == s.key[0] && key[1] == s.key[1]);  // a new key every time
    const uint8_t seq[2] = {d[4], d[5]};
    std::vector<uint8_t> good = BuildReply(cmd, key, seq, r.pos, out);
    // Stored before any fault is applied, so a reply that is then dropped has already changed the
    // key. A client that repeats its request with the old key is ignored until the hold ends.
    s.key[0] = key[0];
    s.key[1] = key[1];
    // CC_BYE ends the session even when byeError makes the answer an error.
    s.open = r.cmd != CC_BYE;
    s.lastReply = now;
    r.replyCmd = cmd;
    r.replyLen = static_cast<uint16_t>(out.size());

    Rule* fault = nullptr;
    for (Rule& rule : rules) {
      // The search stops at the first rule that fires, so later rules keep their counts for this
      // request.
      if (!IsRequestAction(rule.action) && Fires(rule, r)) {
        fault = &rule;
        break;
      }
    }
    if (fault) {
      r.fault = fault->action;
      ApplyReplyFault(*fault, s, from, good, r, key, seq);
    } else {
      Send(s, sock, from, good);
    }
    // Counts answered requests, also those whose reply a fault dropped. From 1, this reply still
    // goes out and the next request meets silence.
    if (silenceAfter && --*silenceAfter == 0) {
      silent = true;
      silenceAfter.reset();
    }
    finish(Outcome::Answered);
  }

  // -- thread

  void Run() {
    // Larger than the largest UDP payload, so recvfrom does not cut a datagram short.
    std::vector<uint8_t> buf(65536);
    for (;;) {
      // Without delayed replies poll waits with no limit, until a datagram or Wake ends it.
      int timeout = -1;
      {
        // The lock covers only the look at `pending`. Held across poll, it would block the public
        // methods for as long as the server is idle.
        std::lock_guard lock(mu);
        if (stopping) return;
        auto now = Clock::now();
        for (auto it = pending.begin(); it != pending.end();) {
          if (it->due <= now) {
            SendRaw(it->fd, it->to, it->bytes);
            it = pending.erase(it);
          } else {
            ++it;
          }
        }
        for (const Pending& p : pending) {
          // Rounded up, since poll takes whole milliseconds: 2.3 ms rounded down to 2 would wake
          // the thread too early. The cap of 60000 only causes an extra pass that computes the
          // rest anew.
          auto ms = std::chrono::ceil<std::chrono::milliseconds>(p.due - now).count();
          int t = static_cast<int>(std::clamp<long long>(ms, 1, 60000));
          timeout = timeout < 0 ? t : std::min(timeout, t);
        }
      }
      pollfd fds[3] = {{sock, POLLIN, 0}, {other, POLLIN, 0}, {wake[0], POLLIN, 0}};
      int rc = poll(fds, 3, timeout);
      if (rc < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[2].revents) {
        char c[64];
        // The read end does not block, so this stops once the pipe is empty. A byte left behind
        // would make poll return at once on every pass.
        while (read(wake[0], c, sizeof c) > 0) {
        }
      }
      if (fds[1].revents) {  // nothing is served there; keep its queue empty
        while (recv(other, buf.data(), buf.size(), MSG_DONTWAIT) >= 0) {
        }
      }
      if (fds[0].revents) {
        for (;;) {
          sockaddr_in from{};
          socklen_t fl = sizeof from;
          ssize_t got = recvfrom(sock, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
          if (got < 0) break;
          Handle(buf.data(), static_cast<size_t>(got), from);
        }
      }
    }
  }

  void Wake() {
    char c = 1;
    // The result may be ignored: the write fails on a full pipe, but then the bytes already in it
    // wake the thread.
    [[maybe_unused]] ssize_t w = write(wake[1], &c, 1);
  }

  void CloseAll() {
    DropKept();
    // Descriptors not yet opened are -1 and are passed over, so this also cleans up after a Start
    // that got only some of them.
    for (int* fd : {&sock, &other, &wake[0], &wake[1]}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }
};

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// The thread must be joined before impl_ goes, because it uses the Impl, and destroying a
// std::thread that is still joinable ends the program.
Server::~Server() { Stop(); }

bool Server::Start(std::string* error) {
  Impl& m = *impl_;
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    m.CloseAll();
    return false;
  };
  if (m.running) return fail("already started");
  if (m.opt.listingBlockSize < 16 || m.opt.listingBlockSize > kMaxData)
    return fail("listing block size must be 16 to 1024");
  if (m.opt.fileBlockOverride > kMaxData) return fail("file block size must be at most 1024");
  if (!m.opt.root.empty()) {
    char buf[PATH_MAX];
    struct stat st;
    if (!realpath(m.opt.root.c_str(), buf) || stat(buf, &st) != 0 || !S_ISDIR(st.st_mode))
      return fail("cannot serve '" + m.opt.root + "': not a readable folder");
    // Resolve compares resolved paths against this prefix, so the root has to be stored in
    // resolved form too.
    m.rootReal = buf;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (inet_pton(AF_INET, m.opt.bindAddress.c_str(), &addr.sin_addr) != 1)
    return fail("bad bind address '" + m.opt.bindAddress + "'");
  auto bindOne = [&](uint16_t port, int& fd, uint16_t& bound) {
    // Stored in `fd` right away, so that on a later failure `fail` finds the socket and closes it.
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a = addr;
    a.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    socklen_t l = sizeof a;
    // With port 0 the system picks a free port; this reads back which one.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l) != 0) return false;
    bound = ntohs(a.sin_port);
    return true;
  };
  if (!bindOne(m.opt.port, m.sock, port_))
    return fail("cannot bind " + m.opt.bindAddress + ":" + std::to_string(m.opt.port) + ": " + strerror(errno));
  if (!bindOne(0, m.other, otherPort_)) return fail(std::string("cannot bind the second socket: ") + strerror(errno));
  if (pipe2(m.wake, O_NONBLOCK | O_CLOEXEC) != 0) return fail(std::string("pipe: ") + strerror(errno));
  m.stopping = false;
  // Written without the lock, as the thread does not exist yet and its creation makes these writes
  // visible to it.
  m.running = true;
  m.thread = std::thread([&m] { m.Run(); });
  return true;
}

void Server::Stop() {
  Impl& m = *impl_;
  if (!m.running) return;
  {
    // The lock must be released before the join, or Run could not take it to see `stopping` and
    // both would wait for ever.
    std::lock_guard lock(m.mu);
    m.stopping = true;
  }
  m.Wake();
  m.thread.join();
  m.running = false;
  // Closed only after the join, because until then the thread may still be polling these
  // descriptors.
  m.CloseAll();
}

// Blocks are kept byte for byte, malformed records included; only their length is cut, so that
// each fits in one datagram.
void Server::SetRawListing(const std::string& path, std::vector<std::string> blocks) {
  for (std::string& b : blocks)
    if (b.size() > kMaxRawBlock) b.resize(kMaxRawBlock);
  std::lock_guard lock(impl_->mu);
  impl_->raw[Canonical(path)] = std::move(blocks);
  // CachedFile is asked before Resolve, so without this a kept real file would go on being served
  // at a path that a script has just taken over.
  impl_->DropKept();
}

void Server::SetVirtualDir(const std::string& path, std::vector<Entry> entries, bool withDots) {
  std::lock_guard lock(impl_->mu);
  impl_->vdirs[Canonical(path)] = Impl::VDir{std::move(entries), withDots};
  impl_->DropKept();
}

void Server::SetVirtualFile(const std::string& path, std::string contents) {
  std::lock_guard lock(impl_->mu);
  impl_->vfiles[Canonical(path)] = std::move(contents);
  impl_->DropKept();
}

void Server::SetLink(const std::string& path, const std::string& target) {
  std::lock_guard lock(impl_->mu);
  impl_->links[Canonical(path)] = Canonical(target);
  impl_->DropKept();
}

// Removes scripted content only; rules, silence and sessions stay as they are.
void Server::ClearScripts() {
  std::lock_guard lock(impl_->mu);
  impl_->raw.clear();
  impl_->vdirs.clear();
  impl_->vfiles.clear();
  impl_->links.clear();
  impl_->DropKept();
}

void Server::AddRule(Rule rule) {
  std::lock_guard lock(impl_->mu);
  impl_->rules.push_back(std::move(rule));
}

void Server::ClearRules() {
  std::lock_guard lock(impl_->mu);
  impl_->rules.clear();
}

// Also cancels a running countdown, so switching silence off is not undone by an earlier
// SilenceAfterReplies.
void Server::SetSilent(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->silent = on;
  impl_->silenceAfter.reset();
}

void Server::SilenceAfterReplies(uint64_t n) {
  std::lock_guard lock(impl_->mu);
  // Zero needs its own branch: Handle decrements before it compares, so an unsigned 0 would wrap
  // round and the silence would not come.
  if (n == 0) {
    impl_->silent = true;
    impl_->silenceAfter.reset();
  } else {
    impl_->silenceAfter = n;
  }
}

bool Server::IsSilent() const {
  std::lock_guard lock(impl_->mu);
  return impl_->silent;
}

void Server::SetKeyHold(std::chrono::milliseconds hold) {
  std::lock_guard lock(impl_->mu);
  impl_->opt.keyHold = hold;
}

void Server::SetListingBlockSize(size_t size) {
  std::lock_guard lock(impl_->mu);
  // Out-of-range sizes are clamped here, whereas Start refuses them: 5000 becomes 1024.
  impl_->opt.listingBlockSize = std::clamp<size_t>(size, 16, kMaxData);
}

// A size of 0 goes back to the size that each client prefers.
void Server::SetFileBlockOverride(size_t size) {
  std::lock_guard lock(impl_->mu);
  impl_->opt.fileBlockOverride = std::min(size, kMaxData);
}

void Server::SetByeError(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->opt.byeError = on;
}

// Returns a copy, so the caller can walk through it while the thread adds more.
std::vector<Request> Server::Log() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

uint64_t Server::RequestCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requestCount;
}

uint64_t Server::ReplyCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->replyCount;
}

// requestCount goes on, so the next entry keeps its running index and does not start at 0 again.
void Server::ClearLog() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

// `n` is the total since the server object was made, not since this call. The wait releases the
// mutex so that Handle can run; the result is false if the time runs out first.
bool Server::WaitForRequests(uint64_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requestCount >= n; });
}

// Depends on the name alone, so a test can work out the expected bytes itself. The padding to 2000
// bytes makes a transfer in blocks of 1024 take more than one.
std::string HostileFileContent(const std::string& name) {
  std::string c = "content of " + name + "\n";
  while (c.size() < 2000) c += static_cast<char>('a' + c.size() % 26);
  return c;
}

// Scripts a tree below `at` for testing how a client copes with bad input: awkward names, a
// damaged listing, files whose replies are spoiled and a folder that contains itself. It adds to
// the scripts and rules already present.
void ScriptHostile(Server& server, const std::string& at) {
  const std::string base = Canonical(at);
  // Empty for the root, so that joining with "/" does not produce "//".
  const std::string dir = base == "/" ? "" : base;
  const std::vector<std::string> names = {
      "/etc/evil.sh",
      "../../escape.txt",
      "..",
      "ctl\x01\x07\x1b[31mred",
      "tab\tand\nnewline",
      "not-utf8-\xff\xfe\xc3",
      std::string(107, 'L'),
      std::string(119, 'M'),
      std::string(200, 'N'),
      "a\\b:c*d?e\"f<g>h|i",
  };
  std::vector<Entry> entries;
  for (const std::string& n : names) {
    std::string content = HostileFileContent(n);
    entries.push_back({n, static_cast<uint32_t>(content.size()), 1700000000u, RDTYPE_FILE});
    bool dotdot = false;
    // Names with a ".." component are listed all the same; asking for one gets the error for a
    // path that leaves the folder.
    Canonical(n, &dotdot);
    if (!dotdot) server.SetVirtualFile(dir + "/" + n, content);  // ".." is never served
  }
  entries.push_back({"broken", 0, 0, RDTYPE_DIR});
  entries.push_back({"malformed", 0, 0, RDTYPE_DIR});
  entries.push_back({"sub/dir", 0, 0, RDTYPE_DIR});
  server.SetVirtualDir(base, entries);
  // The name listed as "sub/dir" holds a slash, so it resolves as two components although "sub"
  // itself is not scripted.
  server.SetVirtualDir(dir + "/sub/dir", {{"inner.txt", 5, 0, RDTYPE_FILE}});
  server.SetVirtualFile(dir + "/sub/dir/inner.txt", "inner");

  std::string b0;
  b0 += EncodeRecord({"ok-before", 1, 2, RDTYPE_FILE});
  // The unknown types stand between two ordinary files, so a reader has to step over them by their
  // length to find "ok-after".
  b0 += EncodeRecord({"unknown-7", 3, 4, 0x07});
  b0 += EncodeRecord({"unknown-ff", 5, 6, 0xFF});
  b0 += EncodeRecord({"ok-after", 7, 8, RDTYPE_FILE});
  while (b0.size() < 740) b0 += EncodeRecord({"f", 0, 0, 0x07});  // 12 bytes each
  std::string runOver = EncodeRecord({"runs-over-the-block-end", 9, 10, RDTYPE_FILE});  // 36 bytes
  // The four records above take 20 bytes each and the filler brings b0 to 740, so 28 bytes remain:
  // 9 of fixed fields and the first 19 of the 23 characters of the name.
  b0 += runOver.substr(0, 768 - b0.size());  // cut by the block's end, name without NUL
  std::string b1 = EncodeRecord({"next-block", 11, 12, RDTYPE_DIR});
  std::string noNul = EncodeRecord({"no-nul-at-end", 13, 14, RDTYPE_FILE});
  // Cuts off the NUL and the padding; 9 bytes of fixed fields and 13 of name remain, which ends b1
  // at 20 + 22 = 42 bytes.
  noNul.resize(9 + 13);  // the name runs to the end of the block
  b1 += noNul;
  server.SetRawListing(dir + "/broken", {b0, b1});

  const std::pair<const char*, Action> bad[] = {
      {"badsum", Action::CorruptChecksum}, {"wrongseq", Action::WrongSequence},
      {"short", Action::ShortDatagram},    {"lenbeyond", Action::LenBeyondData},
      {"oversize", Action::Oversize},      {"otherport", Action::OtherPort},
  };
  std::vector<Entry> mal;
  for (const auto& [name, action] : bad) {
    std::string content = HostileFileContent(name);
    mal.push_back({name, static_cast<uint32_t>(content.size()), 0, RDTYPE_FILE});
    std::string path = dir + "/malformed/" + name;
    server.SetVirtualFile(path, content);
    Rule r;
    // Rules compare with the path text as received, so "/malformed/short" has to be given as
    // "malformed/short".
    r.match.path = path.substr(1);  // as a client sends it
    r.action = action;
    r.thenReply = true;
    server.AddRule(r);
  }
  server.SetVirtualDir(dir + "/malformed", mal);
  server.SetVirtualDir(dir + "/loop", {});
  // The folder has no entries of its own; EntriesOf adds "loop" because of this link, so every
  // level down lists "loop" again.
  server.SetLink(dir + "/loop/loop", dir + "/loop");
}

}  // namespace fspserve
