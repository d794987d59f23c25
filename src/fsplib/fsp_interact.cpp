// The request/reply exchange: retransmission with growing waits and the
// acceptance tests every reply must pass.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "fsp.h"
#include "printdebug.h"

uint16_t key = 0;
uint16_t myseq = 0;
int16_t env_timeout = 6;

namespace {

RUBUF rbuf;

// A wait that fails this many times in a row ends the exchange, so that a
// socket closed under it or a network gone for good cannot make it spin.
constexpr int kMaxFailedWaits = 3;

// The sequence number travels least significant byte first whatever the host.
inline void PutSeq(UBUF& u, uint16_t seq) {
    auto* b = reinterpret_cast<uint8_t*>(&u.seq);
    b[0] = static_cast<uint8_t>(seq & 0xFF);
    b[1] = static_cast<uint8_t>(seq >> 8);
}
inline uint16_t GetSeq(const RUBUF& u) {
    const auto* b = reinterpret_cast<const uint8_t*>(&u.seq);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

}  // namespace

FspVerdict FSP_JudgeReply(RUBUF* reply, std::size_t bytes, const sockaddr_in& from, const sockaddr_in& to,
                          uint16_t expectSeq, uint16_t* gotSeq) {
    if (from.sin_addr.s_addr != to.sin_addr.s_addr || from.sin_port != to.sin_port) return FspVerdict::OtherSender;
    // A datagram longer than the record was cut by the receive: as good as none.
    if (bytes < FSP_HDR_LEN || bytes > sizeof(RUBUF)) return FspVerdict::TooSmall;
    const uint8_t got = reply->sum;
    if (FSP_UBufChecksum(reply, static_cast<uint16_t>(bytes), 1) != got) return FspVerdict::BadChecksum;
    reply->len = ntohs(reply->len);
    reply->pos = ntohl(reply->pos);
    const uint16_t seq = GetSeq(*reply);
    if ((seq & 0xFFFC) != expectSeq) {
        if (gotSeq) *gotSeq = seq;
        return FspVerdict::WrongSequence;
    }
    if (FSP_HDR_LEN + static_cast<std::size_t>(reply->len) > bytes) return FspVerdict::BadLength;
    return FspVerdict::Accept;
}

void FSP_StartInteract() {}

RUBUF* FSP_Interact(SOCKET s, const sockaddr_in* lpsaTo, uint8_t cmd, uint32_t pos, uint16_t l1, const void* p1,
                    uint16_t l2, const void* p2) {
    UBUF sbuf;
    const uint16_t mlen = FSP_SetUBuf(&sbuf, cmd, key, 0, pos, p1, l1, p2, l2);
    if (mlen == 0) return nullptr;

    const uint32_t target_delay = 500;
    uint32_t busy_delay = 500;
    uint32_t idle_delay = 500;
    int failedWaits = 0;

    for (int16_t retry_send = 0;; retry_send = static_cast<int16_t>(retry_send < 0x7FFF ? retry_send + 1 : 4)) {
        PutSeq(sbuf, static_cast<uint16_t>((myseq & 0xFFFC) | (retry_send & 3)));
        sbuf.sum = FSP_UBufChecksum(&sbuf, mlen, 0);

        uint32_t w_delay;
        if (retry_send == 0) {
            busy_delay = (7 * busy_delay + target_delay) / 8;
            w_delay = busy_delay;
        } else if (retry_send == 1) {
            busy_delay = busy_delay + busy_delay / 2;
            w_delay = busy_delay;
        } else {
            if (pos == 0 && retry_send >= env_timeout) {
                _PRINTDEBUG("FSP_Interact: Remote server not responding.");
                return nullptr;
            }
            if (idle_delay < 300000) idle_delay *= 2;
            w_delay = idle_delay;
        }

        if (::sendto(s, &sbuf, mlen, 0, reinterpret_cast<const sockaddr*>(lpsaTo), sizeof(sockaddr_in)) < 0) {
            _PRINTDEBUG("FSP_Interact: Last call to sendto() generated error %d!\n", errno);
            return nullptr;
        }

        for (;;) {
            const int32_t w = NET_WaitReceive(s, w_delay);
            if (w == NET_WAIT_CANCELLED) {
                _PRINTDEBUG("FSP_Interact: Wait cancelled.\n");
                // The reply may still come, moments later: move the sequence
                // on so that the next exchange never takes it for its own.
                myseq = static_cast<uint16_t>((myseq + 4) & 0xFFFC);
                return nullptr;
            }
            if (w == SOCKET_ERROR) {
                _PRINTDEBUG("FSP_Interact: Error returned from NET_WaitReceive()!\n");
                if (++failedWaits >= kMaxFailedWaits) return nullptr;
                continue;
            }
            failedWaits = 0;
            if (w != 1) break;  // silence: transmit again

            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            // MSG_TRUNC reports the datagram's true length, so one longer
            // than the record is told from one that fits exactly.
            ssize_t got = ::recvfrom(s, &rbuf, sizeof rbuf, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLen);
            std::size_t bytes = 0;
            if (got < 0) {
                from = *lpsaTo;  // a failed receive counts as a short datagram
            } else {
                bytes = static_cast<std::size_t>(got);
            }
            uint16_t gotSeq = 0;
            switch (FSP_JudgeReply(&rbuf, bytes, from, *lpsaTo, myseq, &gotSeq)) {
                case FspVerdict::OtherSender:
                    continue;
                case FspVerdict::TooSmall:
                    _PRINTDEBUG("FSP_Interact: Block received is too small!\n");
                    continue;
                case FspVerdict::BadChecksum:
                    _PRINTDEBUG("FSP_Interact: Block received with wrong checksum!\n");
                    continue;
                case FspVerdict::WrongSequence:
                    _PRINTDEBUG("FSP_Interact: Wrong sequence (got %d, expected %d)\n",
                                static_cast<int>(static_cast<int16_t>(gotSeq)),
                                static_cast<int>(static_cast<int16_t>(myseq)));
                    continue;
                case FspVerdict::BadLength:
                    _PRINTDEBUG("FSP_Interact: Buffer size too small!\n");
                    continue;
                case FspVerdict::Accept:
                    break;
            }
            myseq = static_cast<uint16_t>((myseq + 4) & 0xFFFC);
            key = rbuf.key;
            return &rbuf;
        }
    }
}

uint16_t FSP_StopInteract(SOCKET s, const sockaddr_in* lpsaTo) {
    return FSP_Interact(s, lpsaTo, CC_BYE, 0, 0, nullptr, 0, nullptr) ? 1 : 0;
}
