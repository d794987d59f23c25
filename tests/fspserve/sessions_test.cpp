// Keys and sessions: a new key in every reply, stale keys, goodbyes.
#include "fspserve_fixture.h"

namespace fspserve_test {
namespace {

// The key sits in bytes 2 and 3 of a reply. Neighbouring keys must differ, but a key may come back
// later by chance, so the test asks for more than 30 distinct ones out of 40 and not for all 40.
TEST_F(ServerTest, NewKeyInEveryReply) {
    auto& s = StartServer();
    Client c(s.Port());
    std::set<std::pair<uint8_t, uint8_t>> keys;
    std::pair<uint8_t, uint8_t> prev{0x12, 0x34};
    for (int i = 0; i < 40; ++i) {
        auto r = c.Dir("");
        ASSERT_TRUE(r);
        std::pair<uint8_t, uint8_t> k{r->raw[2], r->raw[3]};
        EXPECT_NE(k, prev);
        prev = k;
        keys.insert(k);
    }
    EXPECT_GT(keys.size(), 30u);
}

// The hold is a minute while the stale key must be ignored, however slowly
// the test runs; then 150 ms, waited out in full before the stale key comes again.
TEST_F(ServerTest, StaleKeyIgnoredDuringHoldTakenAfter) {
    fspserve::Options o;
    o.keyHold = 60s;
    auto& s = StartServer(o);
    Client c(s.Port());
    ASSERT_TRUE(c.Dir(""));  // opens the session: no session yet, any key taken
    Req stale{fspserve::CC_GET_DIR, ""};
    // Flipping every bit of one byte gives a key that is certain to differ from the current one.
    stale.key[0] = static_cast<uint8_t>(c.key()[0] ^ 0xFF);
    stale.key[1] = c.key()[1];
    c.SendRaw(Build(stale));
    // The count includes the request that opened the session. Waiting for the second one first
    // means that the silence checked next is the server's decision and not a datagram still on its
    // way.
    ASSERT_TRUE(s.WaitForRequests(2, 2s));
    EXPECT_TRUE(c.Quiet());
    EXPECT_EQ(s.Log().back().outcome, Outcome::KeyIgnored);
    auto right = c.Dir("");  // the right key is taken at once
    ASSERT_TRUE(right);
    s.SetKeyHold(150ms);
    std::this_thread::sleep_for(200ms);
    c.SendRaw(Build(stale));
    auto late = c.Receive();
    ASSERT_TRUE(late) << "another key is taken once the hold time has passed";
    EXPECT_EQ(s.Log().back().outcome, Outcome::Answered);
}

TEST_F(ServerTest, AnyKeyAfterByeAndPerClientSessions) {
    fspserve::Options o;
    o.keyHold = 60s;
    auto& s = StartServer(o);
    Client a(s.Port()), b(s.Port());
    ASSERT_TRUE(a.Dir(""));
    ASSERT_TRUE(b.Dir("")) << "another client port has its own session";
    Req wrong{fspserve::CC_GET_DIR, ""};
    // Adding 1 wraps 255 to 0, so the byte differs from the right key whatever its value.
    wrong.key[0] = static_cast<uint8_t>(a.key()[0] + 1);
    wrong.key[1] = a.key()[1];
    a.SendRaw(Build(wrong));
    ASSERT_TRUE(s.WaitForRequests(3, 2s));
    EXPECT_TRUE(a.Quiet());
    auto bye = a.Bye();
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->cmd(), fspserve::CC_BYE);
    EXPECT_EQ(bye->len(), 0);
    EXPECT_EQ(bye->raw.size(), 12u);
    // This is the very datagram that was ignored above. The hold is a minute long, so the goodbye
    // is what makes the server take it now.
    a.SendRaw(Build(wrong));
    EXPECT_TRUE(a.Receive()) << "after the goodbye any key is taken";
}

TEST_F(ServerTest, HoldZeroTakesAnyKey) {
    auto& s = StartServer();
    Client c(s.Port());
    ASSERT_TRUE(c.Dir(""));
    Req other{fspserve::CC_GET_DIR, ""};
    other.key[0] = static_cast<uint8_t>(c.key()[0] + 1);
    // The other key follows at once, with no goodbye and no pause, so neither can be the reason it
    // is accepted.
    c.SendRaw(Build(other));
    EXPECT_TRUE(c.Receive());
}

TEST_F(ServerTest, ByeAnsweredWithErrorStillClosesSession) {
    fspserve::Options o;
    o.keyHold = 60s;
    o.byeError = true;
    auto& s = StartServer(o);
    Client c(s.Port());
    ASSERT_TRUE(c.Dir(""));
    auto bye = c.Bye();
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->cmd(), fspserve::CC_ERR);
    EXPECT_TRUE(bye->sumOk());
    Req any{fspserve::CC_GET_DIR, ""};
    any.key[0] = static_cast<uint8_t>(c.key()[0] + 1);
    c.SendRaw(Build(any));
    auto taken = c.Receive();
    ASSERT_TRUE(taken) << "the refused goodbye closed the session all the same";
    s.SetByeError(false);
    // The request just answered opened a new session under the same 60 s hold, so this goodbye
    // must carry the key from that reply. With byeError switched off, the server answers CC_BYE
    // instead of CC_ERR.
    Req bye2{fspserve::CC_BYE, ""};
    bye2.key[0] = taken->raw[2];
    bye2.key[1] = taken->raw[3];
    c.SendRaw(Build(bye2));
    auto r2 = c.Receive();
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->cmd(), fspserve::CC_BYE);
}

}  // namespace
}  // namespace fspserve_test
