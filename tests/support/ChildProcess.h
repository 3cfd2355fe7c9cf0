#pragma once
// Child processes of the loopback fixtures: a command run to completion, and
// a server process that tells its port on its first output line and is
// stopped (SIGTERM, then SIGKILL) when its owner goes away.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zarviktest {

// Runs argv[0] with the arguments, standard output and error to `logPath`
// (or /dev/null when empty); the exit status, or -1 when it could not run or
// did not end within `limit` (it is then killed).
int runCommand(const std::vector<std::string>& argv, const std::string& logPath = std::string(),
               std::chrono::seconds limit = std::chrono::seconds(60));

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts argv and waits up to `limit` for a first output line; false when
    // the process could not start or said nothing in time (it is stopped).
    // The same as begin() and then awaitFirstLine().
    bool start(const std::vector<std::string>& argv, std::string& firstLine,
               std::chrono::seconds limit = std::chrono::seconds(20));
    // The two halves of start(), so that several servers start together:
    // begin() starts argv with its standard output to a pipe and returns at
    // once (false when it could not start); awaitFirstLine() waits up to
    // `limit` for the line the process begun announces itself with, false
    // when it said nothing in time (it is then stopped).
    bool begin(const std::vector<std::string>& argv);
    bool awaitFirstLine(std::string& firstLine, std::chrono::seconds limit = std::chrono::seconds(20));
    // Starts argv with its output to `logPath` (or /dev/null) and returns at
    // once; the caller waits for whatever tells it that the server is up.
    // With `killWithParent` the kernel kills the child (SIGKILL) when the
    // thread that launched it ends, so a crashed test leaves no server behind.
    bool launch(const std::vector<std::string>& argv, const std::string& logPath = std::string(),
                bool killWithParent = false);
    // True once the process has ended by itself (it is then reaped and no
    // longer running); false while it runs or when none was started.
    bool exited();
    void stop();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    void closeOutput();

    pid_t pid_ = -1;
    int output_ = -1;  // read end of the child's standard output until its first line
};

}  // namespace zarviktest
