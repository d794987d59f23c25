// What listings and files share in their block requests, beyond the first
// one: a request further in that brings no reply is asked again at its own
// position when the callback says so, and otherwise ends the retrieval
// without a goodbye; the listing a download makes at its bound says no
// goodbye of its own.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "debug_capture.h"
#include "retrieval_fixture.h"

namespace retrieval_test {
namespace {

using namespace std::chrono_literals;

struct LaterSilence {
    const char* name;
    bool bListing;  // else a file
    bool bRetry;    // the time-out is answered with a retry
};

// The second block's request is held by the server, and its wait is
// cancelled there, as the user's cancel ends it: the exchange gives up on a
// request that is not its first.
class BlockLoopLaterSilence : public ServerTest, public ::testing::WithParamInterface<LaterSilence> {};

TEST_P(BlockLoopLaterSilence, IsAskedAgainAtItsPositionOrEndsWithoutGoodbye) {
    const LaterSilence& c = GetParam();
    const uint8_t cmd = c.bListing ? fspserve::CC_GET_DIR : fspserve::CC_GET_FILE;
    server_->SetListingBlockSize(768);
    std::vector<fspserve::Entry> entries;
    for (int i = 0; i < 100; ++i) entries.push_back({"entry-" + std::to_string(100 + i), 1, 2, fspserve::RDTYPE_FILE});
    ASSERT_EQ(fspserve::LayOutListing(entries, 768).size(), 3u);
    server_->SetVirtualDir("/d", entries, false);
    const std::string data = Pattern(2000, 3);
    server_->SetVirtualFile("/f", data);
    DIR_ENTRY* e = EntryFor("/f", 2000);
    const std::string local = Local("f");

    fspserve::Rule hold;
    hold.action = fspserve::Action::Hold;
    hold.match.cmd = cmd;
    hold.match.pos = 768;
    hold.match.times = 1;
    server_->AddRule(hold);
    // Armed by the first block's notice; the next wait is the second block's.
    bool bArmed = false, bHeld = false;
    wait_.quiet = [&] { return bHeld; };  // no reply can come while it is held
    wait_.onWait = [&] {
        if (!bArmed) return;
        bArmed = false;
        ASSERT_TRUE(server_->WaitForHeld(1, 10s));
        bHeld = true;
        NET_CancelBlockingCall();
    };
    Recorder rec;
    int nUpdates = 0;
    rec.answer = [&](const Note& n) -> int16_t {
        if (n.code == NOTIFY_UPDATE && ++nUpdates == 1) bArmed = true;
        if (n.code != NOTIFY_TIMEOUT) return 1;
        if (!c.bRetry) return 0;
        bHeld = false;
        server_->ReleaseHeld();
        return 1;
    };

    DebugCapture dbg;
    std::vector<Note> want;
    if (c.bListing) {
        DIR_LIST_PTR l = FSP_GetDir(sock_, &to_, "/d", rec.Dir());
        EXPECT_EQ(l != nullptr, c.bRetry);
        if (l) {
            EXPECT_EQ(DL_GetNumEntries(l), entries.size() + 2);
            EXPECT_STREQ(DL_GetEntry(l, 99)->szName, "entry-199");
            DL_Done(l);
        }
        const Note update{NOTIFY_UPDATE, "", 0, 0}, timeout{NOTIFY_TIMEOUT, "", 0, 0};
        want = {{NOTIFY_INIT, "", 0, 0}, update, timeout};
        if (c.bRetry) want.insert(want.end(), {update, update, {NOTIFY_DONE, "", 0, 0}});
        if (!c.bRetry) want.push_back({NOTIFY_ERROR, "", 0, 0});
    } else {
        EXPECT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, rec.File()), c.bRetry ? 1 : 0);
        EXPECT_TRUE(Slurp(local) == (c.bRetry ? data : data.substr(0, 768)));
        want = {{NOTIFY_INIT, local, 0, 0}, {NOTIFY_UPDATE, local, 768, 2000}, {NOTIFY_TIMEOUT, local, 768, 2000}};
        if (c.bRetry)
            want.insert(
                want.end(),
                {{NOTIFY_UPDATE, local, 1536, 2000}, {NOTIFY_UPDATE, local, 2000, 2000}, {NOTIFY_DONE, local, 0, 0}});
        if (!c.bRetry) want.push_back({NOTIFY_ERROR, local, 0, 0});
    }
    EXPECT_EQ(rec.notes, want);
    Settle();
    // The request given up on is asked again as a new one, at its own position.
    const std::vector<uint32_t> positions =
        c.bRetry ? std::vector<uint32_t>{0, 768, 768, 1536} : std::vector<uint32_t>{0, 768};
    EXPECT_EQ(PositionsOf(cmd), positions);
    const auto log = server_->Log();
    ASSERT_FALSE(log.empty());
    if (c.bRetry) {
        EXPECT_EQ(LogOf(fspserve::CC_BYE).size(), 1u);
        EXPECT_EQ(log.back().cmd, fspserve::CC_BYE);
    } else {
        EXPECT_TRUE(LogOf(fspserve::CC_BYE).empty()) << "a goodbye to a server that did not answer";
        const std::string gaveUp =
            c.bListing ? "FSP_GetDir: Unable to get anything" : "FSP_GetFile: Unable to get anything\n";
        EXPECT_EQ(dbg.Lines(), (std::vector<std::string>{"FSP_Interact: Wait cancelled.\n", gaveUp}));
        server_->ReleaseHeld();
    }
}

const LaterSilence kLaterSilences[] = {
    {"ListingRetried", true, true},
    {"ListingGivenUp", true, false},
    {"FileRetried", false, true},
    {"FileGivenUp", false, false},
};
INSTANTIATE_TEST_SUITE_P(Retrievals, BlockLoopLaterSilence, ::testing::ValuesIn(kLaterSilences),
                         [](const auto& info) { return std::string(info.param.name); });

// A download that reaches its bound lists its directory in the middle of its
// own requests: that listing says no goodbye, and the download's one goodbye
// comes after everything, whether it goes on past the bound or stops there.
class BlockLoop : public ServerTest {};

TEST_F(BlockLoop, ListingAtADownloadsBoundSaysNoGoodbyeOfItsOwn) {
    const uint32_t real = FSP_GROWTH_ROOM + 1000, from = FSP_GROWTH_ROOM - 1000;
    server_->SetVirtualFile("/logs/app.log", Pattern(real, 5));
    const struct {
        const char* what;
        bool bStillSmall;  // listed again with the old size
        int16_t want;
        std::vector<uint8_t> cmds;  // the requests in order, repeats of one command as one
    } cases[] = {
        {"goes on", false, 1, {fspserve::CC_GET_FILE, fspserve::CC_GET_DIR, fspserve::CC_GET_FILE, fspserve::CC_BYE}},
        {"stops", true, 0, {fspserve::CC_GET_FILE, fspserve::CC_GET_DIR, fspserve::CC_BYE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server_->SetVirtualDir("/logs", {{"app.log", real, 0, fspserve::RDTYPE_FILE}});
        if (c.bStillSmall) server_->SetListedSize("/logs/app.log", 0, 1);
        DIR_ENTRY* e = EntryFor("/logs/app.log", 0);
        const std::string local = Local("app.log");
        std::filesystem::remove(local);
        ASSERT_EQ(::close(::open(local.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
        ASSERT_EQ(::truncate(local.c_str(), from), 0);  // sparse: a resumed download's start
        server_->ClearLog();
        EXPECT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 0, e, nullptr), c.want);
        Settle();
        std::vector<uint8_t> cmds;
        for (const auto& q : server_->Log())
            if (cmds.empty() || cmds.back() != q.cmd) cmds.push_back(q.cmd);
        EXPECT_EQ(cmds, c.cmds);
        EXPECT_EQ(LogOf(fspserve::CC_BYE).size(), 1u);
    }
}

}  // namespace
}  // namespace retrieval_test
