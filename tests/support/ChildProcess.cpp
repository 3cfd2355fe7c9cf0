/*
 * Forks and execs programs and tracks each child by its pid until it is reaped. A one-shot command
 * is polled against a deadline and killed if it overruns. A ServerProcess holds one child at a
 * time, so begin() and launch() both call stop() first. begin() leaves the read end of a pipe in
 * output_, which awaitFirstLine() reads and closes, so the two go in that order; launch() sends
 * output to a file instead and leaves output_ at -1.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace zarviktest {

namespace {

// The pointers alias the strings in argv, which must outlive the result unchanged. Callers build
// the list before fork(), so the child has nothing to allocate before exec.
std::vector<char*> cArgs(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// In a forked child: standard output and error to `logPath` (appended; or
// /dev/null when empty), input from /dev/null, then runs args[0]. Never
// returns.
[[noreturn]] void execWithOutputTo(std::vector<char*>& args, const std::string& logPath) {
    const int out = open(logPath.empty() ? "/dev/null" : logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    execvp(args[0], args.data());
    // Reached only when execvp failed. _exit skips the atexit handlers and unflushed stdio buffers
    // copied from the parent.
    _exit(127);
}

// Polls every 10 ms so that the limit can be enforced. False means either that the child still
// runs at the deadline or that waitpid failed. The child is checked before the clock, so even a
// zero limit reaps one that has already ended.
bool waitFor(pid_t pid, int& status, std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        if (done < 0) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

int runCommand(const std::vector<std::string>& argv, const std::string& logPath, std::chrono::seconds limit) {
    if (argv.empty()) return -1;
    std::vector<char*> args = cArgs(argv);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) execWithOutputTo(args, logPath);
    int status = 0;
    if (!waitFor(pid, status, limit)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    // A child killed by a signal gives -1, while a failed exec shows up as 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ServerProcess::~ServerProcess() { stop(); }

bool ServerProcess::start(const std::vector<std::string>& argv, std::string& firstLine, std::chrono::seconds limit) {
    return begin(argv) && awaitFirstLine(firstLine, limit);
}

bool ServerProcess::begin(const std::vector<std::string>& argv) {
    stop();
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of programs exec'd later; another child holding the write
    // end would delay end of file here.
    if (argv.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    std::vector<char*> args = cArgs(argv);
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(pipeFds[1], 1);  // dup2 clears close-on-exec on the copy
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        execvp(args[0], args.data());
        _exit(127);
    }
    // With the parent's copy of the write end open, read() would never report end of file for a
    // child that exits without a line.
    close(pipeFds[1]);
    pid_ = pid;
    output_ = pipeFds[0];
    return true;
}

bool ServerProcess::awaitFirstLine(std::string& firstLine, std::chrono::seconds limit) {
    firstLine.clear();
    if (output_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool gotLine = false;
    while (!gotLine) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{output_, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
        char c = 0;
        // One byte after a successful poll() does not block, and the deadline is checked again for
        // each, so a child that trickles characters without a newline still runs out of time.
        const ssize_t n = read(output_, &c, 1);
        if (n <= 0) break;
        if (c == '\n') {
            gotLine = true;
        } else {
            firstLine.push_back(c);
        }
    }
    closeOutput();
    if (!gotLine) stop();
    return gotLine;
}

void ServerProcess::closeOutput() {
    if (output_ < 0) return;
    close(output_);
    output_ = -1;
}

bool ServerProcess::launch(const std::vector<std::string>& argv, const std::string& logPath, bool killWithParent) {
    stop();
    if (argv.empty()) return false;
    std::vector<char*> args = cArgs(argv);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (killWithParent) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The death signal covers only a parent that dies after prctl(); a changed parent pid
            // reveals one that died between fork() and that call.
            if (getppid() != parent) _exit(127);  // the parent is already gone
        }
        execWithOutputTo(args, logPath);
    }
    pid_ = pid;
    return true;
}

bool ServerProcess::exited() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    // The pid is reaped and may be reused by the kernel, so stop() must no longer signal it.
    pid_ = -1;
    return true;
}

void ServerProcess::stop() {
    closeOutput();
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    if (!waitFor(pid_, status, std::chrono::seconds(5))) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

}  // namespace zarviktest
