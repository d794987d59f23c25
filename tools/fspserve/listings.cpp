// Listings: records laid out in blocks, and the directories behind a path,
// scripted or read from the served folder.
#include "server_impl.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <dirent.h>
#include <sys/stat.h>

namespace fspserve {

namespace {

// Turns client paths into what they stand for, and directory entries into the bytes of a listing.
// A path goes through Canonical, then Resolve follows scripted links and picks a kind, with
// scripted content before the real folder. EntriesOf collects the entries of a resolved directory,
// EncodeRecord and LayOutListing make blocks of them, and ErrText words a refusal. Resolve refuses
// ".." and real paths that leave the root, so EntriesOf works from its result and not from the
// client's string.
void AppendBE32(std::string& s, uint32_t v) {
    uint8_t b[4];
    PutBE32(b, v);
    s.append(reinterpret_cast<const char*>(b), 4);
}

std::string Parent(const std::string& canon) {
    size_t k = canon.rfind('/');
    return k == 0 ? "/" : canon.substr(0, k);
}
std::string BaseName(const std::string& canon) { return canon.substr(canon.rfind('/') + 1); }

// Listing fields have 32 bits. Values out of range stick to the nearer end and do not wrap: a file
// of 5 GiB is listed as 4294967295, a time before 1970 as 0.
uint32_t Clamp32(long long v) {
    if (v < 0) return 0;
    if (v > 0xFFFFFFFFLL) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

}  // namespace

// Client paths in one canonical form: "/" for the root, "/a/b" otherwise. Empty
// and "." components vanish; ".." is reported so that callers can refuse it.
std::string Canonical(const std::string& path, bool* hasDotDot) {
    std::string out;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string comp = path.substr(i, j - i);
        if (comp == "..") {
            // The ".." is dropped without removing the component before it: "a/../b" gives "/a/b"
            // with the flag set. The flag is not cleared here, so callers start it at false.
            if (hasDotDot) *hasDotDot = true;
        } else if (!comp.empty() && comp != ".") {
            out += '/';
            out += comp;
        }
        i = j + 1;
    }
    return out.empty() ? "/" : out;
}

// The time comes before the size, the reverse of Entry's order. The name "f" takes 4 + 4 + 1 + 1 +
// 1 = 11 bytes, and one byte of padding makes 12.
std::string EncodeRecord(const Entry& e) {
    std::string r;
    AppendBE32(r, e.time);
    AppendBE32(r, e.size);
    r += static_cast<char>(e.type);
    r += e.name;
    r += '\0';
    r.append((4 - r.size() % 4) % 4, '\0');
    return r;
}

std::vector<std::string> LayOutListing(const std::vector<Entry>& entries, size_t blockSize, bool packed) {
    std::vector<std::string> blocks;
    std::string cur;
    auto place = [&](const std::string& rec) {
        // With blocks of 1024, 1000 bytes used and a record of 36, 24 fill bytes close the block,
        // or it stays 1000 long when packed. An empty block is not closed, as that would put a
        // block of mere fill before an overlong record.
        if (!cur.empty() && cur.size() + rec.size() > blockSize) {
            if (!packed) cur.append(blockSize - cur.size(), static_cast<char>(RDTYPE_SKIP));
            blocks.push_back(std::move(cur));
            cur.clear();
        }
        cur += rec;
        // Needs a blockSize above 0, or this loop would not end.
        while (cur.size() > blockSize) {  // only a record longer than a block gets here
            blocks.push_back(cur.substr(0, blockSize));
            cur.erase(0, blockSize);
        }
    };
    for (const Entry& e : entries) place(EncodeRecord(e));
    // The end record takes 12 bytes and may need a block of its own. An empty directory still
    // gives one block.
    place(EncodeRecord(Entry{"", 0, 0, RDTYPE_END}));
    blocks.push_back(std::move(cur));
    return blocks;
}

Server::Impl::Resolved Server::Impl::Resolve(const std::string& path) {
    Resolved res;
    bool dotdot = false;
    std::string canon = Canonical(path, &dotdot);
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
            // The lookup uses the path as already rewritten by earlier links. A component costs
            // one lookup and a target is not looked up again, so links in a circle cannot hang the
            // loop.
            auto l = links.find(cand);
            cur = l != links.end() ? l->second : cand;
            i = j + 1;
        }
    }
    res.canon = cur;
    if (raw.count(cur))
        res.kind = Kind::RawDir;
    else if (endlessDirs.count(cur))
        res.kind = Kind::EndlessDir;
    else if (endlessFiles.count(cur))
        res.kind = Kind::EndlessFile;
    else if (vdirs.count(cur))
        res.kind = Kind::VirtualDir;
    else if (vfiles.count(cur))
        res.kind = Kind::VirtualFile;
    // Scripted content hides a real file at the same path. Without a real root the search ends
    // here as Missing.
    if (res.kind != Kind::Missing || rootReal.empty()) return res;

    // Resolve one component at a time, so that a symlink leading out is refused even
    // when what lies behind it does not exist.
    std::string real = rootReal;
    for (size_t i = 1; i < cur.size();) {
        size_t j = cur.find('/', i);
        if (j == std::string::npos) j = cur.size();
        std::string next = (real == "/" ? "" : real) + "/" + cur.substr(i, j - i);
        char buf[PATH_MAX];
        if (!realpath(next.c_str(), buf)) {
            res.kind = (errno == ENOENT || errno == ENOTDIR) ? Kind::Missing : Kind::Unreadable;
            return res;
        }
        real = buf;
        // The added slash keeps "/srv/data2" from counting as inside "/srv/data". A root of "/" is
        // a case of its own, since the prefix would become "//".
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
    res.kind = S_ISDIR(st.st_mode) ? Kind::RealDir : S_ISREG(st.st_mode) ? Kind::RealFile : Kind::Other;
    return res;
}

Entry Server::Impl::DirEntryFromStat(const std::string& name, const std::string& real) {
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
std::vector<Entry> Server::Impl::EntriesOf(const Resolved& d) {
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
                if (stat((d.real + "/" + name).c_str(), &st) != 0) continue;  // dangling link
                uint8_t type;
                if (S_ISDIR(st.st_mode))
                    type = RDTYPE_DIR;
                else if (S_ISREG(st.st_mode))
                    type = RDTYPE_FILE;
                else
                    continue;
                rest.push_back({name, Clamp32(st.st_size), Clamp32(st.st_mtime), type});
            }
            closedir(dir);
        }
    }
    // Links show up as directories in the listing of their parent, but an entry already there
    // under the same name wins.
    for (const auto& [from, to] : links) {
        if (from == "/" || Parent(from) != d.canon) continue;
        std::string name = BaseName(from);
        bool present = std::any_of(rest.begin(), rest.end(), [&](const Entry& e) { return e.name == name; });
        if (!present) rest.push_back({name, 512, 0, RDTYPE_DIR});
    }
    // Done after the links are added, so that they are sorted too. Scripted listings keep their
    // order.
    if (d.kind == Kind::RealDir)
        std::sort(rest.begin(), rest.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (Entry& e : rest) {
        auto l = listedSizes.find((d.canon == "/" ? "" : d.canon) + "/" + e.name);
        // The scripted size replaces a file's own while this directory's count in listingsOf has
        // not passed the stored limit.
        if (l != listedSizes.end() && e.type == RDTYPE_FILE && listingsOf[d.canon] <= l->second.second)
            e.size = l->second.first;
    }
    dots.insert(dots.end(), rest.begin(), rest.end());
    return dots;
}

// An empty text means the kind is the wanted one: a directory if wantDir is set, else a file.
std::string Server::Impl::ErrText(Kind k, bool wantDir) {
    switch (k) {
        case Kind::Missing: return "No such file or directory";
        case Kind::Escape: return "Path leaves the served folder";
        case Kind::Unreadable: return "Permission denied";
        case Kind::Other: return "Not a regular file or directory";
        case Kind::RawDir:
        case Kind::EndlessDir:
        case Kind::VirtualDir:
        case Kind::RealDir: return wantDir ? "" : "Is a directory";
        case Kind::VirtualFile:
        case Kind::EndlessFile:
        case Kind::RealFile: return wantDir ? "Not a directory" : "";
    }
    return "Error";
}

}  // namespace fspserve
