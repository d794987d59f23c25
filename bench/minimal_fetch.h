// The baseline of the download benchmark: the least a stop-and-wait FSP
// client can do for one file. One request per 768-byte block, the next sent
// only when the reply is in, and the local file opened, appended to and
// closed for every block, as the program must. No retransmission schedule,
// no progress, no events: on loopback nothing is lost.
//
// Like the program by default: requests go out with sendto() on an
// unconnected socket and replies come with recvfrom() and their sender's
// address, which is compared; the local file is opened as the program opens
// it (no link followed, no FIFO waited on), checked to be a regular file and
// appended to. The bare variant (a connected socket, send() and recv(), a
// plain open) is what a client without those duties could do.
#pragma once

#include <sys/stat.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fspserve.h"

enum class FetchKind { LikeProgram, Bare };

// Fetches `path` (without its leading "/") from 127.0.0.1:port into
// `local`. Returns the bytes written, or -1 on a failure.
inline long long MinimalFetch(uint16_t port, const std::string& path, const char* local,
                              FetchKind kind = FetchKind::LikeProgram) {
    const bool bare = kind == FetchKind::Bare;
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (bare ? ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0
             : ::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        ::close(s);
        return -1;
    }
    auto openLocal = [&](int flags) {
        if (bare) return ::open(local, flags, 0666);
        const int f = ::open(local, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        struct stat st {};
        if (f >= 0 && (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(f);
            return -1;
        }
        return f;
    };
    const int fd = openLocal(O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) {
        ::close(s);
        return -1;
    }
    ::close(fd);

    uint8_t req[12 + 1024], rep[12 + 1024];
    uint8_t key[2] = {0, 0};
    uint16_t seq = 0;
    uint32_t pos = 0;
    const uint16_t dlen = static_cast<uint16_t>(path.size() + 1);
    auto send = [&](uint8_t cmd, uint16_t len, std::size_t extra) {
        req[0] = cmd;
        req[1] = 0;
        req[2] = key[0];
        req[3] = key[1];
        req[4] = static_cast<uint8_t>(seq);
        req[5] = static_cast<uint8_t>(seq >> 8);
        req[6] = static_cast<uint8_t>(len >> 8);
        req[7] = static_cast<uint8_t>(len);
        req[8] = static_cast<uint8_t>(pos >> 24);
        req[9] = static_cast<uint8_t>(pos >> 16);
        req[10] = static_cast<uint8_t>(pos >> 8);
        req[11] = static_cast<uint8_t>(pos);
        const std::size_t n = 12 + len + extra;
        req[1] = fspserve::Checksum(req, n, static_cast<uint32_t>(n));
        const ssize_t sent =
            bare ? ::send(s, req, n, 0) : ::sendto(s, req, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        return sent == static_cast<ssize_t>(n);
    };
    // The reply to the request just sent; other datagrams are skipped.
    auto receive = [&]() -> ssize_t {
        for (;;) {
            pollfd p{s, POLLIN, 0};
            if (::poll(&p, 1, 2000) != 1) return -1;
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n = bare ? ::recv(s, rep, sizeof rep, 0)
                                   : ::recvfrom(s, rep, sizeof rep, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (!bare && (from.sin_addr.s_addr != to.sin_addr.s_addr || from.sin_port != to.sin_port)) continue;
            if (n < 12) continue;
            if (fspserve::Checksum(rep, static_cast<std::size_t>(n), 0) != rep[1]) continue;
            if (((rep[4] | rep[5] << 8) & 0xFFFC) != (seq & 0xFFFC)) continue;
            return n;
        }
    };

    std::memcpy(req + 12, path.c_str(), dlen);
    long long total = 0;
    for (;;) {
        req[12 + dlen] = 768 >> 8;
        req[12 + dlen + 1] = 768 & 0xFF;
        if (!send(fspserve::CC_GET_FILE, dlen, 2)) break;
        const ssize_t n = receive();
        if (n < 0 || rep[0] != fspserve::CC_GET_FILE) {
            total = -1;
            break;
        }
        key[0] = rep[2];
        key[1] = rep[3];
        seq = static_cast<uint16_t>(seq + 4);
        const uint16_t len = static_cast<uint16_t>(rep[6] << 8 | rep[7]);
        const int f = openLocal(bare ? O_RDWR : O_WRONLY);
        if (f < 0 || ::lseek(f, 0, SEEK_END) < 0 || ::write(f, rep + 12, len) != len) {
            if (f >= 0) ::close(f);
            total = -1;
            break;
        }
        ::close(f);
        pos += len;
        total += len;
        if (len < 768) break;
    }
    if (send(fspserve::CC_BYE, 0, 0)) receive();
    ::close(s);
    return total;
}
