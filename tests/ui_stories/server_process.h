// keldar-fspserve run as a separate process, as a user runs it: started with
// its command line, its port read from the line it prints when ready, and
// steered through its control lines on standard input.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts the executable with these arguments and waits until it says it
    // serves. False with a reason in *error.
    bool Start(const std::string& exe, const std::vector<std::string>& args, std::string* error);
    uint16_t Port() const { return port_; }
    bool Running() const { return pid_ > 0; }

    // Sends one control line ("silent", "resume", "silent-after N") and waits
    // until the server confirms it, so that it holds from the next request on.
    bool Control(const std::string& line);
    // How many requests the server has held so far ("held"), or -1 when it
    // does not say.
    long long HeldCount();

    // Asks it to quit and waits for it; a server that does not end within a
    // few seconds is killed. Returns its exit status (-1 when killed or not
    // running).
    int Stop();

private:
    bool ReadLine(std::string* line, int timeoutMs);

    pid_t pid_ = -1;
    int toServer_ = -1;
    int fromServer_ = -1;
    std::string pending_;
    uint16_t port_ = 0;
};
