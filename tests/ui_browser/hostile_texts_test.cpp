// What a hostile server names, and the errors it sends, through the real
// window: the lists, titles, the Information box and message boxes show
// control characters and the marks that reorder text as visible escapes,
// every debug line stays one line, and the names still lead to the files.
#include <QAbstractItemView>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>

#include "browser.h"
#include "debug_capture.h"
#include "dlgqt.h"
#include "dlgtest.h"
#include "files.h"
#include "fsp.h"
#include "fspserve.h"
#include "ui_fixture.h"

namespace {

namespace fs = std::filesystem;
using uitest::FindItem;
using uitest::ItemText;
using uitest::WindowText;

// A character that breaks a line, drives a terminal or turns text round.
bool Unsafe(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x061C || u == 0x200E || u == 0x200F ||
           (u >= 0x2028 && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}
bool Clean(const QString& s) { return std::none_of(s.begin(), s.end(), Unsafe); }
// Bytes kept by a control, as the window shows them.
bool Clean(const std::string& s) { return Clean(DlgDisplayText(s.data(), s.size())); }

// A debug line: UTF-8 throughout, nothing unsafe, and at most the newline that ends it.
bool CleanLine(std::string s) {
    if (!s.empty() && s.back() == '\n') s.pop_back();
    const QString q = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    return q.toUtf8() == QByteArray(s.data(), static_cast<qsizetype>(s.size())) && Clean(q);
}

std::vector<QString> Shown(HWND h, int id) {
    auto* view = qobject_cast<QAbstractItemView*>(DlgItemWidget(h, id));
    std::vector<QString> v;
    if (!view) return v;
    for (int i = 0; i < view->model()->rowCount(); ++i)
        v.push_back(view->model()->data(view->model()->index(i, 0)).toString());
    return v;
}

std::set<std::string> LocalNames(const fs::path& dir) {
    std::set<std::string> v;
    for (const auto& e : fs::directory_iterator(dir)) v.insert(e.path().filename().string());
    return v;
}

std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += x + "\n";
    return s;
}

class HostileTextsTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        MakeDir("hostile");  // listed in the root; the scripted content stands in for it
        fspserve::ScriptHostile(Server(), "/hostile");
    }
    // The item of list id whose text (the name as listed) is name.
    void DoubleClick(int id, const std::string& name) {
        const int at = FindItem(Browser(), id, name);
        ASSERT_GE(at, 0) << name;
        uitest::DoubleClickItem(Browser(), id, at);
        ASSERT_TRUE(WaitIdle()) << WindowText(Browser());
    }
    DebugCapture debug_;
};

TEST_F(HostileTextsTest, NamesShowEscapedAndStillLeadToTheirFiles) {
    HWND h = OpenBrowser();
    OpenDirItem("hostile");
    ASSERT_TRUE(WaitIdle());
    const std::string dirName = fspserve::kHostileEscapes;
    const QString dirShown = QString::fromUtf8("esc\\x1b]0;owned\\x07\\x1b[2J\\nFSP_GetFile: done");
    // Each item one line, the name's controls as escapes.
    const std::vector<QString> dirs = Shown(h, IDC_DIRLIST), files = Shown(h, IDC_FILELIST);
    for (const QString& s : dirs) EXPECT_TRUE(Clean(s)) << s.toStdString();
    for (const QString& s : files) EXPECT_TRUE(Clean(s)) << s.toStdString();
    EXPECT_NE(std::find(dirs.begin(), dirs.end(), dirShown), dirs.end());
    EXPECT_NE(std::find(files.begin(), files.end(), QString::fromUtf8("tab\\tand\\nnewline")), files.end());
    EXPECT_NE(std::find(files.begin(), files.end(), QString::fromUtf8("ctl\\x01\\x07\\x1b[31mred")), files.end());

    // The directory opens by the name the server gave; the title while it is
    // fetched and the path in the Information box show it escaped.
    std::vector<std::string> titles;
    OnEveryWait([&] { titles.push_back(WindowText(h)); });
    DoubleClick(IDC_DIRLIST, dirName);
    EXPECT_EQ(DlgDisplayText(ItemText(h, IDC_CURRDIR).c_str()), "/hostile/" + dirShown);
    const std::string fetching = "Fetching '/hostile/" + dirShown.toStdString() + "'...";
    EXPECT_NE(std::find(titles.begin(), titles.end(), fetching), titles.end());
    EXPECT_EQ(debug_.Count("FSP_BuildDirList: Getting '/hostile/" + dirShown.toStdString() + "'\n"), 1u);

    const std::vector<QString> inner = Shown(h, IDC_FILELIST);
    for (const char* shown :
         {"invoice\\u202efdp.exe", "two\\u2028lines", "csi\\x9b2J", "open\\u2067isolate", ".\\n\\x1b.", "refused"})
        EXPECT_NE(std::find(inner.begin(), inner.end(), QString::fromUtf8(shown)), inner.end()) << shown;
    const std::string invoice = fspserve::kHostileShownNames[0];
    uitest::ClickItem(h, IDC_FILELIST, FindItem(h, IDC_FILELIST, invoice));
    dlgtest::Pump();
    EXPECT_EQ(ItemText(h, IDC_FILENAME), "invoice\\u202efdp.exe");

    // Every served name downloads its own file; each progress title is clean.
    const std::set<std::string> before = LocalNames(Downloads());
    for (const char* name : fspserve::kHostileShownNames) {
        SCOPED_TRACE(name);
        titles.clear();
        DoubleClick(IDC_FILELIST, name);
        std::set<std::string> now = LocalNames(Downloads());
        std::vector<std::string> added;
        std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
        ASSERT_FALSE(added.empty());
        bool found = false;
        for (const std::string& a : added)
            found = found || testsupport::ReadFile(Downloads() / a) == fspserve::HostileFileContent(name);
        EXPECT_TRUE(found) << "no local file holds it";
        EXPECT_FALSE(titles.empty());
        for (const std::string& t : titles) EXPECT_TRUE(Clean(t)) << t;
    }

    // A name of which no local name can be made: the failure box names it, escaped.
    dlgtest::ExpectMessageBox("Unable to download '.\\n\\x1b.'.", IDOK);
    DoubleClick(IDC_FILELIST, fspserve::kHostileUnnamable);
    EXPECT_EQ(Joined(dlgtest::PendingExpectations()), "");
    for (const std::string& line : debug_.Lines()) EXPECT_TRUE(CleanLine(line)) << line;
}

TEST_F(HostileTextsTest, AnErrorTextThatWouldForgeALineStaysInItsOwn) {
    HWND h = OpenBrowser();
    OpenDirItem("hostile");
    ASSERT_TRUE(WaitIdle());
    DoubleClick(IDC_DIRLIST, fspserve::kHostileEscapes);
    ASSERT_EQ(ItemText(h, IDC_CURRDIR).rfind("/hostile/esc", 0), 0u);

    dlgtest::ExpectMessageBox("Unable to download 'refused'.", IDOK);
    debug_.Clear();
    DoubleClick(IDC_FILELIST, "refused");
    EXPECT_EQ(Joined(dlgtest::PendingExpectations()), "");
    EXPECT_EQ(debug_.Count("FSP_GetFile: Error 'esc\\x1b]0;owned\\x07\\x1b[2J\\nFSP_GetFile: done' returned!\n"), 1u);
    EXPECT_EQ(debug_.Count("FSP_GetFile: done\n"), 0u);
    for (const std::string& line : debug_.Lines()) EXPECT_TRUE(CleanLine(line)) << line;
}

// The time-out prompt shows the local name as the window shows names.
TEST_F(HostileTextsTest, TheTimeoutPromptShowsTheNameEscaped) {
    UseVirtualTime();
    ASSERT_NE(OpenBrowser(), nullptr);
    OpenDirItem("hostile");
    ASSERT_TRUE(WaitIdle());
    DoubleClick(IDC_DIRLIST, fspserve::kHostileEscapes);
    // Its local name keeps the isolate whole.
    const std::string isolate = fspserve::kHostileShownNames[3];
    fspserve::Rule lose;
    lose.match.cmd = fspserve::CC_GET_FILE;
    lose.match.path = "hostile/" + std::string(fspserve::kHostileEscapes) + "/" + isolate;
    lose.action = fspserve::Action::DropReply;
    Server().AddRule(lose);
    char local[FSP_SHORT_NAME_MAX];
    ASSERT_EQ(FSP_GenerateFileName(isolate.c_str(), local), 1);
    char shown[64];
    ShownText(local, shown, sizeof shown);
    ASSERT_NE(std::string(shown).find("\\u2067"), std::string::npos) << shown;
    dlgtest::ExpectMessageBox(std::string("A timeout has occured whilst receiving '") + shown + "'", IDCANCEL);
    dlgtest::ExpectMessageBox(std::string("Unable to download '") + shown + "'.", IDOK);
    DoubleClick(IDC_FILELIST, isolate);
    EXPECT_EQ(Joined(dlgtest::PendingExpectations()), "");
}

}  // namespace
