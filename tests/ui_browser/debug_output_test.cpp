// Where the debug lines of a session through the real window go: nowhere by
// default; to standard error, exactly the lines a capture records, when
// asked for (as --debug and KELDAR_DEBUG=1 do).
#include <QtGlobal>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "browser.h"
#include "debug_capture.h"
#include "dlgtest.h"
#include "printdebug.h"
#include "sandbox.h"
#include "ui_fixture.h"

namespace {

// Standard error into a file for the object's lifetime. Qt's own messages
// are held back meanwhile: they are not the program's debug lines.
class StderrToFile {
public:
    explicit StderrToFile(const std::filesystem::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
        oldHandler_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    }
    ~StderrToFile() { Restore(); }
    std::string Text() {
        Restore();
        std::ifstream in(file_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
        qInstallMessageHandler(oldHandler_);
    }
    std::filesystem::path file_;
    int saved_ = -1;
    QtMessageHandler oldHandler_ = nullptr;
};

// The local port a session's socket got depends on what else holds ports
// on the machine meanwhile; the rest of the lines are the same every time.
std::string WithoutThePort(std::string text) {
    static const std::string kPort = "NET_Connect: My port is ";
    for (std::size_t at = text.find(kPort); at != std::string::npos; at = text.find(kPort, at + 1)) {
        std::size_t end = at + kPort.size();
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        text.replace(at + kPort.size(), end - at - kPort.size(), "N");
    }
    return text;
}

class DebugOutput : public uitest::UiFixture {
protected:
    void TearDown() override {
        SetDebugToStderr(false);
        uitest::UiFixture::TearDown();
    }
    // Connects, downloads a file whose name is taken by another (it goes to
    // a new name) and one that is new, then closes the browser. Each session
    // starts from the same download folder.
    void Session() {
        for (const auto& e : std::filesystem::directory_iterator(Downloads())) std::filesystem::remove_all(e.path());
        std::ofstream(Downloads() / "a.bin") << "not the start of a.bin";
        // On the test's clock, a reply late on a loaded machine is no
        // retransmission with lines of its own.
        UseVirtualTime(10000);
        HWND h = OpenBrowser();
        for (const char* name : {"a.bin", "b.bin"})
            SendDlgItemMessage(h, IDC_FILELIST, LB_SETSEL, TRUE, uitest::FindItem(h, IDC_FILELIST, name));
        SetFocus(GetDlgItem(h, IDC_FILELIST));
        dlgtest::Pump(h);
        uitest::ClickButton(h, IDC_FETCH);
        dlgtest::Pump(h);
        ASSERT_TRUE(WaitIdle());
        SendMessage(h, WM_CLOSE, 0, 0);
        dlgtest::Pump();
        DestroyWindow(h);
        dlgtest::Pump();
        dlgtest::ResetQueue();  // the quit the close posted ends no later loop
    }
    testsupport::Sandbox out_{"stderr"};
};

TEST_F(DebugOutput, NowhereUnlessAskedForThenTheCapturedLinesOnStandardError) {
    WriteFile("a.bin", uitest::PatternBytes(2000, 1));
    WriteFile("b.bin", uitest::PatternBytes(3000, 2));

    std::vector<std::string> lines;
    {
        DebugCapture capture;
        Session();
        lines = capture.Lines();
    }
    // The connection's lines and the downloads'.
    ASSERT_GT(lines.size(), 4u);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("FSP_GenerateFileName: ", 0) == 0; }),
              2);
    std::string want;
    for (const std::string& l : lines) want += l.empty() || l.back() != '\n' ? l + "\n" : l;

    SetDebugToStderr(false);
    {
        StderrToFile err(out_ / "quiet");
        Session();
        EXPECT_EQ(err.Text(), "");
    }
    SetDebugToStderr(true);
    {
        StderrToFile err(out_ / "debug");
        Session();
        EXPECT_EQ(WithoutThePort(err.Text()), WithoutThePort(want));
    }
}

}  // namespace
