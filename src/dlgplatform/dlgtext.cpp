// Splitting and joining file names without ever writing past a part's buffer.
#include <cstring>
#include <string>

#include "dlgplatform.h"

namespace {

// Copies n bytes of src into dst (cap bytes); false when it had to cut.
bool Put(char* dst, std::size_t cap, const char* src, std::size_t n) {
    // A null dst is a part the caller does not want and counts as complete whatever n is. A real
    // buffer with cap 0 is complete only when there was nothing to copy.
    if (!dst || cap == 0) return n == 0 || dst == nullptr;
    // One byte is kept for the terminator: with cap 4, three bytes fit whole, while four are cut
    // to three and give false.
    std::size_t take = n < cap ? n : cap - 1;
    std::memcpy(dst, src, take);
    dst[take] = '\0';
    return take == n;
}

}  // namespace

// "/a.b/c.tar.gz" splits into dir "/a.b/", fname "c.tar" and ext ".gz"; the drive comes back
// empty.
BOOL _splitpath_s(const char* path, char* drive, std::size_t driveNumberOfElements, char* dir,
                  std::size_t dirNumberOfElements, char* fname, std::size_t nameNumberOfElements, char* ext,
                  std::size_t extNumberOfElements) {
    if (!path) path = "";
    const std::size_t len = std::strlen(path);
    const char* slash = std::strrchr(path, '/');
    const std::size_t nameAt = slash ? static_cast<std::size_t>(slash - path) + 1 : 0;
    // Searching from the name on keeps a dot in a folder's name from starting the extension.
    const char* dot = std::strrchr(path + nameAt, '.');
    const std::size_t extAt = dot ? static_cast<std::size_t>(dot - path) : len;
    bool whole = true;
    // &= does not short-circuit, so the later parts are still filled after an earlier one was cut.
    whole &= Put(drive, driveNumberOfElements, "", 0);
    whole &= Put(dir, dirNumberOfElements, path, nameAt);
    whole &= Put(fname, nameNumberOfElements, path + nameAt, extAt - nameAt);
    whole &= Put(ext, extNumberOfElements, path + extAt, len - extAt);
    return whole ? TRUE : FALSE;
}

BOOL _makepath_s(char* path, std::size_t sizeInCharacters, const char* drive, const char* dir, const char* fname,
                 const char* ext) {
    if (!path || sizeInCharacters == 0) return FALSE;
    std::string out;
    if (drive && *drive) {
        out += drive;
        if (out.back() != ':') out += ':';
    }
    if (dir && *dir) {
        out += dir;
        if (out.back() != '/') out += '/';
    }
    if (fname) out += fname;
    if (ext && *ext) {
        if (*ext != '.') out += '.';
        out += ext;
    }
    // When the result is too long, path holds its terminated beginning and the return is FALSE.
    return Put(path, sizeInCharacters, out.data(), out.size()) ? TRUE : FALSE;
}
