// UDP sockets for tests and benchmarks that play a peer of the program or
// look at the program's own sockets, and local ports as the system has them
// at this moment. The client binds a fixed port and steps up past the ones
// taken; another program on the machine may hold any of them, so tests of
// that step-up ask the system which ports are taken instead of assuming them
// free.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A UDP socket bound to 127.0.0.1 on a port the system picks; -1 when none
// could be made.
inline int BindLoopback() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The address a socket is bound to (all zero when it is bound to none).
inline sockaddr_in BoundAddress(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return sockaddr_in{};
    return sa;
}
// The local port a socket is bound to (0 when it is not).
inline uint16_t BoundPort(int fd) { return ntohs(BoundAddress(fd).sin_port); }

// Whether a UDP socket can bind this port on every address right now.
inline bool UdpPortFree(uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return free;
}

// The ports from `from` up to (not including) `to` that are free now, in a
// text for a failure message; empty when every one is taken. A socket that
// stepped up from `from` to `to` passed over exactly these.
inline std::string FreePortsBetween(uint16_t from, uint16_t to) {
    std::string free;
    for (uint32_t p = from; p < to; ++p)
        if (UdpPortFree(static_cast<uint16_t>(p))) free += (free.empty() ? "" : " ") + std::to_string(p);
    return free;
}

// The ports from `from` up to (not including) `to` that are free now, and
// `held` (ports the caller holds itself) as if they were free. Taken before
// and after a step-up, equal lists say that nobody else on the machine took
// or freed one of them meanwhile (other test runs do), so that what was free
// when the socket was bound is known.
inline std::vector<uint16_t> FreeUdpPorts(uint16_t from, uint16_t to, const std::vector<uint16_t>& held = {}) {
    std::vector<uint16_t> free;
    for (uint32_t p = from; p < to; ++p) {
        const auto port = static_cast<uint16_t>(p);
        if (std::find(held.begin(), held.end(), port) != held.end() || UdpPortFree(port)) free.push_back(port);
    }
    return free;
}

// Whether fd is an open file descriptor (a closed socket's number is not).
inline bool DescriptorOpen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

}  // namespace testsupport
