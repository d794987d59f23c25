// A short real-time path against the test server: a lost reply costs one
// real 500 ms wait, then the retransmission is answered.
#include <gtest/gtest.h>

#include <string>

#include "debug_capture.h"
#include "fsp.h"
#include "fspserve.h"

namespace {

TEST(ExchangeRealTime, LostReplyIsRecoveredByRetransmission) {
    ASSERT_EQ(FSP_Init(), 1);
    fspserve::Options opt;
    fspserve::Server server(opt);
    server.SetVirtualFile("/hello.txt", "hello, world\n");
    fspserve::Rule drop;
    drop.match.cmd = CC_GET_FILE;
    // Limits the loss to the first file request; without it the retransmissions would go
    // unanswered too, and the exchange would give up.
    drop.match.times = 1;
    drop.action = fspserve::Action::DropReply;
    server.AddRule(drop);
    std::string err;
    ASSERT_TRUE(server.Start(&err)) << err;

    sockaddr_in sa;
    SOCKET s = FSP_Connect(0, "127.0.0.1", server.Port(), &sa);
    ASSERT_NE(s, INVALID_SOCKET);
    const uint16_t seq0 = FSP_Exchange().myseq;
    const char path[] = "hello.txt";
    // sizeof counts the terminating NUL, so 10 bytes of path go out, then the 2-byte block size.
    RUBUF* r = FSP_Interact(s, &sa, CC_GET_FILE, 0, sizeof path, path, 2, &FSP_Exchange().client_net_len);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->cmd, CC_GET_FILE);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r->buf), r->len), "hello, world\n");
    // The low two bits number the transmissions, so two sends still advance the sequence by a
    // single 4; the cast lets 0xFFFC wrap to 0.
    EXPECT_EQ(FSP_Exchange().myseq, static_cast<uint16_t>(seq0 + 4));
    EXPECT_EQ(FSP_StopInteract(s, &sa), 1);

    auto log = server.Log();
    // The request, its retransmission and the goodbye, which is why the log is read after
    // FSP_StopInteract.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].seq & 3, 0);
    EXPECT_EQ(log[1].seq & 3, 1);  // the retransmission
    EXPECT_EQ(log[1].seq & 0xFFFC, log[0].seq & 0xFFFC);
    EXPECT_EQ(log[2].cmd, CC_BYE);
    FSP_Disconnect(s);
    server.Stop();
}

}  // namespace
