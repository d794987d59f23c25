// Any datagram from anyone: the acceptance checks must judge it without
// reading past what was received. The first input byte chooses whether the
// datagram comes from the server's address and which sequence is expected.
#include <arpa/inet.h>

#include <cstring>

#include "fsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t sel = data[0];
    ++data;
    --size;

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(2121);
    sockaddr_in from = to;
    if (sel & 1) from.sin_port = htons(2122);

    // The receive writes at most the record; a longer datagram reports its
    // true length, as MSG_TRUNC does.
    static RUBUF reply;
    std::memset(&reply, 0, sizeof reply);
    std::memcpy(&reply, data, size < sizeof reply ? size : sizeof reply);
    const uint16_t expect = static_cast<uint16_t>((sel >> 1) << 2);
    uint16_t got = 0;
    FspVerdict v = FSP_JudgeReply(&reply, size, from, to, expect, &got);
    if (v == FspVerdict::Accept) {
        // What callers rely on after acceptance.
        if (FSP_HDR_LEN + reply.len > size || reply.len > FSP_MAX_REPLY_BLOCK) __builtin_trap();
    }
    return 0;
}
