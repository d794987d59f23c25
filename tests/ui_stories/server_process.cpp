/*
 * Runs a server as a child process joined by two pipes, one to its standard input and one from its
 * standard output. Start forks, then reads output until the serving line gives the port; Control
 * and HeldCount write a command and read on until the matching answer. They share one line buffer,
 * and lines that do not match are dropped, so calls must not overlap. Stop ends and reaps the
 * child, and also runs from the destructor and when Start fails after the fork.
 */
#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Resetting to -1 makes a second call harmless and lets the other methods see that the pipe is
// closed.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

ServerProcess::~ServerProcess() { Stop(); }

bool ServerProcess::Start(const std::string& exe, const std::vector<std::string>& args, std::string* error) {
    int in[2], out[2];
    // Close-on-exec keeps the server from inheriting the parent's pipe ends. If it held the write
    // end of its own input, it would never see end of file there.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<std::string> words{exe};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in words, which must not change from here on. The array is
    // built before the fork because allocating is not async-signal-safe.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls here. The server must not outlive a
        // test that dies: it would keep serving with its input gone.
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid reveals that case.
        if (::getppid() != parent) ::_exit(127);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    pid_ = pid;
    ::close(in[0]);
    ::close(out[1]);
    toServer_ = in[1];
    fromServer_ = out[0];
    ::signal(SIGPIPE, SIG_IGN);

    // "keldar-fspserve: serving FOLDER on ADDR:PORT"
    std::string line;
    // The 10 seconds apply to each line, not to the whole wait. If execv failed, the child exits,
    // the pipe closes and the loop ends early.
    while (ReadLine(&line, 10000)) {
        if (line.rfind("keldar-fspserve: serving ", 0) != 0) continue;
        const std::size_t colon = line.rfind(':');
        const long port = colon == std::string::npos ? 0 : std::strtol(line.c_str() + colon + 1, nullptr, 10);
        if (port <= 0 || port > 65535) break;
        port_ = static_cast<uint16_t>(port);
        return true;
    }
    *error = "the server did not say where it serves (last line: '" + line + "')";
    Stop();
    return false;
}

bool ServerProcess::ReadLine(std::string* line, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Buffered lines are handed out before the descriptor and the deadline are checked, so
        // they still arrive after the server closed its output. One read may bring several lines
        // or part of one; the rest waits in pending_.
        const std::size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            *line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        if (fromServer_ < 0) return false;
        // Recomputed on each round, so interruptions and partial lines do not extend the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fromServer_, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[512];
        const ssize_t got = ::read(fromServer_, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            CloseFd(fromServer_);
            return false;
        }
        pending_.append(buf, static_cast<std::size_t>(got));
    }
}

bool ServerProcess::Control(const std::string& line) {
    if (toServer_ < 0) return false;
    const std::string text = line + "\n";
    if (::write(toServer_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
    // The server echoes the command after its name, so "resume" waits for exactly
    // "keldar-fspserve: resume".
    const std::string ack = "keldar-fspserve: " + line;
    std::string got;
    while (ReadLine(&got, 5000))
        if (got == ack) return true;
    return false;
}

long long ServerProcess::HeldCount() {
    if (toServer_ < 0 || ::write(toServer_, "held\n", 5) != 5) return -1;
    const std::string prefix = "keldar-fspserve: held ";
    std::string got;
    while (ReadLine(&got, 5000))
        if (got.rfind(prefix, 0) == 0) return std::strtoll(got.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

int ServerProcess::Stop() {
    if (pid_ <= 0) return -1;
    if (toServer_ >= 0) {
        [[maybe_unused]] ssize_t w = ::write(toServer_, "quit\n", 5);
    }
    // Closing the input after "quit" also gives the server an end of file.
    CloseFd(toServer_);
    int status = 0;
    bool ended = false, gone = false;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!ended && !gone && Clock::now() < deadline) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_)
            ended = true;
        else if (r < 0 && errno != EINTR)
            gone = true;  // not our child any more: nothing to kill
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended && !gone) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    // Makes a later Stop return at once, so a pid that may have been reused is not signalled.
    pid_ = -1;
    CloseFd(fromServer_);
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
