// Story 2: the user types a host and a wrong port, searches the port over a
// small range that starts at the server's port, and connects.
#include <arpa/inet.h>
#include <netdb.h>

#include "browser.h"
#include "dlgtest.h"
#include "story_fixture.h"

namespace story {
namespace {

// The typed host is a name when "localhost" is this machine's 127.0.0.1 (the
// server listens there), else the address itself.
std::string TypedHost() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo("localhost", nullptr, &hints, &res) != 0 || !res) return "127.0.0.1";
    const bool loopback = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    ::freeaddrinfo(res);
    return loopback ? "localhost" : "127.0.0.1";
}

TEST_F(StoryTest, Story2TypedHostAndPortSearch) {
    Serve("README", PatternBytes(700, 11), 1700000000);
    ServeDir("incoming");
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const std::string port = std::to_string(Port());
    const std::string wrongPort = "2121";
    WriteHostList({{"Elsewhere", "fsp.example.invalid", "21"}});
    const std::string host = TypedHost();

    bool searched = false;
    WhenModal("Search for Port...", [&](HWND s) {
        EXPECT_EQ(ItemText(s, IDC_FROM), "21");
        EXPECT_EQ(ItemText(s, IDC_TO), "9999");
        TypeInto(s, IDC_FROM, port);
        TypeInto(s, IDC_TO, std::to_string(Port() + 4));
        Click(s, IDOK);  // "&Search": probes from the From port up, ends the dialog at the first answer
        searched = true;
    });
    WhenModal("Connect to...", [&](HWND h) {
        EXPECT_EQ(WindowText(FindBrowser()), "Dir list") << "the browser behind the dialog";
        EXPECT_EQ(ComboSelection(h, IDC_SITES), "Elsewhere");
        EXPECT_EQ(ItemText(h, IDC_HOSTADDR), "fsp.example.invalid");
        EXPECT_EQ(ItemText(h, IDC_HOSTPORT), "21");
        TypeInto(h, IDC_HOSTADDR, host);
        TypeInto(h, IDC_HOSTPORT, wrongPort);
        EXPECT_EQ(ItemText(h, IDC_HOSTADDR), host);
        EXPECT_EQ(ItemText(h, IDC_HOSTPORT), wrongPort);
        Click(h, IDC_SEARCHPORT);  // "&Search For Port"
        EXPECT_TRUE(searched) << "the port search did not come up";
        EXPECT_EQ(ItemText(h, IDC_HOSTPORT), port) << "the port found is not in the Port box";
        EXPECT_EQ(ItemText(h, IDC_HOSTADDR), host);
        Click(h, IDOK);
    });

    HWND hBrowser = nullptr;
    const int rc = RunKeldar([&](HWND h) {
        hBrowser = h;
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        // Not the site as stored: the label names the host typed.
        EXPECT_EQ(ItemText(h, IDC_SERVER), host + "\tPort: " + port);
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/");
        EXPECT_EQ(ListItems(h, IDC_DIRLIST), (V{".", "..", "incoming"}));
        EXPECT_EQ(ListItems(h, IDC_FILELIST), (V{"README"}));

        // The connection serves: a file comes down.
        DoubleClickItem(h, IDC_FILELIST, "README");
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        Click(h, IDC_CLOSE);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(LocalNames(), (V{"README"}));
    EXPECT_TRUE(Local("README") == Served("README")) << "README differs";
    std::string missing;
    EXPECT_TRUE(InOrder(Titles(hBrowser),
                        {"Fetching root directory...", "FSP Directory", "Fetching file...",
                         ProgressTitle("README", 700, 700, 1, 1), "FSP Directory"},
                        &missing))
        << "missing '" << missing << "' in " << Joined(Titles(hBrowser));
    EXPECT_TRUE(dlgtest::Boxes().empty()) << "a message box came up";
}

}  // namespace
}  // namespace story
