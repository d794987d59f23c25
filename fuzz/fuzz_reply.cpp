// Any datagram from anyone: the acceptance checks must judge it without
// reading past what was received, and accept only a reply that answers the
// request. The first input byte chooses whether the datagram comes from the
// server's address, which sequence and command are expected; the next four
// the expected position.
#include <arpa/inet.h>

#include <cstring>

#include "fsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint8_t sel = data[0];
    const uint32_t pos = (uint32_t{data[1]} << 24) | (uint32_t{data[2]} << 16) | (uint32_t{data[3]} << 8) | data[4];
    data += 5;
    size -= 5;

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(2121);
    sockaddr_in from = to;
    if (sel & 1) from.sin_port = htons(2122);

    static const uint8_t kCommands[] = {CC_GET_DIR, CC_GET_FILE, CC_BYE, CC_ERR};
    FspExpect expect{};
    expect.cmd = kCommands[(sel >> 1) & 3];
    expect.seq = static_cast<uint16_t>((sel >> 3) << 2);
    expect.pos = pos;

    // The receive writes at most the record; a longer datagram reports its
    // true length, as MSG_TRUNC does.
    static RUBUF reply;
    std::memset(&reply, 0, sizeof reply);
    std::memcpy(&reply, data, size < sizeof reply ? size : sizeof reply);
    uint16_t got = 0;
    FspVerdict v = FSP_JudgeReply(&reply, size, from, to, expect, &got);
    if (v == FspVerdict::Accept) {
        // What callers rely on after acceptance.
        if (FSP_HDR_LEN + reply.len > size || reply.len > FSP_MAX_REPLY_BLOCK) __builtin_trap();
        if (reply.cmd != expect.cmd && reply.cmd != CC_ERR) __builtin_trap();
        // An error is taken at whatever position it names: it carries no data.
        if (reply.cmd != CC_ERR && (expect.cmd == CC_GET_DIR || expect.cmd == CC_GET_FILE) && reply.pos != expect.pos)
            __builtin_trap();
        const auto* seq = reinterpret_cast<const uint8_t*>(&reply.seq);
        if (((seq[0] | (seq[1] << 8)) & 0xFFFC) != expect.seq) __builtin_trap();
    }
    return 0;
}
