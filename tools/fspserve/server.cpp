// The server thread, sending, and the public API.
#include "server_impl.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fspserve {

// Runs one thread that reads datagrams from a UDP socket and hands them to Handle, while other
// threads steer it through the setters and wait on its progress. The scripts, rules, queues and
// counters they share are guarded by mu, and cv announces changes to them. Replies pass through
// Send and SendRaw to Transmit, either at once or after a wait in pending, which Run empties; all
// three expect mu to be held already. A pipe wakes the loop for a stop or a release. Start opens
// the descriptors before the thread exists, and Stop closes them after it has ended.
void Server::Impl::Transmit(int fd, const sockaddr_in& to, const std::vector<uint8_t>& d) {
    ++replyCount;
    // The limit is on the whole datagram, header included, and is itself allowed: with 1000, a
    // reply of 1000 bytes goes out and one of 1001 is dropped. Dropped replies are in replyCount
    // too.
    if (opt.dropAbove != 0 && d.size() > opt.dropAbove) {
        ++droppedCount;
        return;
    }
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void Server::Impl::SendRaw(int fd, const sockaddr_in& to, const std::vector<uint8_t>& d) {
    if (opt.replyDelay.count() > 0)
        pending.push_back({Clock::now() + opt.replyDelay, fd, to, d});
    else
        Transmit(fd, to, d);
}

void Server::Impl::Send(Session& s, int fd, const sockaddr_in& to, const std::vector<uint8_t>& d) {
    SendRaw(fd, to, d);
    // A reply held back earlier goes out after the newer one, so the client sees the two in
    // swapped order. It leaves by sock, whichever descriptor the newer one used.
    if (s.held) {
        SendRaw(sock, to, *s.held);
        s.held.reset();
    }
}

void Server::Impl::Run() {
    std::vector<uint8_t> buf(65536);
    for (;;) {
        std::vector<Held> answer;
        uint64_t releasing;
        {
            std::lock_guard lock(mu);
            // The requests and the release count are taken under one lock, so releasing covers
            // just what was swapped out. A release that comes later has to wait for the next pass.
            answer.swap(released);
            releasing = releases;
        }
        // Handle locks mu itself, and mu is not recursive, so this must run unlocked. Passing &h
        // keeps the request's old log index and stops it from being held again.
        for (const Held& h : answer) Handle(h.datagram.data(), h.datagram.size(), h.from, &h);
        // Until the next delayed datagram is due, to the nanosecond: a delay
        // that stands for a round trip must not grow by a rounded millisecond.
        std::optional<timespec> timeout;
        {
            std::lock_guard lock(mu);
            if (stopping) return;
            auto now = Clock::now();
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->due <= now) {
                    Transmit(it->fd, it->to, it->bytes);
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
            // Reported only after the released requests are answered and the due replies sent,
            // since ReleaseHeld returns on the strength of it.
            if (releasesDone != releasing) {
                releasesDone = releasing;
                cv.notify_all();
            }
            if (!pending.empty()) {
                Clock::time_point next = pending.front().due;
                // The queue is not sorted by due time, because replyDelay can change between two
                // replies, so the earliest has to be searched for.
                for (const Pending& p : pending) next = std::min(next, p.due);
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::min<Clock::duration>(next - now, std::chrono::seconds(60)))
                                    .count();
                // A wait of 1.5 s is 1500000000 ns and becomes 1 s and 500000000 ns. Waits are cut
                // at 60 s; the loop then just works out a new one.
                timeout = timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            }
        }
        pollfd fds[3] = {{sock, POLLIN, 0}, {other, POLLIN, 0}, {wake[0], POLLIN, 0}};
        int rc = ppoll(fds, 3, timeout ? &*timeout : nullptr, nullptr);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[2].revents) {
            char c[64];
            // The pipe is non-blocking, so this ends once it is empty. A byte left behind would
            // make ppoll return at once on every pass.
            while (read(wake[0], c, sizeof c) > 0) {
            }
        }
        if (fds[1].revents) {  // nothing is served there; keep its queue empty
            while (recv(other, buf.data(), buf.size(), MSG_DONTWAIT) >= 0) {
            }
        }
        if (fds[0].revents) {
            {
                std::lock_guard lock(mu);
                // Set before the first read: a datagram taken off the socket but not yet answered
                // can no longer be seen by the poll in WaitUntilIdle.
                receiving = true;
            }
            for (;;) {
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                ssize_t got =
                    recvfrom(sock, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
                // An empty datagram gives 0 and still goes to Handle, which logs it as bad; only
                // an error, normally an empty queue, ends the loop.
                if (got < 0) break;
                Handle(buf.data(), static_cast<size_t>(got), from);
            }
            std::lock_guard lock(mu);
            receiving = false;
            cv.notify_all();
        }
    }
}

void Server::Impl::Wake() {
    char c = 1;
    // The result can be ignored: if the pipe is full, the bytes already in it will wake the thread
    // anyway.
    [[maybe_unused]] ssize_t w = write(wake[1], &c, 1);
}

void Server::Impl::CloseAll() {
    DropKept();
    // Descriptors that were never opened are -1 and are skipped, so this also cleans up after a
    // Start that failed halfway.
    for (int* fd : {&sock, &other, &wake[0], &wake[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Destroying a std::thread that is still joinable ends the process, so the thread is joined first.
Server::~Server() { Stop(); }

bool Server::Start(std::string* error) {
    Impl& m = *impl_;
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        m.CloseAll();
        return false;
    };
    if (m.running) return fail("already started");
    // 0 is a setting of its own and passes, while 1 to 15 are refused.
    if ((m.opt.listingBlockSize != 0 && m.opt.listingBlockSize < 16) || m.opt.listingBlockSize > kMaxData)
        return fail("listing block size must be 0 or 16 to 8192");
    if (m.opt.maxBlock < 16 || m.opt.maxBlock > kMaxData) return fail("largest block must be 16 to 8192");
    if (m.opt.fileBlockOverride > kMaxData) return fail("file block size must be at most 8192");
    if (!m.opt.root.empty()) {
        char buf[PATH_MAX];
        struct stat st;
        if (!realpath(m.opt.root.c_str(), buf) || stat(buf, &st) != 0 || !S_ISDIR(st.st_mode))
            return fail("cannot serve '" + m.opt.root + "': not a readable folder");
        m.rootReal = buf;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (inet_pton(AF_INET, m.opt.bindAddress.c_str(), &addr.sin_addr) != 1)
        return fail("bad bind address '" + m.opt.bindAddress + "'");
    // The descriptor is stored in the caller's variable even when a later step fails, so that
    // CloseAll can close it. With port 0 the system picks a free port, which getsockname reads
    // back.
    auto bindOne = [&](uint16_t port, int& fd, uint16_t& bound) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in a = addr;
        a.sin_port = htons(port);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        socklen_t l = sizeof a;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l) != 0) return false;
        bound = ntohs(a.sin_port);
        return true;
    };
    if (!bindOne(m.opt.port, m.sock, port_))
        return fail("cannot bind " + m.opt.bindAddress + ":" + std::to_string(m.opt.port) + ": " + strerror(errno));
    if (!bindOne(0, m.other, otherPort_)) return fail(std::string("cannot bind the second socket: ") + strerror(errno));
    if (pipe2(m.wake, O_NONBLOCK | O_CLOEXEC) != 0) return fail(std::string("pipe: ") + strerror(errno));
    // An earlier Stop leaves this true, and Run would then return on its first pass.
    m.stopping = false;
    m.running = true;
    m.thread = std::thread([&m] { m.Run(); });
    return true;
}

// Does nothing unless running, so the destructor may follow an explicit call. The lock is let go
// before the join because the thread needs it to see stopping, and the descriptors are closed only
// when the thread can no longer use them.
void Server::Stop() {
    Impl& m = *impl_;
    if (!m.running) return;
    {
        std::lock_guard lock(m.mu);
        m.stopping = true;
    }
    m.Wake();
    m.thread.join();
    m.running = false;
    m.CloseAll();
}

void Server::SetRawListing(const std::string& path, std::vector<std::string> blocks) {
    for (std::string& b : blocks)
        if (b.size() > kMaxRawBlock) b.resize(kMaxRawBlock);
    std::lock_guard lock(impl_->mu);
    impl_->raw[Canonical(path)] = std::move(blocks);
    impl_->DropKept();
}

void Server::SetVirtualDir(const std::string& path, std::vector<Entry> entries, bool withDots) {
    std::lock_guard lock(impl_->mu);
    Impl::VDir& v = impl_->vdirs[Canonical(path)];
    // Starting from a fresh VDir also discards the blocks laid out from the old entries.
    v = Impl::VDir{};
    v.entries = std::move(entries);
    v.withDots = withDots;
    impl_->DropKept();
}

void Server::SetVirtualFile(const std::string& path, std::string contents) {
    std::lock_guard lock(impl_->mu);
    impl_->vfiles[Canonical(path)] = std::move(contents);
    impl_->DropKept();
}

void Server::SetLink(const std::string& path, const std::string& target) {
    std::lock_guard lock(impl_->mu);
    impl_->links[Canonical(path)] = Canonical(target);
    impl_->DropKept();
}

void Server::SetEndlessFile(const std::string& path) {
    std::lock_guard lock(impl_->mu);
    impl_->endlessFiles[Canonical(path)] = true;
    impl_->DropKept();
}

void Server::SetEndlessListing(const std::string& path, std::string block) {
    if (block.size() > kMaxData) block.resize(kMaxData);
    std::lock_guard lock(impl_->mu);
    impl_->endlessDirs[Canonical(path)] = std::move(block);
    impl_->DropKept();
}

void Server::SetListedSize(const std::string& path, uint32_t size, int listings) {
    std::lock_guard lock(impl_->mu);
    const std::string canon = Canonical(path);
    const std::size_t k = canon.rfind('/');
    const std::string dir = k == 0 ? "/" : canon.substr(0, k);
    // Stores the number of the last listing to show this size, not a countdown: with 3 listings
    // begun and 2 asked for, it is 5. For "/a/b" the count is that of "/a", for "/b" that of "/".
    impl_->listedSizes[canon] = {size, impl_->listingsOf[dir] + static_cast<uint64_t>(std::max(listings, 0))};
}

// listedSizes and listingsOf must go together, since the first holds numbers counted by the
// second. Rules, silence and held requests stay as they are.
void Server::ClearScripts() {
    std::lock_guard lock(impl_->mu);
    impl_->listedSizes.clear();
    impl_->listingsOf.clear();
    impl_->raw.clear();
    impl_->endlessDirs.clear();
    impl_->endlessFiles.clear();
    impl_->vdirs.clear();
    impl_->vfiles.clear();
    impl_->links.clear();
    impl_->DropKept();
}

void Server::AddRule(Rule rule) {
    std::lock_guard lock(impl_->mu);
    // Order matters: for each request Handle stops at the first request rule that fires, and
    // applies only the first reply fault that does.
    impl_->rules.push_back(std::move(rule));
}

void Server::ClearRules() {
    std::lock_guard lock(impl_->mu);
    impl_->rules.clear();
}

void Server::SetSilent(bool on) {
    std::lock_guard lock(impl_->mu);
    impl_->silent = on;
    impl_->silenceAfter.reset();
}

// Handle counts down after each request it answers, so with 3 the third is still answered and the
// fourth meets silence. 0 silences at once.
void Server::SilenceAfterReplies(uint64_t n) {
    std::lock_guard lock(impl_->mu);
    if (n == 0) {
        impl_->silent = true;
        impl_->silenceAfter.reset();
    } else {
        impl_->silenceAfter = n;
    }
}

bool Server::IsSilent() const {
    std::lock_guard lock(impl_->mu);
    return impl_->silent;
}

void Server::SetKeyHold(std::chrono::milliseconds hold) {
    std::lock_guard lock(impl_->mu);
    // Within this time after a session's last reply a wrong key is ignored; later it is accepted.
    // With 0 no request is refused for its key.
    impl_->opt.keyHold = hold;
}

void Server::SetListingBlockSize(size_t size) {
    std::lock_guard lock(impl_->mu);
    // Out-of-range sizes are adjusted here, where Start refuses them: 5 becomes 16, and 0 stays 0.
    impl_->opt.listingBlockSize = size == 0 ? 0 : std::clamp<size_t>(size, 16, kMaxData);
}

void Server::SetMaxBlock(size_t size) {
    std::lock_guard lock(impl_->mu);
    impl_->opt.maxBlock = std::clamp<size_t>(size, 16, kMaxData);
}

void Server::SetReplyDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mu);
    // Replies already queued keep the due time they were given.
    impl_->opt.replyDelay = std::max(delay, std::chrono::milliseconds(0));
}

void Server::SetDropAbove(size_t bytes) {
    std::lock_guard lock(impl_->mu);
    impl_->opt.dropAbove = bytes;
}

void Server::SetFileBlockOverride(size_t size) {
    std::lock_guard lock(impl_->mu);
    impl_->opt.fileBlockOverride = std::min(size, kMaxData);
}

void Server::SetByeError(bool on) {
    std::lock_guard lock(impl_->mu);
    impl_->opt.byeError = on;
}

uint64_t Server::HeldCount() const {
    std::lock_guard lock(impl_->mu);
    return impl_->heldCount;
}

bool Server::WaitForHeld(uint64_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->heldCount >= n; });
}

// Covers requests only: replies still waiting in pending do not count as work left. The socket is
// looked at before the deadline, so a timeout of 0 still makes one check.
bool Server::WaitUntilIdle(std::chrono::milliseconds timeout) const {
    Impl& m = *impl_;
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(m.mu);
    for (;;) {
        // Set before the thread reads its socket, cleared once it has read it
        // empty: with it clear and nothing queued, nothing is left to handle.
        if (!m.receiving) {
            pollfd p{m.sock, POLLIN, 0};
            if (::poll(&p, 1, 0) == 0) return true;
        }
        if (Clock::now() >= deadline) return false;
        // Short waits, because a datagram may be queued before the thread has set receiving, and
        // nothing signals its arrival.
        m.cv.wait_for(lock, std::chrono::milliseconds(1));
    }
}

void Server::ReleaseHeld() {
    {
        std::lock_guard lock(impl_->mu);
        for (Impl::Held& h : impl_->held) impl_->released.push_back(std::move(h));
        impl_->held.clear();
        for (Impl::Pending& p : impl_->heldReplies) {
            // The delay starts at the release, not when the reply was made.
            p.due = Clock::now() + impl_->opt.replyDelay;
            impl_->pending.push_back(std::move(p));
        }
        impl_->heldReplies.clear();
        // Raised under the same lock as the moves above, so Run never sees the new count without
        // the work that belongs to it.
        ++impl_->releases;
    }
    impl_->Wake();
    // Until the thread has answered them and sent the replies that are due.
    std::unique_lock lock(impl_->mu);
    impl_->cv.wait(lock, [&] { return !impl_->running || impl_->stopping || impl_->releasesDone >= impl_->releases; });
}

void Server::SetPackedListings(bool on) {
    std::lock_guard lock(impl_->mu);
    impl_->opt.packedListings = on;
}

std::vector<Request> Server::Log() const {
    std::lock_guard lock(impl_->mu);
    return impl_->log;
}

uint64_t Server::RequestCount() const {
    std::lock_guard lock(impl_->mu);
    // Counts every datagram handled, malformed ones included; a released request is not counted
    // twice.
    return impl_->requestCount;
}

uint64_t Server::ReplyCount() const {
    std::lock_guard lock(impl_->mu);
    return impl_->replyCount;
}

uint64_t Server::DroppedCount() const {
    std::lock_guard lock(impl_->mu);
    return impl_->droppedCount;
}

void Server::ClearLog() {
    std::lock_guard lock(impl_->mu);
    // The counters go on, so after five requests the next entry still has index 5.
    impl_->log.clear();
}

bool Server::WaitForRequests(uint64_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    // n is a total, not a number of further requests: after 10, waiting for two more means 12.
    // Handle raises the count and finishes the request under one lock, so a counted request has
    // also been dealt with.
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requestCount >= n; });
}

}  // namespace fspserve
