// The host dialog against host lists of the user's own: what it offers, what
// it fills in, and what OK, Cancel and Close leave in szHost, nHostPort and
// szHostName. Everything goes through the real widgets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "debug_capture.h"
#include "dlgqt.h"
#include "files.h"
#include "hostdlg_driver.h"
#include "ui_env.h"
#include "userstate.h"

namespace fs = std::filesystem;
using namespace hostdlg;

namespace {

constexpr int kStaysOpen = -1;

struct Step {
    enum Kind { Choose, Type, Press, Close } kind;
    int id = 0;
    std::string text;
};
Step ChooseS(std::string name) { return {Step::Choose, 0, std::move(name)}; }
Step TypeS(int id, std::string text) { return {Step::Type, id, std::move(text)}; }
Step PressS(int id) { return {Step::Press, id, {}}; }
Step CloseS() { return {Step::Close, 0, {}}; }

void RunSteps(HWND d, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        switch (s.kind) {
            case Step::Choose: ASSERT_TRUE(ChooseSite(d, s.text)) << "site " << s.text; break;
            case Step::Type: TypeText(d, s.id, s.text); break;
            case Step::Press: Click(d, s.id); break;
            case Step::Close: CloseFromFrame(d); break;
        }
        dlgtest::Pump(d);
    }
}

const std::string kSitesIni =
    "[Host List]\n"
    "beta\n"
    "Alpha\n"
    "NoIP\n"
    "PortZero\n"
    "NoPort\n"
    "Padded\n"
    "\n"
    "[beta]\n"
    "HostIP=beta.example\n"
    "Port=2001\n"
    "[Alpha]\n"
    "HostIP=alpha.example\n"
    "Port=2000\n"
    "[NoIP]\n"
    "Port=2002\n"
    "[PortZero]\n"
    "HostIP=zero.example\n"
    "Port=0\n"
    "[NoPort]\n"
    "HostIP=noport.example\n"
    "[Padded]\n"
    "HostIP=padded.example\n"
    "Port=0080\n";

const std::string kLong70(70, 'L');  // a site name longer than szHostName holds
const std::string kCut59 = kLong70.substr(0, 59);
const std::string kLongIP = std::string(100, 'h') + ".example";

struct HostCase {
    std::string name;
    std::string ini;
    std::vector<Step> steps;
    int result;  // or kStaysOpen: the dialog is still open after the steps (then cancelled)
    std::string host;
    uint16_t port;
    std::string siteName;
    std::string presetName = {};
};

std::string Show(const HostCase& c) { return c.name; }
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

std::vector<HostCase> HostCases() {
    const std::string longSites = "[Host List]\n" + kLong70 + "\n[" + kLong70 + "]\nHostIP=long.example\nPort=7000\n";
    return {
        {"OkUnchangedKeepsTheFirstSite", kSitesIni, {PressS(IDOK)}, 1, "alpha.example", 2000, "Alpha"},
        {"ChosenSiteKeepsItsName", kSitesIni, {ChooseS("beta"), PressS(IDOK)}, 1, "beta.example", 2001, "beta"},
        {"ChangedPortEmptiesTheName",
         kSitesIni,
         {TypeS(IDC_HOSTPORT, "2005"), PressS(IDOK)},
         1,
         "alpha.example",
         2005,
         ""},
        {"ChangedHostEmptiesTheName",
         kSitesIni,
         {TypeS(IDC_HOSTADDR, "other.example"), PressS(IDOK)},
         1,
         "other.example",
         2000,
         ""},
        {"LetterCaseOfTheHostKeepsTheName",
         kSitesIni,
         {TypeS(IDC_HOSTADDR, "ALPHA.Example"), PressS(IDOK)},
         1,
         "ALPHA.Example",
         2000,
         "Alpha"},
        {"SiteWithoutHostIPKeepsEditsAndName",
         kSitesIni,
         {ChooseS("NoIP"), TypeS(IDC_HOSTADDR, "typed.example"), TypeS(IDC_HOSTPORT, "3000"), PressS(IDOK)},
         1,
         "typed.example",
         3000,
         "NoIP"},
        {"SiteWithoutHostIPLeavesTheEdits",
         kSitesIni,
         {ChooseS("beta"), ChooseS("NoIP"), PressS(IDOK)},
         1,
         "beta.example",
         2001,
         "NoIP"},
        {"SiteWithPortZeroKeepsTheName",
         kSitesIni,
         {ChooseS("PortZero"), TypeS(IDC_HOSTADDR, "x.example"), TypeS(IDC_HOSTPORT, "4000"), PressS(IDOK)},
         1,
         "x.example",
         4000,
         "PortZero"},
        {"SiteWithoutPortLeavesEditsAndKeepsTheName",
         kSitesIni,
         {ChooseS("NoPort"), TypeS(IDC_HOSTPORT, "4001"), PressS(IDOK)},
         1,
         "alpha.example",
         4001,
         "NoPort"},
        {"PortTextAsWrittenInTheFile", kSitesIni, {ChooseS("Padded"), PressS(IDOK)}, 1, "padded.example", 80, "Padded"},
        {"Port65535Accepted", kSitesIni, {TypeS(IDC_HOSTPORT, "65535"), PressS(IDOK)}, 1, "alpha.example", 65535, ""},
        {"Port0Accepted", kSitesIni, {TypeS(IDC_HOSTPORT, "0"), PressS(IDOK)}, 1, "alpha.example", 0, ""},
        {"Port65536Refused",
         kSitesIni,
         {TypeS(IDC_HOSTADDR, "new.example"), TypeS(IDC_HOSTPORT, "65536"), PressS(IDOK)},
         kStaysOpen,
         "new.example",
         0,
         ""},
        {"NegativePortRefused",
         kSitesIni,
         {TypeS(IDC_HOSTPORT, "-1"), PressS(IDOK)},
         kStaysOpen,
         "alpha.example",
         0,
         ""},
        {"EmptyPortRefused", kSitesIni, {TypeS(IDC_HOSTPORT, ""), PressS(IDOK)}, kStaysOpen, "alpha.example", 0, ""},
        {"LettersRefused", kSitesIni, {TypeS(IDC_HOSTPORT, "ftp"), PressS(IDOK)}, kStaysOpen, "alpha.example", 0, ""},
        {"RefusedThenCorrected",
         kSitesIni,
         {TypeS(IDC_HOSTPORT, "x1"), PressS(IDOK), TypeS(IDC_HOSTPORT, "2000"), PressS(IDOK)},
         1,
         "alpha.example",
         2000,
         "Alpha"},
        {"CancelChangesNothing", kSitesIni, {ChooseS("beta"), PressS(IDCANCEL)}, 0, "", 0, "Earlier", "Earlier"},
        {"CloseActsAsOk", kSitesIni, {ChooseS("beta"), CloseS()}, 1, "beta.example", 2001, "beta"},
        {"CloseWithInvalidPortStaysOpen",
         kSitesIni,
         {TypeS(IDC_HOSTPORT, "port"), CloseS()},
         kStaysOpen,
         "alpha.example",
         0,
         ""},
        {"NoFileKeepsTheEarlierName",
         "",
         {TypeS(IDC_HOSTADDR, "10.0.0.1"), TypeS(IDC_HOSTPORT, "21"), PressS(IDOK)},
         1,
         "10.0.0.1",
         21,
         "Earlier",
         "Earlier"},
        // An earlier site name with nothing selected is kept, then judged by
        // its own section like any other.
        {"EarlierNameOfAnotherHostIsEmptied",
         "[Gone]\nHostIP=gone.example\nPort=9\n",
         {TypeS(IDC_HOSTADDR, "new.example"), TypeS(IDC_HOSTPORT, "9"), PressS(IDOK)},
         1,
         "new.example",
         9,
         "",
         "Gone"},
        {"NamesMatchRegardlessOfCase",
         "[host list]\nSite\n[SITE]\nhostip=h.example\nPORT=99\n",
         {PressS(IDOK)},
         1,
         "h.example",
         99,
         "Site"},
        {"LongSiteNameIsCutAndLookedUpCut", longSites, {PressS(IDOK)}, 1, "long.example", 7000, kCut59},
        {"CutSiteNameFindsTheSectionOfTheCutName",
         longSites + "[" + kCut59 + "]\nHostIP=other.example\nPort=7000\n",
         {PressS(IDOK)},
         1,
         "long.example",
         7000,
         ""},
        {"LongHostIPIsCutInSzHost",
         "[Host List]\nBig\n[Big]\nHostIP=" + kLongIP + "\nPort=5\n",
         {PressS(IDOK)},
         1,
         kLongIP.substr(0, 59),
         5,
         ""},
        {"ByteNamesKeptAsTheyAre",
         "[Host List]\n\xff\xfe"
         "Caf\xe9\n[\xff\xfe"
         "Caf\xe9]\nHostIP=cafe.example\nPort=6\n",
         {PressS(IDOK)},
         1,
         "cafe.example",
         6,
         "\xff\xfe"
         "Caf\xe9"},
    };
}

class HostDialog : public UiTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostDialog, StepsLeaveTheServer) {
    const HostCase& c = GetParam();
    if (!c.ini.empty()) uienv::WriteProfile(c.ini);
    lstrcpy(host_.szHostName, c.presetName.c_str());

    bool stayedOpen = false;
    const int r = RunModal(IDD_SELECTHOST, SelectHostDlgProc, Host(), [&](HWND d) {
        RunSteps(d, c.steps);
        if (c.result == kStaysOpen) {
            stayedOpen = dlgtest::ActiveModalDialog() == d;
            Click(d, IDCANCEL);
        }
    });

    if (c.result == kStaysOpen) {
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(r, 0);
    } else {
        EXPECT_EQ(r, c.result);
    }
    EXPECT_EQ(std::string(host_.szHost), c.host);
    EXPECT_EQ(host_.nHostPort, c.port);
    EXPECT_EQ(std::string(host_.szHostName), c.siteName);
    EXPECT_TRUE(dlgtest::Boxes().empty()) << dlgtest::Boxes().front().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostDialog, ::testing::ValuesIn(HostCases()),
                         [](const auto& info) { return Show(info.param); });

// ---------------------------------------------------------------------------
// A site's BlockSize: taken when the connection is the site's own host and
// port; otherwise, and for a value that is no number from 256 to 8192 (told
// in one debug line), the size is found automatically.

struct BlockCase {
    std::string name;
    std::string value;  // the site's BlockSize line; empty: no key
    std::vector<Step> steps;
    uint16_t want;
    bool line;  // the debug line about the value
};

TEST_F(UiTest, BlockSizeOfTheSite) {
    const BlockCase cases[] = {
        {"NoKey", "", {PressS(IDOK)}, FSP_AUTO_BLOCK, false},
        {"Taken", "BlockSize=1452", {PressS(IDOK)}, 1452, false},
        {"Smallest", "blocksize=256", {PressS(IDOK)}, 256, false},
        {"Largest", "BLOCKSIZE = 8192", {PressS(IDOK)}, 8192, false},
        {"BelowRange", "BlockSize=255", {PressS(IDOK)}, FSP_AUTO_BLOCK, true},
        {"AboveRange", "BlockSize=8193", {PressS(IDOK)}, FSP_AUTO_BLOCK, true},
        {"FarAboveRange", "BlockSize=99999999999999999999", {PressS(IDOK)}, FSP_AUTO_BLOCK, true},
        {"NotANumber", "BlockSize=big", {PressS(IDOK)}, FSP_AUTO_BLOCK, true},
        {"TrailingText", "BlockSize=1024k", {PressS(IDOK)}, FSP_AUTO_BLOCK, true},
        {"Negative", "BlockSize=-1024", {PressS(IDOK)}, FSP_AUTO_BLOCK, true},
        {"Empty", "BlockSize=", {PressS(IDOK)}, FSP_AUTO_BLOCK, false},
        {"TypedHost", "BlockSize=1452", {TypeS(IDC_HOSTADDR, "typed.example"), PressS(IDOK)}, FSP_AUTO_BLOCK, false},
        {"TypedPort", "BlockSize=1452", {TypeS(IDC_HOSTPORT, "2002"), PressS(IDOK)}, FSP_AUTO_BLOCK, false},
        {"OtherSite", "BlockSize=1452", {ChooseS("Plain"), PressS(IDOK)}, FSP_AUTO_BLOCK, false},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        uienv::WriteProfile("[Host List]\nFast\nPlain\n[Fast]\nHostIP=fast.example\nPort=2001\n" + c.value +
                            "\n[Plain]\nHostIP=plain.example\nPort=2001\n");
        host_.wBlockSize = 1;
        host_.szHostName[0] = '\0';
        DebugCapture dbg;
        EXPECT_EQ(RunModal(IDD_SELECTHOST, SelectHostDlgProc, Host(), [&](HWND d) { RunSteps(d, c.steps); }), 1);
        EXPECT_EQ(host_.wBlockSize, c.want);
        std::vector<std::string> want;
        if (c.line)
            want.push_back("SelectHostDlgProc: BlockSize '" + c.value.substr(c.value.find('=') + 1) +
                           "' of site 'Fast' is not from 256 to 8192, the size is found automatically\n");
        EXPECT_EQ(dbg.Lines(), want);
    }
}

// ---------------------------------------------------------------------------
// What the dialog shows when it opens.

class HostDialogOpen : public UiTest {};

TEST_F(HostDialogOpen, SitesSortedFirstSelectedAndFilled) {
    uienv::WriteProfile(kSitesIni);
    RunModal(IDD_SELECTHOST, SelectHostDlgProc, Host(), [](HWND d) {
        EXPECT_EQ(Sites(d), (std::vector<std::string>{"Alpha", "beta", "NoIP", "NoPort", "Padded", "PortZero"}));
        EXPECT_EQ(SelectedSite(d), 0);
        EXPECT_EQ(ControlText(d, IDC_HOSTADDR), "alpha.example");
        EXPECT_EQ(ControlText(d, IDC_HOSTPORT), "2000");
        EXPECT_EQ(GetFocus(), GetDlgItem(d, IDC_SITES));
        Click(d, IDCANCEL);
    });
}

// The site the state file remembers is selected and filled in; a name cut
// to the 59 characters a site name keeps still finds its site; a site that is
// gone, or none remembered, leaves the first one.
TEST_F(HostDialogOpen, TheRememberedSiteIsSelected) {
    const std::string longName = "Site " + std::string(70, 'x');
    uienv::WriteProfile("[Host List]\nbeta\nAlpha\n" + longName +
                        "\n[beta]\nHostIP=beta.example\nPort=2001\n[Alpha]\n" + "HostIP=alpha.example\nPort=2000\n[" +
                        longName + "]\nHostIP=long.example\nPort=7\n");
    struct Case {
        const char* what;
        std::optional<std::string> remembered;
        std::string selected;
    };
    const Case cases[] = {
        {"nothing remembered", std::nullopt, "Alpha"},     {"a site", "beta", "beta"},
        {"no site (a typed host)", "", "Alpha"},           {"a site that is gone", "Gamma", "Alpha"},
        {"another case is another site", "BETA", "Alpha"}, {"a long name, cut", longName.substr(0, 59), longName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(STATE_FilePath());
        if (c.remembered) {
            ASSERT_TRUE(STATE_SetText(szLastSiteKey, c.remembered->c_str()));
        }
        RunModal(IDD_SELECTHOST, SelectHostDlgProc, Host(), [&](HWND d) {
            const int sel = SelectedSite(d);
            ASSERT_GE(sel, 0);
            EXPECT_EQ(Sites(d)[static_cast<std::size_t>(sel)], c.selected);
            if (c.selected == "beta") {
                EXPECT_EQ(ControlText(d, IDC_HOSTADDR), "beta.example");
            }
            Click(d, IDCANCEL);
        });
    }
}

TEST_F(HostDialogOpen, EachOpeningReadsTheListAgain) {
    uienv::WriteProfile(kSitesIni);
    RunModal(IDD_SELECTHOST, SelectHostDlgProc, Host(), [](HWND d) {
        ASSERT_TRUE(ChooseSite(d, "beta"));
        Click(d, IDOK);
    });
    uienv::WriteProfile("[Host List]\nGamma\n[Gamma]\nHostIP=g.example\nPort=3\n");
    RunModal(IDD_SELECTHOST, SelectHostDlgProc, Host(), [](HWND d) {
        EXPECT_EQ(Sites(d), std::vector<std::string>{"Gamma"});
        EXPECT_EQ(ControlText(d, IDC_HOSTADDR), "g.example");
        Click(d, IDCANCEL);
    });
}

TEST_F(HostDialogOpen, LongTextsAreCutToWhatIsRead) {
    // HostIP: up to 127 characters; Port: up to 63; a site name is taken
    // with at most 255, so a longer one does not find its section.
    const std::string ip(200, 'i');
    const std::string port(70, '7');
    const std::string name300(300, 'n');
    uienv::WriteProfile("[Host List]\nA\n" + name300 + "\n[A]\nHostIP=" + ip + "\nPort=" + port + "\n[" + name300 +
                        "]\nHostIP=n.example\nPort=8\n");
    RunModal(IDD_SELECTHOST, SelectHostDlgProc, Host(), [&](HWND d) {
        EXPECT_EQ(ControlText(d, IDC_HOSTADDR), ip.substr(0, 127));
        EXPECT_EQ(ControlText(d, IDC_HOSTPORT), port.substr(0, 63));
        ASSERT_TRUE(ChooseSite(d, name300));
        EXPECT_EQ(ControlText(d, IDC_HOSTADDR), ip.substr(0, 127));
        Click(d, IDOK);  // 63 sevens are no port
        EXPECT_EQ(dlgtest::ActiveModalDialog(), d);
        TypeText(d, IDC_HOSTPORT, "8");
        Click(d, IDOK);
    });
    EXPECT_EQ(std::string(host_.szHost), ip.substr(0, 59));
    EXPECT_EQ(host_.nHostPort, 8);
    EXPECT_EQ(std::string(host_.szHostName), name300.substr(0, 59));
}

// ---------------------------------------------------------------------------
// The host list file is the user's: whatever it holds, the dialog opens, offers
// what it can and never writes it.

struct FileCase {
    std::string name;
    std::function<void(const std::string& path)> make;
    std::vector<std::string> mustOffer;  // sites that must be there
    std::size_t maxSites;                // no more than this many
};

std::string Junk(std::size_t n, uint32_t seed, bool withNul) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(rng() & 0xFF);
        if (!withNul && c == '\0') c = 'x';
    }
    return s;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<FileCase> FileCases() {
    std::vector<FileCase> v;
    v.push_back({"Malformed",
                 [](const std::string& p) {
                     WriteFile(p,
                               "garbage line\n[Host List\nLost\n[Host List]\nGood1\n=novalue\n  Good2  =  x\n"
                               "[Good1\nHostIP=nowhere\n[Good1]\nHostIP=g1.example\nPort=1\n]]]\n[\n");
                 },
                 {"Good1", "Good2"},
                 2});
    v.push_back({"NamesBeyond16384BytesAreNotOffered",
                 [](const std::string& p) {
                     std::ostringstream s;
                     s << "[Host List]\n";
                     for (int i = 0; i < 3000; ++i) s << "site" << std::setw(4) << std::setfill('0') << i << "\n";
                     WriteFile(p, s.str());
                 },
                 {"site0000", "site1819"},
                 1820});  // 9 bytes a name, one NUL at the end: 1820 whole names fit
    v.push_back({"HugeFile",
                 [](const std::string& p) {
                     std::string s = "[Host List]\nAlpha\n[Alpha]\nHostIP=a.example\nPort=1\n";
                     s += std::string(8 << 20, 'x');  // one line of 8 MiB
                     s += "\n[Host List]\nLate\n";
                     WriteFile(p, s);
                 },
                 {"Alpha"},
                 2});
    v.push_back({"BinaryWithNuls", [](const std::string& p) { WriteFile(p, Junk(256 << 10, 7, true)); }, {}, 100000});
    v.push_back({"BinaryUnderTheSection",
                 [](const std::string& p) {
                     WriteFile(p, "[Host List]\nFirst\n" + Junk(64 << 10, 11, true) + "\n[Host List]\nAfter\n");
                 },
                 {"First"},
                 100000});
    v.push_back({"BinaryWithoutNuls",
                 [](const std::string& p) { WriteFile(p, "[Host List]\n" + Junk(64 << 10, 3, false)); },
                 {},
                 100000});
    v.push_back({"Empty", [](const std::string& p) { WriteFile(p, ""); }, {}, 0});
    v.push_back({"NoSection", [](const std::string& p) { WriteFile(p, "[Other]\nA\n"); }, {}, 0});
    v.push_back({"Directory", [](const std::string& p) { fs::create_directory(p); }, {}, 0});
    v.push_back({"Fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, {}, 0});
    v.push_back({"DanglingLink", [](const std::string& p) { fs::create_symlink(p + ".missing", p); }, {}, 0});
    return v;
}

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

struct Snapshot {
    std::vector<std::pair<std::string, std::string>> entries;  // name, contents (files only)
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const std::string& folder) {
    Snapshot s;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string contents;
        if (e.is_regular_file() && !e.is_symlink()) contents = testsupport::ReadFile(e.path());
        s.entries.emplace_back(e.path().filename().string(), contents);
    }
    std::sort(s.entries.begin(), s.entries.end());
    return s;
}

class HostListFile : public UiTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(HostListFile, OffersWhatItCanAndNeverWrites) {
    const FileCase& c = GetParam();
    c.make(uienv::ProfilePath());
    const Snapshot before = Take(uienv::ProfileFolder());
    struct stat stBefore {};
    const bool hadFile = ::lstat(uienv::ProfilePath().c_str(), &stBefore) == 0;

    std::vector<std::string> offered;
    const int r = RunModal(IDD_SELECTHOST, SelectHostDlgProc, Host(), [&](HWND d) {
        offered = Sites(d);
        // Whatever came from the file, OK works on it.
        TypeText(d, IDC_HOSTADDR, "127.0.0.1");
        TypeText(d, IDC_HOSTPORT, "21");
        Click(d, IDOK);
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(std::string(host_.szHost), "127.0.0.1");
    EXPECT_LE(std::strlen(host_.szHostName), 59u);

    std::set<std::string> got(offered.begin(), offered.end());
    for (const auto& s : c.mustOffer) EXPECT_TRUE(got.count(s)) << "missing " << s;
    EXPECT_LE(offered.size(), c.maxSites);
    std::size_t bytes = 0;
    for (const auto& s : offered) {
        EXPECT_FALSE(s.empty());
        bytes += s.size() + 1;
    }
    EXPECT_LE(bytes + 1, 16384u);

    EXPECT_TRUE(Take(uienv::ProfileFolder()) == before) << "the profile folder changed";
    if (hadFile) {
        struct stat stAfter {};
        ASSERT_EQ(::lstat(uienv::ProfilePath().c_str(), &stAfter), 0);
        EXPECT_EQ(stAfter.st_mtim.tv_sec, stBefore.st_mtim.tv_sec);
        EXPECT_EQ(stAfter.st_mtim.tv_nsec, stBefore.st_mtim.tv_nsec);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HostListFile, ::testing::ValuesIn(FileCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
