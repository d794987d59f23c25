// Files: the answer to a request, a listing block or a file block, read from a
// scripted file or from the served folder through the kept-open file.
#include "server_impl.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fspserve {

// Runs with nothing kept as well: the check skips close, and the fresh KeptFile marks the slot as
// empty, so a second call closes nothing twice.
void Server::Impl::DropKept() {
    if (kept.fd >= 0) close(kept.fd);
    kept = KeptFile{};
}

// Gives the kept descriptor only for the very same request text; -1 sends Answer through Resolve
// again. The descriptor still belongs to `kept`, so the caller must not close it.
int Server::Impl::CachedFile(const std::string& request) {
    if (kept.fd < 0 || request != kept.request) return -1;
    struct stat st;
    // Asked for each block: a file replaced by a rename has another inode and is dropped here,
    // while one edited in place goes on being served with its new bytes.
    if (stat(kept.real.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == kept.dev && st.st_ino == kept.ino)
        return kept.fd;
    DropKept();
    return -1;
}

// The earlier file is dropped only after the new one is open and examined, so a failure here
// leaves `kept` as it was.
int Server::Impl::KeepFile(const std::string& request, const std::string& real) {
    int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    DropKept();
    kept = KeptFile{request, real, fd, st.st_dev, st.st_ino};
    return fd;
}

// Fills `data` with the answer to a request; returns the reply command.
uint8_t Server::Impl::Answer(const Request& r, std::string& data) {
    auto err = [&](const std::string& text) {
        data = text;
        data += '\0';
        return CC_ERR;
    };
    // A request with no preferred size, or with 0, gets the default.
    const size_t preferred = r.preferred && *r.preferred ? *r.preferred : kDefaultPreferred;
    switch (r.cmd) {
        case CC_GET_DIR: {
            const size_t bs = std::min(opt.listingBlockSize ? opt.listingBlockSize : preferred, opt.maxBlock);
            Resolved d = Resolve(r.path);
            std::vector<std::string> laidOut;
            // Points at whichever blocks apply, so scripted and stored listings are searched
            // without being copied.
            const std::vector<std::string>* blocks = &laidOut;
            if (d.kind == Kind::EndlessDir) {
                data = endlessDirs[d.canon];
                return CC_GET_DIR;
            }
            // Counted at position 0 only, so a listing fetched in several blocks counts once, but
            // a repeated first request counts again.
            if (r.pos == 0) ++listingsOf[d.canon];
            if (d.kind == Kind::RawDir) {
                blocks = &raw[d.canon];
            } else if (d.kind == Kind::VirtualDir) {
                // The layout stays in the VDir and is reused while the block size, the number of
                // links and the packing are unchanged.
                VDir& v = vdirs[d.canon];
                // Sizes that change from listing to listing are laid out every time.
                if (v.blocksFor != bs || v.blocksLinks != links.size() || v.blocksPacked != opt.packedListings ||
                    !listedSizes.empty()) {
                    v.blocks = LayOutListing(EntriesOf(d), bs, opt.packedListings);
                    v.blocksFor = bs;
                    v.blocksLinks = links.size();
                    v.blocksPacked = opt.packedListings;
                }
                blocks = &v.blocks;
            } else if (d.kind == Kind::RealDir) {
                laidOut = LayOutListing(EntriesOf(d), bs, opt.packedListings);
            } else {
                return err(ErrText(d.kind, true));
            }
            // The block holding pos, from pos on: a misaligned position gets the rest
            // of its block, so the next request is aligned again.
            uint64_t start = 0;
            // With blocks of 1024 and 300 bytes, position 1100 falls in the second and gets its
            // last 224 bytes; position 1324 matches none and gets an empty reply.
            for (const std::string& b : *blocks) {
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
            if (n == 0) n = std::min(preferred, opt.maxBlock);
            int fd = CachedFile(r.path);
            if (fd < 0) {
                Resolved f = Resolve(r.path);
                if (f.kind == Kind::EndlessFile) {
                    data = EndlessFileBytes(r.pos, n);
                    return CC_GET_FILE;
                }
                if (f.kind == Kind::VirtualFile) {
                    const std::string& c = vfiles[f.canon];
                    // At or past the end `data` stays empty, which is a normal reply and not an
                    // error.
                    if (r.pos < c.size()) data = c.substr(r.pos, n);
                    return CC_GET_FILE;
                }
                if (f.kind != Kind::RealFile) return err(ErrText(f.kind, false));
                fd = KeepFile(r.path, f.real);
                if (fd < 0) return err("Permission denied");
            }
            data.resize(n);
            // pread carries its own offset, so repeated or out-of-order positions need no seek.
            ssize_t got = pread(fd, data.data(), n, static_cast<off_t>(r.pos));
            if (got < 0) return err("Read error");
            data.resize(static_cast<size_t>(got));
            return CC_GET_FILE;
        }
        case CC_BYE:
            if (opt.byeError) return err("Goodbye refused");
            return CC_BYE;
        default: return err("Unknown command");
    }
}

}  // namespace fspserve
