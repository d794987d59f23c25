// Keys and sessions: a datagram is checked (length, checksum, key) and answered;
// each reply gives the client's session a new key.
#include "server_impl.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>

namespace fspserve {

void Reseal(std::vector<uint8_t>& d) {
    d[1] = 0;
    d[1] = Checksum(d.data(), d.size(), 0);
}

uint8_t Checksum(const uint8_t* data, size_t size, uint32_t start) {
    // A 32-bit accumulator folds to the same 8 bits as a 16-bit one, wrapping
    // or not: the carries it keeps are multiples of 256 on both sides of the
    // fold. The sum byte counts as 0: it is added with the rest and taken off
    // again, which keeps the loop plain enough for the compiler to vectorise.
    uint32_t acc = start;
    for (size_t i = 0; i < size; ++i) acc += data[i];
    if (size > 1) acc -= data[1];
    return static_cast<uint8_t>(acc + (acc >> 8));
}

const char* OutcomeName(Outcome o) {
    switch (o) {
        case Outcome::Answered: return "answered";
        case Outcome::BadDatagram: return "bad datagram";
        case Outcome::BadChecksum: return "bad checksum";
        case Outcome::KeyIgnored: return "key ignored";
        case Outcome::DroppedByRule: return "dropped by rule";
        case Outcome::Silent: return "silent";
        case Outcome::Held: return "held";
    }
    return "?";
}

std::vector<uint8_t> Server::Impl::BuildReply(uint8_t cmd, const uint8_t key[2], const uint8_t seq[2], uint32_t pos,
                                              const std::string& data) {
    std::vector<uint8_t> d(kHeaderSize + data.size());
    d[0] = cmd;
    d[2] = key[0];
    d[3] = key[1];
    d[4] = seq[0];
    d[5] = seq[1];
    PutBE16(&d[6], static_cast<uint16_t>(data.size()));
    PutBE32(&d[8], pos);
    std::memcpy(d.data() + kHeaderSize, data.data(), data.size());
    Reseal(d);
    return d;
}

void Server::Impl::Handle(const uint8_t* d, size_t n, const sockaddr_in& from, const Held* released) {
    std::lock_guard lock(mu);
    Request r;
    r.index = released ? released->index : requestCount++;
    r.length = n;
    r.clientPort = ntohs(from.sin_port);
    r.at = Clock::now();
    auto finish = [&](Outcome o) {
        r.outcome = o;
        if (opt.keepLog) {
            // A released request's entry (unless the log was cleared since) is
            // the one that said it was held.
            auto entry = std::find_if(log.rbegin(), log.rend(), [&](const Request& e) { return e.index == r.index; });
            if (released && entry != log.rend())
                *entry = r;
            else
                log.push_back(r);
        }
        cv.notify_all();
    };
    if (n < kHeaderSize) return finish(Outcome::BadDatagram);
    r.cmd = d[0];
    r.key = static_cast<uint16_t>(d[2] | d[3] << 8);
    r.seq = static_cast<uint16_t>(d[4] | d[5] << 8);
    uint16_t len = GetBE16(d + 6);
    r.pos = GetBE32(d + 8);
    size_t have = std::min<size_t>(len, n - kHeaderSize);
    const char* data = reinterpret_cast<const char*>(d + kHeaderSize);
    r.path.assign(data, strnlen(data, have));
    if (kHeaderSize + len > n) return finish(Outcome::BadDatagram);
    if (n - kHeaderSize - len >= 2) r.preferred = GetBE16(d + kHeaderSize + len);
    if (Checksum(d, n, static_cast<uint32_t>(n)) != d[1]) return finish(Outcome::BadChecksum);
    if (silent) return finish(Outcome::Silent);
    if (!released && HoldBack(d, n, from, r)) return finish(Outcome::Held);
    for (Rule& rule : rules) {
        if (IsRequestAction(rule.action) && rule.action != Action::Hold && Fires(rule, r)) {
            if (rule.action == Action::Silence) silent = true;
            return finish(Outcome::DroppedByRule);
        }
    }

    uint64_t id = uint64_t{from.sin_addr.s_addr} << 16 | from.sin_port;
    Session& s = sessions[id];
    auto now = Clock::now();
    bool keyOk = !s.open || (d[2] == s.key[0] && d[3] == s.key[1]);
    if (!keyOk && now - s.lastReply < opt.keyHold) return finish(Outcome::KeyIgnored);

    std::string out;
    uint8_t cmd = Answer(r, out);
    uint8_t key[2];
    do {
        uint16_t k = static_cast<uint16_t>(rng());
        key[0] = static_cast<uint8_t>(k);
        key[1] = static_cast<uint8_t>(k >> 8);
    } while (key[0] == s.key[0] && key[1] == s.key[1]);  // a new key every time
    const uint8_t seq[2] = {d[4], d[5]};
    std::vector<uint8_t> good = BuildReply(cmd, key, seq, r.pos, out);
    s.key[0] = key[0];
    s.key[1] = key[1];
    s.open = r.cmd != CC_BYE;
    s.lastReply = now;
    r.replyCmd = cmd;
    r.replyLen = static_cast<uint16_t>(out.size());
    r.fragmentDropped = opt.dropAbove != 0 && good.size() > opt.dropAbove;

    Rule* fault = nullptr;
    for (Rule& rule : rules) {
        if (!IsRequestAction(rule.action) && Fires(rule, r)) {
            fault = &rule;
            break;
        }
    }
    if (fault) {
        r.fault = fault->action;
        ApplyReplyFault(*fault, s, from, good, r, key, seq);
    } else {
        Send(s, sock, from, good);
    }
    if (silenceAfter && --*silenceAfter == 0) {
        silent = true;
        silenceAfter.reset();
    }
    finish(Outcome::Answered);
}

}  // namespace fspserve
