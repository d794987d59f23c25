// The request/reply exchange: retransmission with growing waits and the
// acceptance tests every reply must pass.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fsp.h"
#include "printdebug.h"

namespace {

FspExchange exchange;
RUBUF& rbuf = exchange.rbuf;

// A wait that fails this many times in a row ends the exchange, so that a
// socket closed under it or a network gone for good cannot make it spin.
constexpr int kMaxFailedWaits = 3;

// At most this many datagrams already waiting are read before a request
// leaves, so that a flood cannot hold the request back.
constexpr int kMaxWaitingRead = 64;

// How often a wait tells the exchange's waitNotify how long it has waited.
constexpr uint64_t kWaitNoticeMs = 1000;

// The sequence number travels least significant byte first whatever the host.
inline void PutSeq(UBUF& u, uint16_t wSeq) {
    auto* b = reinterpret_cast<uint8_t*>(&u.seq);
    b[0] = static_cast<uint8_t>(wSeq & 0xFF);
    b[1] = static_cast<uint8_t>(wSeq >> 8);
}
inline uint16_t GetSeq(const RUBUF& u) {
    const auto* b = reinterpret_cast<const uint8_t*>(&u.seq);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// The checks on a reply whose header is in host order: its sequence number,
// its length and what it answers.
FspVerdict MatchReply(const RUBUF& reply, std::size_t bytes, const FspExpect& expect, uint16_t* lpwGotSeq) {
    const uint16_t wSeq = GetSeq(reply);
    if ((wSeq & 0xFFFC) != expect.seq) {
        if (lpwGotSeq) *lpwGotSeq = wSeq;
        return FspVerdict::WrongSequence;
    }
    if (FSP_HDR_LEN + static_cast<std::size_t>(reply.len) > bytes) return FspVerdict::BadLength;
    // Servers echo the request's command and position; a reply that does not
    // answers something else, and its data must not land anywhere. An error
    // carries no data that could land, and a server need not name the
    // position it refuses: it is taken wherever it points.
    if (reply.cmd == CC_ERR) return FspVerdict::Accept;
    if (reply.cmd != expect.cmd) return FspVerdict::WrongCommand;
    if ((expect.cmd == CC_GET_DIR || expect.cmd == CC_GET_FILE) && reply.pos != expect.pos)
        return FspVerdict::WrongPosition;
    return FspVerdict::Accept;
}

// A datagram that is not the reply to the request on its way may answer a
// request cancelled earlier on the same socket to the same server: its key
// is taken (nothing else of it), and that request is forgotten.
bool TakeCancelledKey(SOCKET s, const sockaddr_in& saTo, std::size_t bytes) {
    FspCancelledRequests& cancelled = exchange.cancelled;
    if (cancelled.nCount == 0 || cancelled.s != s || !SameAddress(cancelled.saTo, saTo)) return false;
    for (int i = 0; i < cancelled.nCount; ++i) {
        if (MatchReply(rbuf, bytes, cancelled.expect[i], nullptr) != FspVerdict::Accept) continue;
        exchange.key = rbuf.key;
        for (int j = i + 1; j < cancelled.nCount; ++j) cancelled.expect[j - 1] = cancelled.expect[j];
        --cancelled.nCount;
        _PRINTDEBUG("FSP_Interact: Key taken from the reply to a cancelled request.\n");
        return true;
    }
    return false;
}

void RememberCancelled(SOCKET s, const sockaddr_in& saTo, const FspExpect& expect) {
    FspCancelledRequests& cancelled = exchange.cancelled;
    if (cancelled.nCount > 0 && (cancelled.s != s || !SameAddress(cancelled.saTo, saTo))) cancelled.nCount = 0;
    cancelled.s = s;
    cancelled.saTo = saTo;
    if (cancelled.nCount == FspCancelledRequests::kMax) {
        for (int j = 1; j < cancelled.nCount; ++j) cancelled.expect[j - 1] = cancelled.expect[j];
        --cancelled.nCount;
    }
    cancelled.expect[cancelled.nCount++] = expect;
}

enum class Received {
    Reply,         // the reply to the request
    CancelledKey,  // a reply to a cancelled request: its key has been taken
    Ignored,       // anything else (its debug line written)
    Nothing,       // nothing was waiting (only when asked not to wait)
};

// Reads one datagram into rbuf and judges it against `expect`, writing the
// debug line of one that is ignored. With bDontWait, an empty socket gives
// Nothing instead of a failed receive.
Received ReceiveOne(SOCKET s, const sockaddr_in& saTo, const FspExpect& expect, bool bDontWait) {
    sockaddr_in saFrom{};
    socklen_t dwFromLen = sizeof saFrom;
    // MSG_TRUNC reports the datagram's true length, so one longer than the
    // record is told from one that fits exactly.
    const ssize_t nGot = ::recvfrom(s, &rbuf, sizeof rbuf, MSG_TRUNC | (bDontWait ? MSG_DONTWAIT : 0),
                                    reinterpret_cast<sockaddr*>(&saFrom), &dwFromLen);
    std::size_t bytes = 0;
    if (nGot < 0) {
        if (bDontWait && (errno == EAGAIN || errno == EWOULDBLOCK)) return Received::Nothing;
        saFrom = saTo;  // a failed receive counts as a short datagram
    } else {
        bytes = static_cast<std::size_t>(nGot);
    }
    uint16_t wGotSeq = 0;
    const FspVerdict verdict = FSP_JudgeReply(&rbuf, bytes, saFrom, saTo, expect, &wGotSeq);
    switch (verdict) {
        case FspVerdict::OtherSender: break;
        case FspVerdict::Accept: return Received::Reply;
        case FspVerdict::TooSmall: _PRINTDEBUG("FSP_Interact: Block received is too small!\n"); break;
        case FspVerdict::BadChecksum: _PRINTDEBUG("FSP_Interact: Block received with wrong checksum!\n"); break;
        case FspVerdict::WrongSequence:
            if (TakeCancelledKey(s, saTo, bytes)) return Received::CancelledKey;
            _PRINTDEBUG("FSP_Interact: Wrong sequence (got %d, expected %d)\n",
                        static_cast<int>(static_cast<int16_t>(wGotSeq)),
                        static_cast<int>(static_cast<int16_t>(expect.seq)));
            break;
        case FspVerdict::BadLength: _PRINTDEBUG("FSP_Interact: Buffer size too small!\n"); break;
        case FspVerdict::WrongCommand:
            _PRINTDEBUG("FSP_Interact: Wrong command (got 0x%02X, expected 0x%02X)\n", static_cast<unsigned>(rbuf.cmd),
                        static_cast<unsigned>(expect.cmd));
            break;
        case FspVerdict::WrongPosition:
            _PRINTDEBUG("FSP_Interact: Wrong position (got %lu, expected %lu)\n", static_cast<unsigned long>(rbuf.pos),
                        static_cast<unsigned long>(expect.pos));
            break;
    }
    return Received::Ignored;
}

// Before a request leaves a socket that has a cancelled request on it, the
// datagrams already waiting there are read: a reply to that request hands
// over its key, so the request goes out with the key the server expects.
// Nothing waiting can answer the request itself, which has not left yet.
void ReadWaitingReplies(SOCKET s, const sockaddr_in& saTo, const FspExpect& expect) {
    const FspCancelledRequests& cancelled = exchange.cancelled;
    for (int n = 0;
         n < kMaxWaitingRead && cancelled.nCount > 0 && cancelled.s == s && SameAddress(cancelled.saTo, saTo); ++n)
        if (ReceiveOne(s, saTo, expect, true) == Received::Nothing) break;
}

}  // namespace

FspExchange& FSP_Exchange() { return exchange; }

void FSP_ResetExchange() {
    const uint16_t wNetLen = exchange.client_net_len;  // the setting stays, what was found goes
    exchange = FspExchange{};
    exchange.client_net_len = wNetLen;
}

FspVerdict FSP_JudgeReply(RUBUF* lpReply, std::size_t bytes, const sockaddr_in& saFrom, const sockaddr_in& saTo,
                          const FspExpect& expect, uint16_t* lpwGotSeq) {
    if (!SameAddress(saFrom, saTo)) return FspVerdict::OtherSender;
    // A datagram longer than the record was cut by the receive: as good as none.
    if (bytes < FSP_HDR_LEN || bytes > sizeof(RUBUF)) return FspVerdict::TooSmall;
    const uint8_t cGotSum = lpReply->sum;
    if (FSP_UBufChecksum(lpReply, static_cast<uint16_t>(bytes), 1) != cGotSum) return FspVerdict::BadChecksum;
    lpReply->len = ntohs(lpReply->len);
    lpReply->pos = ntohl(lpReply->pos);
    return MatchReply(*lpReply, bytes, expect, lpwGotSeq);
}

// Retrieval calls this before its first request, yet there is nothing to
// prepare: the key and sequence number carry on from the last exchange on
// purpose, whatever the socket or server (a server ignores, for a while, a
// request without the key it handed out last), and every exchange starts its
// waits afresh.
void FSP_StartInteract() {}

namespace {

// The server takes a request with the key it replaced only 2 to 3 seconds
// after its answer (to keep a retransmission from being answered twice), so
// a request whose reply was lost gets through only then. The step of the
// schedule that waits from 2.25 s to 4.25 s after the first transmission is
// therefore split by two more transmissions, at 2.75 s and 3.25 s.
constexpr int16_t kSplitStep = 3;
constexpr uint32_t kSplitWait = 500;
constexpr uint32_t kSplitWaits = 2;
// Once the schedule's waits pass this, each is split into waits of this
// length: a repeated loss then costs seconds, not minutes.
constexpr uint32_t kLongestWait = 4000;

// The wait after the next transmission of a step of the schedule whose wait
// is dwStep, dwLeft of it still to come.
uint32_t NextWait(int16_t retry_send, uint32_t dwStep, uint32_t dwLeft) {
    if (retry_send == kSplitStep && dwStep - dwLeft < kSplitWait * kSplitWaits && dwLeft > kSplitWait)
        return kSplitWait;
    return dwLeft > kLongestWait ? kLongestWait : dwLeft;
}

// The preferred size each transmission of one request asks for, while a
// server's size is being found.
class SizeProbe {
public:
    SizeProbe(FspServerBlock& server, uint16_t wAt) : server_(server), wAt_(wAt) {}

    // The size transmission nSent (from 0) asks for: the server's for the first
    // kSameTries, then FSP_FRAME_BLOCK, then FSP_MAX_BLOCK; always the
    // server's once it is settled.
    uint16_t SizeFor(uint32_t nSent) const {
        const uint16_t wSize = server_.wSize;
        if (server_.bSettled || wSize <= FSP_FRAME_BLOCK || nSent < kSameTries) return wSize;
        return nSent < kSameTries + kFrameTries ? FSP_FRAME_BLOCK : static_cast<uint16_t>(FSP_MAX_BLOCK);
    }
    // Puts the size of transmission nSent into the request's extra block.
    void Put(UBUF& sbuf, uint32_t nSent) {
        const uint16_t wSize = SizeFor(nSent);
        if (nSent > 0 && wSize != wSent_[(nSent - 1) & 3])
            _PRINTDEBUG("FSP_Interact: No reply at %u-byte blocks, asking for %u.\n",
                        static_cast<unsigned>(wSent_[(nSent - 1) & 3]), static_cast<unsigned>(wSize));
        wSent_[nSent & 3] = wSize;
        sbuf.buf[wAt_] = static_cast<uint8_t>(wSize >> 8);
        sbuf.buf[wAt_ + 1] = static_cast<uint8_t>(wSize & 0xFF);
    }
    // The reply answers the transmission whose low sequence bits it carries
    // (the latest of them): what that one asked for is what gets through.
    void Answered(const RUBUF& reply, uint16_t wSeq) {
        if (server_.bSettled || reply.cmd == CC_ERR) return;
        const uint16_t wAsked = wSent_[wSeq & 3];
        if (wAsked < server_.wSize) {
            server_.wSize = wAsked;
            server_.bSettled = true;
            _PRINTDEBUG("FSP_Interact: Blocks of %u bytes are kept for this server.\n", static_cast<unsigned>(wAsked));
        } else if (reply.len > FSP_FRAME_BLOCK) {
            server_.bSettled = true;  // a reply that needs fragments gets through
        }
    }

private:
    static constexpr uint32_t kSameTries = 3;  // 2.25 s of silence
    // To 4.25 s: a lost reply's retransmission gets through by 3.25 s (see
    // kSplitStep), so a reply lost by chance never brings the size below the
    // most a frame carries.
    static constexpr uint32_t kFrameTries = 3;
    FspServerBlock& server_;
    uint16_t wAt_;  // where the extra block lies in the request's buffer
    uint16_t wSent_[4]{};
};

// The size found for the server at saTo, made (at the largest size) when it
// is new; the oldest server makes room when the table is full.
FspServerBlock& ServerBlock(const sockaddr_in& saTo) {
    FspBlockSizes& sizes = exchange.sizes;
    for (int i = 0; i < sizes.nCount; ++i)
        if (SameAddress(sizes.server[i].saTo, saTo)) return sizes.server[i];
    if (sizes.nCount == FspBlockSizes::kMax) {
        for (int j = 1; j < sizes.nCount; ++j) sizes.server[j - 1] = sizes.server[j];
        --sizes.nCount;
    }
    FspServerBlock& server = sizes.server[sizes.nCount++];
    server = FspServerBlock{saTo, FSP_MAX_PREFERRED, false};
    return server;
}

RUBUF* Interact(SOCKET s, const sockaddr_in* lpsaTo, uint8_t cmd, uint32_t pos, uint16_t l1, const void* p1,
                uint16_t l2, const void* p2, bool bGiveUp, SizeProbe* lpProbe) {
    uint16_t& key = exchange.key;
    uint16_t& myseq = exchange.myseq;
    UBUF sbuf;
    const uint16_t mlen = FSP_SetUBuf(&sbuf, cmd, key, 0, pos, p1, l1, p2, l2);
    if (mlen == 0) return nullptr;
    const FspExpect expect{static_cast<uint16_t>(myseq & 0xFFFC), cmd, pos};
    ReadWaitingReplies(s, *lpsaTo, expect);

    const uint32_t target_delay = 500;
    uint32_t busy_delay = 500;
    uint32_t idle_delay = 500;
    int nFailedWaits = 0;
    uint32_t nSent = 0;  // transmissions so far; its low two bits go into seq
    // The wait is cut at every whole second since the first transmission, to
    // tell the caller; without one to tell, it runs to its deadline.
    const uint64_t qwFirstSent = NET_NowMs();
    uint64_t qwNextNotice = qwFirstSent + kWaitNoticeMs;
    const auto waitUntil = [&](uint64_t qwDeadline) -> int32_t {
        if (!exchange.waitNotify) return NET_WaitReceiveUntil(s, qwDeadline);
        for (;;) {
            const uint64_t qwNow = NET_NowMs();
            if (qwNow >= qwNextNotice) {
                exchange.waitNotify(static_cast<uint32_t>(std::min<uint64_t>(qwNow - qwFirstSent, UINT32_MAX)));
                while (qwNextNotice <= qwNow) qwNextNotice += kWaitNoticeMs;
            }
            if (qwNextNotice >= qwDeadline) return NET_WaitReceiveUntil(s, qwDeadline);
            const int32_t nWait = NET_WaitReceiveUntil(s, qwNextNotice);
            if (nWait != 0) return nWait;
        }
    };

    // A request at a non-zero position may be sent without end. Past 0x7FFF
    // the 16-bit count would turn negative; going on from 4 instead keeps the
    // wait at its longest.
    for (int16_t retry_send = 0;; retry_send = static_cast<int16_t>(retry_send < 0x7FFF ? retry_send + 1 : 4)) {
        uint32_t w_delay;
        if (retry_send == 0) {
            busy_delay = (7 * busy_delay + target_delay) / 8;
            w_delay = busy_delay;
        } else if (retry_send == 1) {
            busy_delay = busy_delay + busy_delay / 2;
            w_delay = busy_delay;
        } else {
            // Only a request at position 0 is given up: it starts a listing,
            // a file or the goodbye, so a server that never answers it is
            // taken as absent (the port search moves on to the next port on
            // this). A request further into a transfer (where a resumed
            // download starts, too) goes to a server that has answered before;
            // its silence is taken as loss or load, and the request is
            // repeated for as long as it takes rather than losing the transfer
            // (the user can still cancel the wait). A caller that only looks,
            // and loses nothing by giving up, has every request given up.
            // The first two steps are made whatever env_timeout holds.
            if (bGiveUp && retry_send >= exchange.env_timeout) {
                _PRINTDEBUG("FSP_Interact: Remote server not responding.");
                return nullptr;
            }
            // The doubling stops at five minutes or more, so the step never
            // overflows to 0; its transmissions come every kLongestWait.
            if (idle_delay < 300000) idle_delay *= 2;
            w_delay = idle_delay;
        }

        for (uint32_t dwLeft = w_delay; dwLeft > 0;) {
            const uint32_t dwWait = NextWait(retry_send, w_delay, dwLeft);
            dwLeft -= dwWait;
            if (lpProbe) lpProbe->Put(sbuf, nSent);
            const auto wLow = static_cast<uint16_t>(nSent & 3);
            ++nSent;
            // A reply to a cancelled request that comes during the wait brings
            // the key the server now expects: the request it ignored goes out
            // again at once with that key, and its wait starts anew. Each
            // cancelled request can do this once, so the resending is bounded.
            for (bool bResend = true; bResend;) {
                bResend = false;
                sbuf.key = key;
                PutSeq(sbuf, static_cast<uint16_t>((myseq & 0xFFFC) | wLow));
                sbuf.sum = FSP_UBufChecksum(&sbuf, mlen, 0);
                if (::sendto(s, &sbuf, mlen, 0, reinterpret_cast<const sockaddr*>(lpsaTo), sizeof(sockaddr_in)) < 0) {
                    _PRINTDEBUG("FSP_Interact: Last call to sendto() generated error %d!\n", errno);
                    return nullptr;
                }

                // Datagrams that are ignored do not move this: anyone who can
                // reach the socket could otherwise hold the exchange for ever.
                const uint64_t qwDeadline = NET_NowMs() + dwWait;
                while (!bResend) {
                    const int32_t nWait = waitUntil(qwDeadline);
                    if (nWait == NET_WAIT_CANCELLED) {
                        _PRINTDEBUG("FSP_Interact: Wait cancelled.\n");
                        // The reply may still come, at any time: move the
                        // sequence on so that no later exchange takes it for
                        // its own, but let it hand over the key it brings.
                        myseq = static_cast<uint16_t>((myseq + 4) & 0xFFFC);
                        RememberCancelled(s, *lpsaTo, expect);
                        return nullptr;
                    }
                    if (nWait == SOCKET_ERROR) {
                        _PRINTDEBUG("FSP_Interact: Error returned from NET_WaitReceive()!\n");
                        if (++nFailedWaits >= kMaxFailedWaits) return nullptr;
                        continue;
                    }
                    nFailedWaits = 0;
                    if (nWait != 1) break;  // silence until the deadline: transmit again

                    const Received received = ReceiveOne(s, *lpsaTo, expect, false);
                    if (received == Received::CancelledKey) bResend = true;
                    if (received != Received::Reply) continue;
                    myseq = static_cast<uint16_t>((myseq + 4) & 0xFFFC);
                    key = rbuf.key;
                    if (lpProbe) lpProbe->Answered(rbuf, GetSeq(rbuf));
                    // Answered with the key it carried: a reply to a cancelled
                    // request that comes later brings a key the server has left.
                    FspCancelledRequests& cancelled = exchange.cancelled;
                    if (cancelled.s == s && SameAddress(cancelled.saTo, *lpsaTo)) cancelled.nCount = 0;
                    return &rbuf;
                }
            }
        }
    }
}

}  // namespace

RUBUF* FSP_Interact(SOCKET s, const sockaddr_in* lpsaTo, uint8_t cmd, uint32_t pos, uint16_t l1, const void* p1,
                    uint16_t l2, const void* p2) {
    return Interact(s, lpsaTo, cmd, pos, l1, p1, l2, p2, pos == 0, nullptr);
}

RUBUF* FSP_InteractOrGiveUp(SOCKET s, const sockaddr_in* lpsaTo, uint8_t cmd, uint32_t pos, uint16_t l1, const void* p1,
                            uint16_t l2, const void* p2) {
    return Interact(s, lpsaTo, cmd, pos, l1, p1, l2, p2, true, nullptr);
}

RUBUF* FSP_InteractBlock(SOCKET s, const sockaddr_in* lpsaTo, uint8_t cmd, uint32_t pos, uint16_t l1, const void* p1,
                         bool bAlwaysGiveUp) {
    const bool bGiveUp = bAlwaysGiveUp || pos == 0;
    const uint16_t wFixed = exchange.client_net_len;
    if (wFixed != 0) return Interact(s, lpsaTo, cmd, pos, l1, p1, sizeof wFixed, &wFixed, bGiveUp, nullptr);
    FspServerBlock& server = ServerBlock(*lpsaTo);
    SizeProbe probe(server, l1);
    const uint16_t wNetSize = htons(server.wSize);
    return Interact(s, lpsaTo, cmd, pos, l1, p1, sizeof wNetSize, &wNetSize, bGiveUp, &probe);
}

uint16_t FSP_GetBlockSize(const sockaddr_in* lpsaTo) {
    if (exchange.client_net_len != 0) return ntohs(exchange.client_net_len);
    const FspBlockSizes& sizes = exchange.sizes;
    for (int i = 0; i < sizes.nCount; ++i)
        if (SameAddress(sizes.server[i].saTo, *lpsaTo)) return sizes.server[i].wSize;
    return FSP_MAX_PREFERRED;
}

uint16_t FSP_StopInteract(SOCKET s, const sockaddr_in* lpsaTo) {
    return FSP_Interact(s, lpsaTo, CC_BYE, 0, 0, nullptr, 0, nullptr) ? 1 : 0;
}
