// The ready-made hostile corner.
#include "server_impl.h"

namespace fspserve {

// Scripts a server with virtual files, listings, links and reply rules that strain a client's
// handling of paths, terminal output and the protocol. ScriptHostile fills one directory and hands
// its "unending" part to ScriptUnending, which can also be called by itself. Both turn the given
// path into a prefix and register listings, contents and rules under it. File contents come from
// the function below, which pads a first line holding the name with letters up to 2000 bytes, so a
// file's bytes depend on its name alone.
std::string HostileFileContent(const std::string& name) {
    std::string c = "content of " + name + "\n";
    while (c.size() < 2000) c += static_cast<char>('a' + c.size() % 26);
    return c;
}

void ScriptHostile(Server& server, const std::string& at) {
    const std::string base = Canonical(at);
    // Empty for the root, so that dir + "/x" gives "/x" and not "//x".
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
        // The entry joins the listing before the check for "..", so "../../escape.txt" and ".."
        // are listed with a size of 2000 although no file is set for them.
        entries.push_back({n, static_cast<uint32_t>(content.size()), 1700000000u, RDTYPE_FILE});
        bool dotdot = false;
        Canonical(n, &dotdot);
        if (!dotdot) server.SetVirtualFile(dir + "/" + n, content);  // ".." is never served
    }
    entries.push_back({"unending", 0, 0, RDTYPE_DIR});
    entries.push_back({"broken", 0, 0, RDTYPE_DIR});
    entries.push_back({"malformed", 0, 0, RDTYPE_DIR});
    entries.push_back({"sub/dir", 0, 0, RDTYPE_DIR});
    entries.push_back({kHostileEscapes, 0, 0, RDTYPE_DIR});
    server.SetVirtualDir(base, entries);
    server.SetVirtualDir(dir + "/sub/dir", {{"inner.txt", 5, 0, RDTYPE_FILE}});
    server.SetVirtualFile(dir + "/sub/dir/inner.txt", "inner");

    // b0 starts with four records of 20 bytes. 55 fillers of 12 bytes bring it from 80 to 740,
    // which leaves 28 of the 768 bytes for a record of 36: its 9 bytes of header and the 19
    // characters "runs-over-the-block".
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
    // Drops the NUL and the padding byte: 24 bytes become 22, and b1 ends at 42 bytes.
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
        // ApplyReplyFault sends the spoiled reply first and the good one after it, so a client
        // that skips the first can still finish.
        r.thenReply = true;
        server.AddRule(r);
    }
    server.SetVirtualDir(dir + "/malformed", mal);
    server.SetVirtualDir(dir + "/loop", {});
    // Any depth of loop/loop/loop ends at the same directory, since Resolve replaces the path by
    // the link's target at each step.
    server.SetLink(dir + "/loop/loop", dir + "/loop");
    ScriptUnending(server, dir + "/unending");

    // Texts that would drive a terminal, forge a debug line, or turn round
    // or break what shows them: in a directory's name, in file names, and
    // as the error every request for "refused" gets.
    const std::string esc = dir + "/" + kHostileEscapes;
    std::vector<Entry> shown = {{"refused", 2000, 1700000000u, RDTYPE_FILE},
                                {kHostileUnnamable, 1, 1700000000u, RDTYPE_FILE}};
    for (const char* name : kHostileShownNames) {
        const std::string content = HostileFileContent(name);
        shown.push_back({name, static_cast<uint32_t>(content.size()), 1700000000u, RDTYPE_FILE});
        server.SetVirtualFile(esc + "/" + name, content);
    }
    server.SetVirtualDir(esc, shown);
    server.SetVirtualFile(esc + "/refused", HostileFileContent("refused"));
    Rule refuse;
    refuse.match.cmd = CC_GET_FILE;
    refuse.match.path = (esc + "/refused").substr(1);
    refuse.action = Action::Error;
    refuse.text = kHostileEscapes;
    server.AddRule(refuse);
}

void ScriptUnending(Server& server, const std::string& at) {
    const std::string dir = Canonical(at) == "/" ? "" : Canonical(at);
    std::vector<Entry> entries = {
        {"growing", kGrowingListed, 1700000000u, RDTYPE_FILE},
        {"refused-later", 2000, 1700000000u, RDTYPE_FILE},
        // Its path is this directory's own.
        {"", 0, 0, RDTYPE_DIR},
        {"dotfiles", 0, 0, RDTYPE_DIR},
    };
    server.SetEndlessFile(dir + "/growing");
    server.SetVirtualFile(dir + "/refused-later", HostileFileContent("refused-later"));
    Rule refuse;
    refuse.match.cmd = CC_GET_FILE;
    refuse.match.path = (dir + "/refused-later").substr(1);
    // Fires compares positions for equality. A client reading in blocks of 768 gets the first
    // block and then the error, while one reading 1024 at a time asks for 0 and 1024 and does not
    // meet this rule.
    refuse.match.pos = 768;
    refuse.action = Action::Error;
    refuse.text = "refused at the second block";
    // The error reply carries position 0 in place of the 768 that was asked for.
    refuse.errorPos = 0;
    server.AddRule(refuse);

    for (const auto& [name, fill] : {std::pair{"fill-00", RDTYPE_END}, {"fill-2a", RDTYPE_SKIP}, {"fill-07", 0x07}}) {
        entries.push_back({name, 0, 0, RDTYPE_DIR});
        server.SetEndlessListing(dir + "/" + name, std::string(768, static_cast<char>(fill)));
    }
    // Canonical drops only components that are exactly "." or "..", so these names remain ordinary
    // files with paths of their own.
    for (const char* name : {"..bashrc", "....", "*.txt"}) {
        const std::string content = HostileFileContent(name);
        entries.push_back({name, static_cast<uint32_t>(content.size()), 1700000000u, RDTYPE_FILE});
        server.SetVirtualFile(dir + "/" + name, content);
    }
    server.SetVirtualDir(dir.empty() ? "/" : dir, entries);

    // "." and ".." as files only, without the directories.
    server.SetVirtualDir(dir + "/dotfiles",
                         {{"..", 1, 0, RDTYPE_FILE}, {".", 1, 0, RDTYPE_FILE}, {"sub", 0, 0, RDTYPE_DIR}}, false);
    server.SetVirtualDir(dir + "/dotfiles/sub", {{"in-sub", 5, 0, RDTYPE_FILE}});
    server.SetVirtualFile(dir + "/dotfiles/sub/in-sub", "in-sb");
}

}  // namespace fspserve
