// The browser's "Host is:" line after the host dialog, with the real browser
// connecting to the test server: the site's name while host and port are the
// site's own, else the host as typed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dlgtest.h"
#include "fspserve.h"
#include "hostdlg_driver.h"
#include "ui_env.h"

using namespace hostdlg;

namespace {

constexpr int kHostIsLine = 1018;

struct LineCase {
    const char* name;
    std::function<std::string(uint16_t port)> ini;       // the host list, for the server's port
    std::function<void(HWND, uint16_t port)> steps;      // in the host dialog, before OK
    std::function<std::string(uint16_t port)> expected;  // the line
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

std::string Site(const std::string& name, const std::string& ip, uint16_t port) {
    return "[" + name + "]\nHostIP=" + ip + "\nPort=" + std::to_string(port) + "\n";
}

class HostIsLine : public UiTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(HostIsLine, AfterOk) {
    const LineCase& c = GetParam();
    fspserve::Server server(fspserve::Options{});
    ASSERT_TRUE(server.Start());
    server.SetVirtualDir("/", {fspserve::Entry{"readme", 5}});
    const uint16_t port = server.Port();
    uienv::WriteProfile(c.ini(port));

    WhenDialogUp(kHostCaption, [&](HWND d) {
        c.steps(d, port);
        Click(d, IDOK);
    });
    HWND browser = CreateDialogParam(DlgGetInstance(), IDD_BROWSER, nullptr, InteractDlgProc,
                                     reinterpret_cast<LPARAM>(&BrowserState()));
    ASSERT_NE(browser, nullptr);
    const bool shown = dlgtest::PumpUntil(
        [&] {
            char title[64];
            GetWindowText(browser, title, sizeof title);
            return !ControlText(browser, kHostIsLine).empty() && std::string(title) == "FSP Directory";
        },
        10000, browser);
    EXPECT_TRUE(shown);
    EXPECT_EQ(ControlText(browser, kHostIsLine), c.expected(port));

    Click(browser, IDOK);  // "&Close"
    DestroyWindow(browser);
    dlgtest::ResetQueue();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostIsLine,
    ::testing::Values(LineCase{"SiteAsStoredShowsItsName",
                               [](uint16_t p) { return "[Host List]\nLocal\n" + Site("Local", "127.0.0.1", p); },
                               [](HWND, uint16_t) {}, [](uint16_t p) { return "Local\tPort: " + std::to_string(p); }},
                      LineCase{"ChangedPortShowsTheHost",
                               [](uint16_t p) {
                                   return "[Host List]\nElsewhere\n" +
                                          Site("Elsewhere", "127.0.0.1", static_cast<uint16_t>(p ^ 1));
                               },
                               [](HWND d, uint16_t p) { TypeText(d, IDC_HOSTPORT, std::to_string(p)); },
                               [](uint16_t p) { return "127.0.0.1\tPort: " + std::to_string(p); }},
                      LineCase{"LetterCaseOfTheHostKeepsTheName",
                               [](uint16_t p) { return "[Host List]\nLoopback\n" + Site("Loopback", "LocalHost", p); },
                               [](HWND d, uint16_t) { TypeText(d, IDC_HOSTADDR, "localhost"); },
                               [](uint16_t p) { return "Loopback\tPort: " + std::to_string(p); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
