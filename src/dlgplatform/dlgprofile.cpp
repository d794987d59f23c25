// The private profile reader: "[section]" lines and "key=value" lines, read
// only. Lines are trimmed of blanks; a line starting with ';' is a comment;
// nothing after the value is treated as a comment (a ';' inside a value
// belongs to it); a value in matching quotes loses them. Names match
// regardless of case; the first section or key of a name wins.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dlgplatform.h"

namespace {

// More than any host list needs; a larger file is read up to here.
constexpr std::size_t kMaxRead = 1 << 20;

struct Entry {
    std::string key;
    std::string value;
};
struct Section {
    std::string name;
    std::vector<Entry> entries;
};

std::string& FolderText() {
    static std::string f;
    return f;
}

std::string& ProgramFolderName() {
    static std::string name;
    return name;
}

std::string ResolveFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : ".") + "/.config";
    }
    return ProgramFolderName().empty() ? base : base + "/" + ProgramFolderName();
}

std::string ResolveFile(const char* fileName) {
    if (!fileName || !*fileName) return {};
    if (std::strchr(fileName, '/')) return fileName;
    std::string folder = ResolveFolder();
    std::string exact = folder + "/" + fileName;
    struct stat st {};
    if (::stat(exact.c_str(), &st) == 0) return exact;
    // The name as the program spells it need not match the file's case.
    DIR* d = ::opendir(folder.c_str());
    if (!d) return exact;
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (lstrcmpi(e->d_name, fileName) == 0) {
            found = folder + "/" + e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found.empty() ? exact : found;
}

std::string ReadFile(const std::string& path) {
    std::string data;
    if (path.empty()) return data;
    // Non-blocking open, so that a FIFO in the file's place cannot hang us.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return data;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return data;
    }
    char buf[16384];
    while (data.size() < kMaxRead) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, kMaxRead - data.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

std::string_view Trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<Section> Parse(const std::string& data) {
    std::vector<Section> sections;
    Section* current = nullptr;
    std::size_t pos = 0;
    while (pos < data.size()) {
        // A NUL ends a line as a line feed does, so that no name carries one.
        std::size_t end = data.find_first_of(std::string_view("\n\0", 2), pos);
        if (end == std::string::npos) end = data.size();
        std::string_view line = Trim(std::string_view(data).substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            std::size_t close = line.find(']');
            if (close == std::string_view::npos) {
                current = nullptr;  // a broken header: its lines belong nowhere
                continue;
            }
            sections.push_back(Section{std::string(Trim(line.substr(1, close - 1))), {}});
            current = &sections.back();
            continue;
        }
        if (!current) continue;
        std::size_t eq = line.find('=');
        std::string_view key = Trim(eq == std::string_view::npos ? line : line.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? std::string_view() : Trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (key.empty()) continue;
        current->entries.push_back(Entry{std::string(key), std::string(value)});
    }
    return sections;
}

const Section* FindSection(const std::vector<Section>& v, const char* name) {
    for (const Section& s : v)
        if (lstrcmpi(s.name.c_str(), name) == 0) return &s;
    return nullptr;
}

const Entry* FindKey(const Section* s, const char* key) {
    if (!s) return nullptr;
    for (const Entry& e : s->entries)
        if (lstrcmpi(e.key.c_str(), key) == 0) return &e;
    return nullptr;
}

// Names each ended by a NUL, and one more NUL; only whole names that fit.
int WriteList(const std::vector<const std::string*>& names, char* buf, int cap) {
    if (!buf || cap <= 0) return 0;
    if (cap == 1) {
        buf[0] = '\0';
        return 0;
    }
    std::size_t room = static_cast<std::size_t>(cap) - 1;  // the last NUL is kept free
    std::size_t at = 0;
    for (const std::string* n : names) {
        if (n->empty()) continue;
        if (at + n->size() + 1 > room) break;
        std::memcpy(buf + at, n->data(), n->size());
        at += n->size();
        buf[at++] = '\0';
    }
    buf[at] = '\0';
    if (at == 0 && cap >= 2) buf[1] = '\0';
    return static_cast<int>(at);
}

}  // namespace

void DlgSetProfileFolderName(const char* szName) { ProgramFolderName() = szName ? szName : ""; }

const char* DlgProfileFolder() {
    FolderText() = ResolveFolder();
    return FolderText().c_str();
}

int GetPrivateProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszDefault, LPSTR lpszReturnBuffer,
                            int cbReturnBuffer, LPCSTR lpszFilename) {
    if (!lpszReturnBuffer || cbReturnBuffer <= 0) return 0;
    std::vector<Section> v = Parse(ReadFile(ResolveFile(lpszFilename)));
    if (!lpszSection) {
        std::vector<const std::string*> names;
        for (const Section& s : v) names.push_back(&s.name);
        return WriteList(names, lpszReturnBuffer, cbReturnBuffer);
    }
    const Section* s = FindSection(v, lpszSection);
    if (!lpszEntry) {
        std::vector<const std::string*> names;
        if (s)
            for (const Entry& e : s->entries) names.push_back(&e.key);
        return WriteList(names, lpszReturnBuffer, cbReturnBuffer);
    }
    const Entry* e = FindKey(s, lpszEntry);
    const char* value = e ? e->value.c_str() : (lpszDefault ? lpszDefault : "");
    return static_cast<int>(BoundedCopy(lpszReturnBuffer, static_cast<std::size_t>(cbReturnBuffer), value));
}

UINT GetPrivateProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nDefault, LPCSTR lpszFilename) {
    if (!lpszSection || !lpszEntry) return static_cast<UINT>(nDefault);
    std::vector<Section> v = Parse(ReadFile(ResolveFile(lpszFilename)));
    const Entry* e = FindKey(FindSection(v, lpszSection), lpszEntry);
    if (!e) return static_cast<UINT>(nDefault);
    const char* p = e->value.c_str();
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
    return negative ? 0u - value : value;
}
