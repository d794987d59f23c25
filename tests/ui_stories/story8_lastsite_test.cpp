// Story 8: Keldar remembers the site it last got a listing from. The user
// picks the second site and browses it; the next start offers that site
// first. A site that never answers, a typed host and a cancelled dialog
// change nothing or leave no site; once the site has left the host list, the
// first site is offered again.
#include <functional>
#include <string>
#include <vector>

#include "browser.h"
#include "dlgtest.h"
#include "story_fixture.h"

namespace story {
namespace {

TEST_F(StoryTest, Story8TheLastSiteIsOfferedFirstOnTheNextStart) {
    Serve("README", PatternBytes(300, 71), 1700000000);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const std::string port = std::to_string(Port());
    // Alpha and Zeta name a port where nothing answers.
    const std::vector<Site> sites = {
        {"Alpha", "127.0.0.1", "9"}, {"Mirror", "127.0.0.1", port}, {"Zeta", "127.0.0.1", "9"}};
    WriteHostList(sites);

    // Runs Keldar once: `pick` answers the host dialog; the browser is then
    // closed once it is idle with `title` ("Dir list" when the dialog was
    // cancelled).
    const auto run = [this](const std::function<void(HWND)>& pick, const std::string& title = "FSP Directory") {
        WhenModal("Connect to...", pick);
        const int rc = RunKeldar([this, title](HWND h) {
            EXPECT_TRUE(WaitBrowserIdle(h, title)) << "title '" << WindowText(h) << "'";
            Click(h, IDC_CLOSE);
        });
        EXPECT_EQ(rc, 0);
    };
    // What the host dialog offers as it opens.
    std::string offered;
    const auto offeredThen = [&offered](const std::function<void(HWND)>& then) {
        return [&offered, then](HWND h) {
            offered = ComboSelection(h, IDC_SITES);
            then(h);
        };
    };

    // Nothing remembered: the first site. The user goes down to Mirror.
    run(offeredThen([&](HWND h) {
        PressKey(h, IDC_SITES, Qt::Key_Down);
        ASSERT_EQ(ComboSelection(h, IDC_SITES), "Mirror");
        Click(h, IDOK);
    }));
    EXPECT_EQ(offered, "Alpha");

    // Mirror, with its host and port. The user tries Alpha, which never
    // answers: the listing is given up.
    dlgtest::ExpectMessageBox("A timeout has occured whilst receiving the directory", IDCANCEL);
    dlgtest::ExpectMessageBox("Unable to get root directory", IDOK);
    std::string hostShown, portShown;
    run(offeredThen([&](HWND h) {
        hostShown = ItemText(h, IDC_HOSTADDR);
        portShown = ItemText(h, IDC_HOSTPORT);
        PressKey(h, IDC_SITES, Qt::Key_Up);
        ASSERT_EQ(ComboSelection(h, IDC_SITES), "Alpha");
        Click(h, IDOK);
    }));
    EXPECT_EQ(offered, "Mirror");
    EXPECT_EQ(hostShown, "127.0.0.1");
    EXPECT_EQ(portShown, port);

    // Still Mirror: Alpha never gave a listing. Cancelled, the dialog
    // changes nothing either.
    run(offeredThen([](HWND h) { Click(h, IDCANCEL); }), "Dir list");
    EXPECT_EQ(offered, "Mirror");
    run(offeredThen([](HWND h) { Click(h, IDOK); }));
    EXPECT_EQ(offered, "Mirror");

    // Mirror has left the host list: the first site again.
    WriteHostList({sites[0], sites[2]});
    run(offeredThen([&](HWND h) {
        // Zeta with the server's port typed in: no site of the list.
        PressKey(h, IDC_SITES, Qt::Key_Down);
        ASSERT_EQ(ComboSelection(h, IDC_SITES), "Zeta");
        TypeInto(h, IDC_HOSTPORT, port);
        Click(h, IDOK);
    }));
    EXPECT_EQ(offered, "Alpha");

    // The last connection was to a typed host: no site is remembered.
    WriteHostList(sites);
    run(offeredThen([](HWND h) { Click(h, IDCANCEL); }), "Dir list");
    EXPECT_EQ(offered, "Alpha");
}

}  // namespace
}  // namespace story
