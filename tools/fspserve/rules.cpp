// Fault rules: which requests a rule matches, and what it does to the reply.
#include "server_impl.h"

#include <algorithm>

namespace fspserve {

// Decides whether a fault rule applies to a request and carries it out. Fires tests a rule's match
// and uses up its counts, so asking has a side effect. IsRequestAction tells the actions aimed at
// the request itself from the rest, which ApplyReplyFault works on the finished reply. HoldBack
// keeps requests under a Hold rule. ActionName gives a printable name, or "?" for a value outside
// its cases.
const char* ActionName(Action a) {
    switch (a) {
        case Action::DropRequest: return "drop request";
        case Action::Silence: return "silence";
        case Action::DropReply: return "drop reply";
        case Action::Duplicate: return "duplicate";
        case Action::Delay: return "delay";
        case Action::Reorder: return "reorder";
        case Action::CorruptChecksum: return "corrupt checksum";
        case Action::WrongSequence: return "wrong sequence";
        case Action::ShortDatagram: return "short datagram";
        case Action::LenBeyondData: return "len beyond data";
        case Action::Oversize: return "oversize";
        case Action::OtherPort: return "other port";
        case Action::Error: return "error";
        case Action::WrongPosition: return "wrong position";
        case Action::WrongCommand: return "wrong command";
        case Action::Hold: return "hold";
        case Action::HoldReply: return "hold reply";
    }
    return "?";
}

// Fields left unset match anything, and so does a negative cmd. The fields are tested first, then
// the roll, then skip, so a request that fails a field uses up neither a random number nor a
// count. With skip 2 and times 1, the first two matches pass, the third fires and later ones do
// not.
bool Server::Impl::Fires(Rule& rule, const Request& r) {
    Match& m = rule.match;
    if (m.cmd >= 0 && m.cmd != r.cmd) return false;
    if (m.pos && *m.pos != r.pos) return false;
    if (m.fromPos && r.pos < *m.fromPos) return false;
    if (m.path && *m.path != r.path) return false;
    if (m.index && *m.index != r.index) return false;
    // 0 means used up. A negative count is not lowered further down and so has no limit.
    if (m.times == 0) return false;
    if (m.rate < 1.0) {
        double roll = static_cast<double>(rng() >> 11) * 0x1.0p-53;
        if (!(roll < m.rate)) return false;
    }
    if (m.skip > 0) {
        --m.skip;
        return false;
    }
    if (m.times > 0) --m.times;
    return true;
}

bool Server::Impl::IsRequestAction(Action a) {
    return a == Action::DropRequest || a == Action::Silence || a == Action::Hold;
}

// Returns true when the request is to stay unanswered. A resend from the same address and port for
// the same cmd, pos and path refreshes its entry and spends no rule: with times 1, a request and
// three resends leave one entry with the latest datagram, and heldCount raised by 4.
bool Server::Impl::HoldBack(const uint8_t* d, size_t n, const sockaddr_in& from, const Request& r) {
    auto same = [&](const Held& h) {
        return h.from.sin_addr.s_addr == from.sin_addr.s_addr && h.from.sin_port == from.sin_port && h.cmd == r.cmd &&
               h.pos == r.pos && h.path == r.path;
    };
    auto it = std::find_if(held.begin(), held.end(), same);
    if (it == held.end()) {
        auto rule = std::find_if(rules.begin(), rules.end(),
                                 [&](Rule& rl) { return rl.action == Action::Hold && Fires(rl, r); });
        if (rule == rules.end()) return false;
        it = held.insert(held.end(), Held{{}, from, 0, r.cmd, r.pos, r.path});
    }
    it->datagram.assign(d, d + n);
    it->index = r.index;
    ++heldCount;
    return true;
}

void Server::Impl::ApplyReplyFault(const Rule& rule, Session& s, const sockaddr_in& to,
                                   const std::vector<uint8_t>& good, const Request& r, const uint8_t key[2],
                                   const uint8_t seq[2]) {
    std::vector<uint8_t> bad = good;
    switch (rule.action) {
        case Action::DropReply: return;
        case Action::Duplicate:
            Send(s, sock, to, good);
            SendRaw(sock, to, good);
            return;
        case Action::Delay: pending.push_back({Clock::now() + rule.delay + opt.replyDelay, sock, to, good}); return;
        case Action::HoldReply: heldReplies.push_back({Clock::now(), sock, to, good}); return;
        case Action::Reorder:
            if (s.held) SendRaw(sock, to, *s.held);
            s.held = good;
            return;
        // Not resealed, unlike the sequence and length cases below, so the checksum no longer fits
        // the data.
        case Action::CorruptChecksum: bad[1] = static_cast<uint8_t>(bad[1] + 1); break;
        case Action::WrongSequence:
            bad[4] ^= 0x04;
            Reseal(bad);
            break;
        // Capped one byte below the header size, so no param can yield a complete header.
        case Action::ShortDatagram: bad.resize(std::min<size_t>(rule.param ? rule.param : 8, kHeaderSize - 1)); break;
        case Action::LenBeyondData:
            PutBE16(&bad[6], static_cast<uint16_t>(GetBE16(&bad[6]) + (rule.param ? rule.param : 1)));
            Reseal(bad);
            break;
        case Action::Oversize: {
            size_t n = std::max<size_t>(rule.param, kMaxData + 1);
            n = std::min(n, kMaxRawBlock);
            bad.resize(kHeaderSize + n, 'X');
            PutBE16(&bad[6], static_cast<uint16_t>(n));
            Reseal(bad);
            break;
        }
        case Action::OtherPort: break;
        case Action::Error:
            bad = BuildReply(CC_ERR, key, seq, rule.errorPos.value_or(r.pos),
                             (rule.text.empty() ? std::string("injected error") : rule.text) + '\0');
            break;
        case Action::WrongPosition: {
            Request moved = r;
            // Data and position both belong to the moved request, so the reply agrees with itself
            // but not with what was asked.
            moved.pos = rule.param;
            std::string data;
            bad = BuildReply(Answer(moved, data), key, seq, rule.param, data);
            break;
        }
        case Action::WrongCommand:
            bad[0] = static_cast<uint8_t>(rule.param ? rule.param : CC_GET_DIR);
            Reseal(bad);
            break;
        case Action::DropRequest:
        case Action::Silence:
        case Action::Hold: break;
    }
    // Cases that returned above do not get here, so thenReply has no effect on them. OtherPort
    // sends an unchanged copy through the second socket.
    Send(s, rule.action == Action::OtherPort ? other : sock, to, bad);
    if (rule.thenReply) Send(s, sock, to, good);
}

}  // namespace fspserve
