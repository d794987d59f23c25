// The ready-made hostile corner.
#include "server_impl.h"

namespace fspserve {

std::string HostileFileContent(const std::string& name) {
    std::string c = "content of " + name + "\n";
    while (c.size() < 2000) c += static_cast<char>('a' + c.size() % 26);
    return c;
}

void ScriptHostile(Server& server, const std::string& at) {
    const std::string base = Canonical(at);
    const std::string dir = base == "/" ? "" : base;
    const std::vector<std::string> names = {
        "/etc/evil.sh",           "../../escape.txt",    "..",
        "ctl\x01\x07\x1b[31mred", "tab\tand\nnewline",   "not-utf8-\xff\xfe\xc3",
        std::string(107, 'L'),    std::string(119, 'M'), std::string(200, 'N'),
        "a\\b:c*d?e\"f<g>h|i",
    };
    std::vector<Entry> entries;
    for (const std::string& n : names) {
        std::string content = HostileFileContent(n);
        entries.push_back({n, static_cast<uint32_t>(content.size()), 1700000000u, RDTYPE_FILE});
        bool dotdot = false;
        Canonical(n, &dotdot);
        if (!dotdot) server.SetVirtualFile(dir + "/" + n, content);  // ".." is never served
    }
    entries.push_back({"broken", 0, 0, RDTYPE_DIR});
    entries.push_back({"malformed", 0, 0, RDTYPE_DIR});
    entries.push_back({"sub/dir", 0, 0, RDTYPE_DIR});
    server.SetVirtualDir(base, entries);
    server.SetVirtualDir(dir + "/sub/dir", {{"inner.txt", 5, 0, RDTYPE_FILE}});
    server.SetVirtualFile(dir + "/sub/dir/inner.txt", "inner");

    std::string b0;
    b0 += EncodeRecord({"ok-before", 1, 2, RDTYPE_FILE});
    b0 += EncodeRecord({"unknown-7", 3, 4, 0x07});
    b0 += EncodeRecord({"unknown-ff", 5, 6, 0xFF});
    b0 += EncodeRecord({"ok-after", 7, 8, RDTYPE_FILE});
    while (b0.size() < 740) b0 += EncodeRecord({"f", 0, 0, 0x07});                        // 12 bytes each
    std::string runOver = EncodeRecord({"runs-over-the-block-end", 9, 10, RDTYPE_FILE});  // 36 bytes
    b0 += runOver.substr(0, 768 - b0.size());  // cut by the block's end, name without NUL
    std::string b1 = EncodeRecord({"next-block", 11, 12, RDTYPE_DIR});
    std::string noNul = EncodeRecord({"no-nul-at-end", 13, 14, RDTYPE_FILE});
    noNul.resize(9 + 13);  // the name runs to the end of the block
    b1 += noNul;
    server.SetRawListing(dir + "/broken", {b0, b1});

    const std::pair<const char*, Action> bad[] = {
        {"badsum", Action::CorruptChecksum},  {"wrongseq", Action::WrongSequence}, {"short", Action::ShortDatagram},
        {"lenbeyond", Action::LenBeyondData}, {"oversize", Action::Oversize},      {"otherport", Action::OtherPort},
    };
    std::vector<Entry> mal;
    for (const auto& [name, action] : bad) {
        std::string content = HostileFileContent(name);
        mal.push_back({name, static_cast<uint32_t>(content.size()), 0, RDTYPE_FILE});
        std::string path = dir + "/malformed/" + name;
        server.SetVirtualFile(path, content);
        Rule r;
        r.match.path = path.substr(1);  // as a client sends it
        r.action = action;
        r.thenReply = true;
        server.AddRule(r);
    }
    server.SetVirtualDir(dir + "/malformed", mal);
    server.SetVirtualDir(dir + "/loop", {});
    server.SetLink(dir + "/loop/loop", dir + "/loop");
}

}  // namespace fspserve
