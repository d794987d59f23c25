// Fault rules: what they match, what they do to requests and replies, and the
// request log they are checked through.
#include "fspserve_fixture.h"

namespace fspserve_test {
namespace {

// Every datagram that arrives for a while after the server has handled the request.
std::vector<Reply> Collect(Client& c) {
    // Each datagram restarts the 60 ms wait, so the list ends at the first gap that long. An empty
    // list means nothing arrived, so a caller that expects silence first waits until the server
    // has counted the request.
    std::vector<Reply> got;
    while (auto r = c.Receive(60ms)) got.push_back(*r);
    return got;
}

// With the default match a rule has no condition and no limit, so it meets each request until
// ClearRules(). Tests that want a single hit set times = 1 in the match.
Rule MakeRule(Action a, fspserve::Match m = {}) {
    Rule r;
    r.action = a;
    r.match = m;
    return r;
}

// Runs one fault per case against a server of its own, with the same request for the first block
// of sub/data.bin. The case checks what the client receives; the loop checks that the log names
// the fault and that the same request gets a whole reply once the rule is gone.
TEST_F(ServerTest, ReplyFaults) {
    const std::string block = Pattern(2000).substr(0, 768);
    // An untouched reply: the sequence number echoed, and 768 data bytes because Req asks for 768
    // by default.
    auto goodShape = [&](const Reply& r) {
        EXPECT_TRUE(r.sumOk());
        EXPECT_EQ(r.cmd(), fspserve::CC_GET_FILE);
        EXPECT_EQ(r.seq(), 0x1230);
        EXPECT_EQ(r.data(), block);
    };
    struct Case {
        const char* name;
        Rule rule;
        // The ports are arguments because no server is running yet when the table is built. An
        // ASSERT inside a check leaves just that lambda, so the loop's log checks still run after
        // it.
        std::function<void(const std::vector<Reply>&, uint16_t serverPort, uint16_t otherPort)> check;
    };
    // With thenReply the faulty datagram goes out first and the intact reply after it, so such a
    // case expects two datagrams in that order.
    Rule thenGood = MakeRule(Action::CorruptChecksum);
    thenGood.thenReply = true;
    Rule shortParam = MakeRule(Action::ShortDatagram);
    shortParam.param = 3;
    // Asks for 40 bytes, which is more than a header. The fault still sends 11, one less than the
    // 12-byte header, so the result cannot pass for a whole reply.
    Rule shortTooLong = MakeRule(Action::ShortDatagram);
    shortTooLong.param = 40;
    Rule errText = MakeRule(Action::Error);
    errText.text = "go away";
    Rule otherThenGood = MakeRule(Action::OtherPort);
    otherThenGood.thenReply = true;
    std::vector<Case> cases = {
        {"drop reply", MakeRule(Action::DropReply), [](auto& got, auto, auto) { EXPECT_TRUE(got.empty()); }},
        {"duplicate", MakeRule(Action::Duplicate),
         [&](auto& got, auto, auto) {
             ASSERT_EQ(got.size(), 2u);
             // Whole datagrams are compared, key and checksum included, so a request answered
             // twice with a fresh key would fail here.
             EXPECT_EQ(got[0].raw, got[1].raw);
             goodShape(got[0]);
         }},
        {"corrupt checksum", MakeRule(Action::CorruptChecksum),
         [&](auto& got, auto, auto) {
             ASSERT_EQ(got.size(), 1u);
             EXPECT_FALSE(got[0].sumOk());
             EXPECT_EQ(got[0].data(), block);
         }},
        {"corrupt checksum, then the reply", thenGood,
         [&](auto& got, auto, auto) {
             ASSERT_EQ(got.size(), 2u);
             EXPECT_FALSE(got[0].sumOk());
             goodShape(got[1]);
             // Both datagrams carry the same key: they belong to one answer, for which the key
             // moved on once.
             EXPECT_EQ(got[0].raw[2], got[1].raw[2]);
             EXPECT_EQ(got[0].raw[3], got[1].raw[3]);
         }},
        {"wrong sequence", MakeRule(Action::WrongSequence),
         [&](auto& got, auto, auto) {
             ASSERT_EQ(got.size(), 1u);
             EXPECT_TRUE(got[0].sumOk());
             // The upper 14 bits must differ while the low two stay 0. For the request's 0x1230, a
             // reply with 0x1231 would fail both checks and one with 0x1234 would pass them.
             EXPECT_NE(got[0].seq() & 0xFFFC, 0x1230);
             EXPECT_EQ(got[0].seq() & 3, 0);
             EXPECT_EQ(got[0].data(), block);
         }},
        {"short datagram", MakeRule(Action::ShortDatagram),
         [](auto& got, auto, auto) {
             ASSERT_EQ(got.size(), 1u);
             // 8 is the length when the rule sets no param. Such a datagram has no whole header,
             // so these cases look at raw and leave the accessors alone.
             EXPECT_EQ(got[0].raw.size(), 8u);
             EXPECT_EQ(got[0].raw[0], fspserve::CC_GET_FILE);
         }},
        {"short datagram of 3", shortParam,
         [](auto& got, auto, auto) {
             ASSERT_EQ(got.size(), 1u);
             EXPECT_EQ(got[0].raw.size(), 3u);
         }},
        {"short datagram stays short", shortTooLong,
         [](auto& got, auto, auto) {
             ASSERT_EQ(got.size(), 1u);
             EXPECT_EQ(got[0].raw.size(), 11u);
         }},
        {"len beyond data", MakeRule(Action::LenBeyondData),
         [](auto& got, auto, auto) {
             ASSERT_EQ(got.size(), 1u);
             EXPECT_TRUE(got[0].sumOk());
             EXPECT_EQ(got[0].raw.size(), 12u + 768u);
             // The header claims 769 bytes while 768 arrived. The checksum is right, so the fault
             // shows when len is compared with the datagram's size.
             EXPECT_EQ(got[0].len(), 769);
         }},
        {"oversize", MakeRule(Action::Oversize),
         [&](auto& got, auto, auto) {
             ASSERT_EQ(got.size(), 1u);
             EXPECT_TRUE(got[0].sumOk());
             // More than 1024 data bytes although 768 were asked for, with len telling the true
             // size. The real block comes first, unchanged, and the surplus follows it.
             EXPECT_GT(got[0].raw.size(), 12u + 1024u);
             EXPECT_EQ(got[0].len(), got[0].raw.size() - 12);
             EXPECT_EQ(got[0].data().substr(0, 768), block);
         }},
        {"other port", MakeRule(Action::OtherPort),
         [&](auto& got, uint16_t port, uint16_t other) {
             ASSERT_EQ(got.size(), 1u);
             EXPECT_NE(other, port);
             EXPECT_EQ(got[0].fromPort, other);
             goodShape(got[0]);
         }},
        {"other port, then the reply", otherThenGood,
         [&](auto& got, uint16_t port, uint16_t other) {
             ASSERT_EQ(got.size(), 2u);
             EXPECT_EQ(got[0].fromPort, other);
             EXPECT_EQ(got[1].fromPort, port);
             goodShape(got[1]);
         }},
        {"error", MakeRule(Action::Error),
         [](auto& got, auto, auto) {
             ASSERT_EQ(got.size(), 1u);
             EXPECT_TRUE(got[0].sumOk());
             EXPECT_EQ(got[0].cmd(), fspserve::CC_ERR);
             EXPECT_EQ(got[0].seq(), 0x1230);
             // The explicit length takes in the terminator: 14 characters and the NUL make 15.
             EXPECT_EQ(got[0].data(), std::string("injected error", 15));
         }},
        {"error with text", errText,
         [](auto& got, auto, auto) {
             ASSERT_EQ(got.size(), 1u);
             EXPECT_EQ(got[0].data(), std::string("go away", 8));
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new server starts with no rules and an empty log, which is why one entry is expected
        // below. It also replaces the server of the previous round.
        auto& s = StartServer();
        s.AddRule(k.rule);
        Client c(s.Port());
        Req r{fspserve::CC_GET_FILE, "sub/data.bin"};
        r.seq = 0x1230;
        c.SendRaw(Build(r));
        // Waiting for the count makes Collect() start its 60 ms after the request was handled.
        // Without it a slow server could let the dropped reply case pass by chance.
        ASSERT_TRUE(s.WaitForRequests(1, 2s));
        k.check(Collect(c), s.Port(), s.OtherPort());
        auto log = s.Log();
        ASSERT_EQ(log.size(), 1u);
        // Answered holds even where no reply reached the client: the outcome says the request was
        // processed, and fault says what was done to its reply.
        EXPECT_EQ(log[0].outcome, Outcome::Answered);
        EXPECT_EQ(log[0].fault, k.rule.action);
        // The rule has no limit: the next request meets it too; cleared, the reply is whole.
        s.ClearRules();
        c.SendRaw(Build(r));
        auto after = c.Receive();
        ASSERT_TRUE(after);
        goodShape(*after);
        EXPECT_FALSE(s.Log().back().fault);
    }
}

// The rule delays the reply for position 0 alone, so the reply for 768, requested later, overtakes
// it.
TEST_F(ServerTest, DelayedReplyArrivesAfterTheNextOne) {
    auto& s = StartServer();
    fspserve::Match m;
    m.pos = 0;
    Rule delay = MakeRule(Action::Delay, m);
    delay.delay = 400ms;
    s.AddRule(delay);
    Client c(s.Port());
    // Taken before the send, so the time measured at the end covers the whole delay.
    auto t0 = std::chrono::steady_clock::now();
    Req a{fspserve::CC_GET_FILE, "sub/data.bin", 0};
    a.seq = 0x0010;
    c.SendRaw(Build(a));
    // The request counts as handled while its reply is still waiting, which lets the test look for
    // silence well inside the 400 ms.
    ASSERT_TRUE(s.WaitForRequests(1, 2s));
    EXPECT_TRUE(c.Quiet());
    Req b = a;
    b.pos = 768;
    b.seq = 0x0014;
    c.SendRaw(Build(b));
    auto first = c.Receive();
    auto second = c.Receive();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->pos(), 768u);
    EXPECT_EQ(second->pos(), 0u);
    EXPECT_EQ(second->seq(), 0x0010);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 400ms);
    EXPECT_TRUE(second->sumOk());
}

// The first reply is held back until another one goes out, and then follows it. With times = 1 the
// second reply is not held back in its turn, so both arrive: position 768, then 0.
TEST_F(ServerTest, ReorderedReplyFollowsTheNextReply) {
    auto& s = StartServer();
    fspserve::Match m;
    m.times = 1;
    s.AddRule(MakeRule(Action::Reorder, m));
    Client c(s.Port());
    Req a{fspserve::CC_GET_FILE, "sub/data.bin", 0};
    c.SendRaw(Build(a));
    ASSERT_TRUE(s.WaitForRequests(1, 2s));
    EXPECT_TRUE(c.Quiet()) << "held back";
    Req b = a;
    b.pos = 768;
    b.seq = 4;
    c.SendRaw(Build(b));
    auto got = Collect(c);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].pos(), 768u);
    EXPECT_EQ(got[1].pos(), 0u);
    EXPECT_EQ(got[1].seq(), 0);
}

// A held request changes nothing (with a long key hold, the key it carried is
// still the one the server takes when it is let go); its repeats are held in
// its place and only the last is answered; another client is served meanwhile.
TEST_F(ServerTest, HoldKeepsARequestUnansweredUntilReleasedThenAnswersItsLastRepeat) {
    fspserve::Options o;
    // Far longer than the test runs, so a wrong key would show up as KeyIgnored and not slip
    // through because the hold had run out.
    o.keyHold = 60s;
    auto& s = StartServer(o);
    Client c(s.Port());
    ASSERT_TRUE(c.File("sub/data.bin"));
    fspserve::Match at768;
    at768.cmd = fspserve::CC_GET_FILE;
    at768.path = "sub/data.bin";
    at768.pos = 768;
    // One hit covers the request and its repeat: the first uses up the rule, and the repeat is
    // held because its request is. The other client's request for the same block then passes.
    at768.times = 1;
    s.AddRule(MakeRule(Action::Hold, at768));

    Req r{fspserve::CC_GET_FILE, "sub/data.bin", 768};
    // Built by hand because Ask() would wait for a reply that is not due yet, and would put in its
    // own sequence number.
    r.key[0] = c.key()[0];
    r.key[1] = c.key()[1];
    r.seq = 0x0004;
    c.SendRaw(Build(r));
    ASSERT_TRUE(s.WaitForHeld(1, 2s));
    EXPECT_TRUE(c.Quiet());
    r.seq = 0x0005;  // the client's retransmission
    c.SendRaw(Build(r));
    ASSERT_TRUE(s.WaitForHeld(2, 2s));
    EXPECT_TRUE(c.Quiet());

    Client other(s.Port());
    auto served = other.File("sub/data.bin", 768);
    ASSERT_TRUE(served) << "another client is not held";
    EXPECT_EQ(served->data(), Pattern(2000).substr(768, 768));
    EXPECT_EQ(s.HeldCount(), 2u);

    auto log = s.Log();
    // Entry 0 is the opening exchange, 1 the held request, 2 its repeat and 3 the other client's
    // request.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].outcome, Outcome::Held);
    EXPECT_EQ(log[2].outcome, Outcome::Held);

    s.ReleaseHeld();  // returns once the request is answered
    log = s.Log();
    ASSERT_EQ(log.size(), 4u) << "the released request is the entry that was held";
    EXPECT_EQ(log[1].outcome, Outcome::Held);
    // The repeat's entry changes in place from Held to Answered, with no fifth entry and no higher
    // request count. Entry 1 stays Held, since the repeat took its place.
    EXPECT_EQ(log[2].outcome, Outcome::Answered);
    EXPECT_EQ(log[2].replyLen, 768u);
    EXPECT_EQ(s.RequestCount(), 4u);
    auto got = c.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->seq(), 0x0005);
    EXPECT_EQ(got->pos(), 768u);
    EXPECT_EQ(got->data(), Pattern(2000).substr(768, 768));
    EXPECT_TRUE(c.Quiet()) << "one reply for the request and its repeat";

    // The hold is over and the rule spent: the next request is answered at once.
    Req again{fspserve::CC_GET_FILE, "sub/data.bin", 768};
    // Copied from the reply by hand: SendRaw() and Receive() leave the client's own key alone, so
    // c.key() is still the old one.
    again.key[0] = got->raw[2];
    again.key[1] = got->raw[3];
    again.seq = 0x0008;
    c.SendRaw(Build(again));
    auto next = c.Receive();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->seq(), 0x0008);
    // Still 2 after the release: this is a running total of held requests, not the number waiting
    // now.
    EXPECT_EQ(s.HeldCount(), 2u);
}

// A held reply is made (the key moves on: the request repeated with the old
// key is ignored under a long key hold) and arrives only when released.
TEST_F(ServerTest, HoldReplyMovesTheKeyAndSendsTheReplyOnlyWhenReleased) {
    fspserve::Options o;
    o.keyHold = 60s;
    auto& s = StartServer(o);
    Client c(s.Port());
    ASSERT_TRUE(c.File("sub/data.bin"));
    fspserve::Match once;
    // The match names no field, so it takes the next request whatever that is. The opening
    // exchange is already over when the rule is added.
    once.times = 1;
    s.AddRule(MakeRule(Action::HoldReply, once));
    Req r{fspserve::CC_GET_FILE, "sub/data.bin", 768};
    r.key[0] = c.key()[0];
    r.key[1] = c.key()[1];
    r.seq = 0x0004;
    c.SendRaw(Build(r));
    ASSERT_TRUE(s.WaitUntilIdle(10s));
    EXPECT_TRUE(c.Quiet());
    // Same key, new sequence number. If the first request had changed nothing, as under
    // Action::Hold, its key would still be current; KeyIgnored in entry 2 shows that the key moved
    // when the reply was made.
    r.seq = 0x0005;
    c.SendRaw(Build(r));
    ASSERT_TRUE(s.WaitUntilIdle(10s));
    EXPECT_TRUE(c.Quiet());
    auto log = s.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].outcome, Outcome::Answered);
    EXPECT_EQ(log[1].fault, Action::HoldReply);
    EXPECT_EQ(log[2].outcome, Outcome::KeyIgnored);

    s.ReleaseHeld();
    auto got = c.Receive();
    ASSERT_TRUE(got);
    // What arrives is the reply made for the first request; the ignored repeat adds nothing to it.
    EXPECT_EQ(got->seq(), 0x0004);
    EXPECT_EQ(got->data(), Pattern(2000).substr(768, 768));
    EXPECT_TRUE(c.Quiet());
}

TEST_F(ServerTest, DropRequestLeavesSessionDropReplyMovesIt) {
    // With a long hold, a retransmission carrying the same key tells the two apart: a
    // lost request changed nothing, a lost reply gave the session a key the client lacks.
    fspserve::Options o;
    o.keyHold = 60s;
    for (Action a : {Action::DropRequest, Action::DropReply}) {
        SCOPED_TRACE(fspserve::ActionName(a));
        auto& s = StartServer(o);
        Client c(s.Port());
        // Gives the client a current key and is request 1 in the counts below. The rule then meets
        // request 2, and the identical datagram sent again is request 3.
        ASSERT_TRUE(c.Dir(""));
        fspserve::Match once;
        once.times = 1;
        s.AddRule(MakeRule(a, once));
        Req r{fspserve::CC_GET_DIR, ""};
        r.key[0] = c.key()[0];
        r.key[1] = c.key()[1];
        c.SendRaw(Build(r));
        ASSERT_TRUE(s.WaitForRequests(2, 2s));
        EXPECT_TRUE(c.Quiet());
        c.SendRaw(Build(r));
        ASSERT_TRUE(s.WaitForRequests(3, 2s));
        auto log = s.Log();
        if (a == Action::DropRequest) {
            EXPECT_EQ(log[1].outcome, Outcome::DroppedByRule);
            EXPECT_EQ(log[2].outcome, Outcome::Answered);
            EXPECT_TRUE(c.Receive());
        } else {
            EXPECT_EQ(log[1].outcome, Outcome::Answered);
            EXPECT_EQ(log[1].fault, Action::DropReply);
            EXPECT_EQ(log[2].outcome, Outcome::KeyIgnored);
            EXPECT_TRUE(c.Quiet());
        }
    }
}

// A path that drops fragmented datagrams: a reply longer than dropAbove is
// made (the key moves on) and lost; one of exactly that length arrives.
TEST_F(ServerTest, RepliesAboveTheSizeAreLostOnThePath) {
    fspserve::Options o;
    // Well above the sizes tried here, so the block cap does not shorten a reply before the path
    // limit can apply.
    o.maxBlock = 8192;
    // The limit covers the whole datagram, header included: 12 + 1452 = 1464 bytes pass, 1465 are
    // lost.
    o.dropAbove = 12 + 1452;
    auto& s = StartServer(o);
    s.SetVirtualFile("/big", Pattern(20000));
    Client c(s.Port());
    auto at = c.File("big", 0, 1452);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->raw.size(), 12u + 1452);
    EXPECT_EQ(at->data(), Pattern(20000).substr(0, 1452));

    // Too long by one byte: lost. The next reply is the first to arrive.
    const std::vector<uint8_t> oldKey(c.key(), c.key() + 2);
    // Starts at 1452 and asks for 1453 bytes, which ends at 2905 of 20000, so the end of the file
    // does not shorten the reply.
    Req large{fspserve::CC_GET_FILE, "big", 1452, 1453};
    large.key[0] = oldKey[0];
    large.key[1] = oldKey[1];
    c.SendRaw(Build(large));
    ASSERT_TRUE(s.WaitForRequests(2, 2s));
    EXPECT_EQ(s.DroppedCount(), 1u);
    EXPECT_EQ(s.ReplyCount(), 2u);  // made and sent, lost on the way
    auto log = s.Log();
    EXPECT_FALSE(log[0].fragmentDropped);
    EXPECT_TRUE(log[1].fragmentDropped);
    EXPECT_EQ(log[1].replyLen, 1453);

    // The key moved on with the lost reply: with a hold, the old key is ignored.
    s.SetKeyHold(60s);
    c.SendRaw(Build(large));
    ASSERT_TRUE(s.WaitForRequests(3, 2s));
    EXPECT_EQ(s.Log()[2].outcome, Outcome::KeyIgnored);

    s.SetKeyHold(0ms);
    s.SetDropAbove(0);  // off: every size arrives again
    // Still carries the old key, which is accepted now that the hold is 0, and asks for far more
    // than the former limit let through.
    Req small = large;
    small.preferred = 4096;
    small.seq = 4;
    c.SendRaw(Build(small));
    auto next = c.Receive();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->seq(), 4);
    EXPECT_EQ(next->data(), Pattern(20000).substr(1452, 4096));
    // Still 1: the ignored request had no reply to lose, and the last reply arrived.
    EXPECT_EQ(s.DroppedCount(), 1u);
}

TEST_F(ServerTest, RuleMatchingByFieldsSkipTimesAndIndex) {
    auto& s = StartServer();
    fspserve::Match byPos;
    byPos.cmd = fspserve::CC_GET_FILE;
    byPos.path = "sub/data.bin";
    byPos.pos = 768;
    // Among matching requests, skip lets the first pass and times then allows two hits: step 0 is
    // answered, steps 4 and 5 are dropped, step 6 is answered again. Steps 1 to 3 do not match, so
    // they use up neither number.
    byPos.skip = 1;
    byPos.times = 2;
    s.AddRule(MakeRule(Action::DropReply, byPos));
    fspserve::Match byIndex;
    // Requests are numbered from 0 as they arrive, so this hits step 7, the eighth request,
    // whatever it asks for.
    byIndex.index = 7;
    s.AddRule(MakeRule(Action::Error, byIndex));
    fspserve::Match pastZero;  // silent past position 0
    pastZero.cmd = fspserve::CC_GET_DIR;
    pastZero.path = "";
    // Matches positions from 1 upward. The empty path means the top folder alone, so step 2, which
    // lists sub at 768, is answered.
    pastZero.fromPos = 1;
    s.AddRule(MakeRule(Action::DropRequest, pastZero));
    Client c(s.Port());
    // cmd is compared just when answered is true, so the steps without a reply put 0 there.
    struct Step {
        Req req;
        bool answered;
        uint8_t cmd;
    } steps[] = {
        {{fspserve::CC_GET_FILE, "sub/data.bin", 768}, true, fspserve::CC_GET_FILE},  // 0: skipped once
        {{fspserve::CC_GET_FILE, "sub/data.bin", 0}, true, fspserve::CC_GET_FILE},    // 1: other pos
        {{fspserve::CC_GET_DIR, "sub", 768}, true, fspserve::CC_GET_DIR},             // 2: other cmd
        {{fspserve::CC_GET_FILE, "small.txt", 768}, true, fspserve::CC_GET_FILE},     // 3: other path
        {{fspserve::CC_GET_FILE, "sub/data.bin", 768}, false, 0},                     // 4: fires
        {{fspserve::CC_GET_FILE, "sub/data.bin", 768}, false, 0},                     // 5: fires, last
        {{fspserve::CC_GET_FILE, "sub/data.bin", 768}, true, fspserve::CC_GET_FILE},  // 6: used up
        {{fspserve::CC_GET_FILE, "sub/data.bin", 0}, true, fspserve::CC_ERR},         // 7: by index
        {{fspserve::CC_GET_FILE, "sub/data.bin", 0}, true, fspserve::CC_GET_FILE},    // 8
        {{fspserve::CC_GET_DIR, "", 0}, true, fspserve::CC_GET_DIR},                  // 9: position 0
        {{fspserve::CC_GET_DIR, "", 1}, false, 0},                                    // 10: past it
        {{fspserve::CC_GET_DIR, "", 4096}, false, 0},                                 // 11
    };
    uint64_t n = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE(n);
        c.SendRaw(Build(st.req));
        // One request at a time, so the server's numbering and the skip and times counts follow
        // the table. The trace was set before ++n and shows the step's index.
        ASSERT_TRUE(s.WaitForRequests(++n, 2s));
        auto got = Collect(c);
        ASSERT_EQ(got.size(), st.answered ? 1u : 0u);
        if (st.answered) {
            EXPECT_EQ(got[0].cmd(), st.cmd);
        }
    }
}

TEST_F(ServerTest, RatesAreSeededAndDeterministic) {
    // Plays 200 requests and draws them as a string, '.' for answered and 'x' for dropped. A new
    // server per call starts again from the seed, and waiting for each request ties every mark to
    // its own log entry.
    auto pattern = [&](uint64_t seed) {
        fspserve::Options o;
        o.seed = seed;
        auto& s = StartServer(o);
        fspserve::Match m;
        m.rate = 0.3;
        s.AddRule(MakeRule(Action::DropRequest, m));
        Client c(s.Port());
        std::string out;
        for (uint64_t i = 0; i < 200; ++i) {
            c.SendRaw(Build({fspserve::CC_GET_FILE, "small.txt"}));
            EXPECT_TRUE(s.WaitForRequests(i + 1, 2s));
            bool answered = s.Log().back().outcome == Outcome::Answered;
            if (answered) {
                EXPECT_TRUE(c.Receive());
            }
            out += answered ? '.' : 'x';
        }
        return out;
    };
    std::string a = pattern(42), b = pattern(42), other = pattern(43);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other);
    // 200 requests at a rate of 0.3 give 60 drops on average, with a standard deviation of about
    // 6.5, so both bounds lie more than four deviations away.
    auto drops = std::count(a.begin(), a.end(), 'x');
    EXPECT_GT(drops, 30);
    EXPECT_LT(drops, 95);
}

TEST_F(ServerTest, FallsSilentAndComesBack) {
    auto& s = StartServer();
    Client c(s.Port());
    // Silent from a given file position on, as a server that dies mid-file.
    fspserve::Match at;
    at.pos = 1536;
    at.times = 1;
    // The request that sets off the rule is itself logged as DroppedByRule; the silence then
    // lasts, and later requests are logged as Silent. times = 1 keeps position 1536 from setting
    // it off again after SetSilent(false).
    s.AddRule(MakeRule(Action::Silence, at));
    ASSERT_TRUE(c.File("sub/data.bin", 0));
    ASSERT_TRUE(c.File("sub/data.bin", 768));
    c.SendRaw(Build({fspserve::CC_GET_FILE, "sub/data.bin", 1536}));
    // Requests are counted during silence too, so the test can wait for one before it looks for a
    // missing reply.
    ASSERT_TRUE(s.WaitForRequests(3, 2s));
    EXPECT_TRUE(c.Quiet());
    EXPECT_TRUE(s.IsSilent());
    c.SendRaw(Build({fspserve::CC_GET_DIR, ""}));
    ASSERT_TRUE(s.WaitForRequests(4, 2s));
    EXPECT_TRUE(c.Quiet());
    auto log = s.Log();
    EXPECT_EQ(log[2].outcome, Outcome::DroppedByRule);
    EXPECT_EQ(log[3].outcome, Outcome::Silent);
    s.SetSilent(false);
    auto back = c.File("sub/data.bin", 1536);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->len(), 2000 - 1536);

    // Silent after a number of replies.
    s.SilenceAfterReplies(2);
    EXPECT_TRUE(c.Dir(""));
    EXPECT_TRUE(c.Dir(""));
    c.SendRaw(Build({fspserve::CC_GET_DIR, ""}));
    ASSERT_TRUE(s.WaitForRequests(8, 2s));
    EXPECT_TRUE(c.Quiet());
    EXPECT_EQ(s.Log().back().outcome, Outcome::Silent);
    s.SetSilent(false);
    EXPECT_TRUE(c.Dir(""));
    // With 0 the silence starts at once, before any further request.
    s.SilenceAfterReplies(0);
    EXPECT_TRUE(s.IsSilent());
}

TEST_F(ServerTest, CountsAndWaitsForRequests) {
    auto& s = StartServer();
    EXPECT_FALSE(s.WaitForRequests(1, 20ms));
    Client c(s.Port());
    // Sending from a second thread lets the wait below begin before all five requests have
    // arrived.
    std::thread t([&] {
        for (int i = 0; i < 5; ++i) c.SendRaw(Build({fspserve::CC_GET_DIR, ""}));
    });
    EXPECT_TRUE(s.WaitForRequests(5, 2s));
    t.join();
    EXPECT_EQ(s.RequestCount(), 5u);
    // Empties the client's socket. Ask() takes the first datagram that comes, so a leftover reply
    // would be mistaken for the answer to Dir() below.
    Collect(c);
    EXPECT_EQ(s.ReplyCount(), 5u);
    s.ClearLog();
    EXPECT_TRUE(s.Log().empty());
    ASSERT_TRUE(c.Dir(""));
    ASSERT_EQ(s.Log().size(), 1u);
    EXPECT_EQ(s.Log()[0].index, 5u) << "numbering goes on after clearing";
}

// Once idle, the server has handled every datagram sent before: no count to
// wait for, whatever the machine's load.
TEST_F(ServerTest, IdleOnceEveryDatagramSentIsHandled) {
    auto& s = StartServer();
    EXPECT_TRUE(s.WaitUntilIdle(2s));
    Client c(s.Port());
    for (int round = 1; round <= 20; ++round) {
        for (int i = 0; i < 10; ++i) c.SendRaw(Build({fspserve::CC_GET_DIR, ""}));
        ASSERT_TRUE(s.WaitUntilIdle(10s));
        // The counts must be exact in each round, 10 after the first and 200 after the last. The
        // replies are left unread, as they play no part here.
        ASSERT_EQ(s.RequestCount(), 10u * round);
        ASSERT_EQ(s.Log().size(), 10u * round);
    }
}

}  // namespace
}  // namespace fspserve_test
