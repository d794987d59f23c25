// Story 6: the user's account has a file-size limit smaller than the file
// being fetched. Keldar is not killed: the download stops with the usual
// failure box, the part that fitted stays, and once the limit is lifted the
// next fetch continues it to the whole file.
#include <sys/resource.h>

#include <csignal>

#include "browser.h"
#include "dlgtest.h"
#include "story_fixture.h"

namespace story {
namespace {

constexpr std::size_t kSize = 10000;
constexpr rlim_t kLimit = 3000;

TEST_F(StoryTest, Story6FileSizeLimit) {
    Serve("big.bin", PatternBytes(kSize, 61), 1700000000);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    WriteHostList({{"Demo", "127.0.0.1", std::to_string(Port())}});
    WhenModal("Connect to...", [](HWND h) { Click(h, IDOK); });
    // As a shell starts it: the signal at its default, which ends the process.
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);

    const int rc = RunKeldar([&](HWND h) {
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        rlimit lim = old;
        lim.rlim_cur = kLimit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
        dlgtest::ExpectMessageBox("Unable to download 'big.bin'.", IDOK);
        DoubleClickItem(h, IDC_FILELIST, "big.bin");
        const bool idle = WaitBrowserIdle(h);
        ::setrlimit(RLIMIT_FSIZE, &old);
        ASSERT_TRUE(idle) << "title '" << WindowText(h) << "'";
        EXPECT_TRUE(dlgtest::PendingExpectations().empty());
        EXPECT_TRUE(debug_.Has("FSP_GetFile: Error writing local file!\n"));
        EXPECT_EQ(LocalSize("big.bin"), kLimit);
        EXPECT_TRUE(Local("big.bin") == Served("big.bin").substr(0, kLimit));

        // The limit lifted: append continues what fitted.
        DoubleClickItem(h, IDC_FILELIST, "big.bin");
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        EXPECT_TRUE(Local("big.bin") == Served("big.bin"));
        Click(h, IDC_CLOSE);
    });
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(LocalNames(), std::vector<std::string>{"big.bin"});
}

}  // namespace
}  // namespace story
