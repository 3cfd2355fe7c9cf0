/*
 * Forks a child, isolates it in new namespaces, runs a callback there and tells the parent how it
 * went. The parent never enters the namespaces and learns the result over two channels: the
 * child's exit status selects the outcome, and a pipe carries the text that explains it. In the
 * child, enter() has to succeed before the callback runs, and it gets its interface setup from
 * commandsFor() as a list of shell commands.
 */
#include "NetworkNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zarviktest {

namespace {

// These two differ from the codes 0, 1 and 2 that the child uses once the body has run. Only 77
// becomes Unavailable, which lets a test be skipped; 78 counts as a failure.
constexpr int kExitUnavailable = 77;
constexpr int kExitSetupFailed = 78;

void report(int fd, const std::string& text) {
    if (fd >= 0 && ::write(fd, text.data(), text.size()) < 0) {
        // Nothing more to do: the exit code still tells.
    }
}

// The list is run in order, and the order matters: an interface must exist before it gets an
// address, and eth0 needs its address before a gateway on that subnet can be used. This is why the
// default routes come last, and why defaultRoutes does nothing without eth0.
std::vector<std::string> commandsFor(const NetworkNamespaceLayout& layout) {
    std::vector<std::string> c = {"ip link set lo up"};
    if (layout.eth0) {
        // With nodad the kernel skips duplicate address detection, so the IPv6 address can be used
        // at once instead of staying tentative for a while.
        c.insert(c.end(),
                 {"ip link add eth0 type veth peer name eth0peer", "ip link set eth0peer up", "ip link set eth0 up",
                  std::string("ip addr add ") + kNsEth0Ipv4 + "/24 dev eth0",
                  std::string("ip -6 addr add ") + kNsEth0Ipv6 + "/64 dev eth0 nodad",
                  std::string("ip neigh add ") + kNsSilentIpv4 + " lladdr 02:00:00:00:00:99 dev eth0 nud permanent"});
    }
    if (layout.wlan0) {
        c.insert(c.end(), {"ip link add wlan0 type veth peer name wlan0peer", "ip link set wlan0peer up",
                           "ip link set wlan0 up", std::string("ip addr add ") + kNsWlan0Ipv4 + "/24 dev wlan0"});
    }
    if (layout.tun0) {
        c.insert(c.end(),
                 {"ip tuntap add dev tun0 mode tun", std::string("ip addr add ") + kNsTun0Ipv4 + "/24 dev tun0",
                  std::string("ip -6 addr add ") + kNsTun0Ipv6 + "/64 dev tun0 nodad", "ip link set tun0 up"});
    }
    if (layout.eth0 && layout.defaultRoutes) {
        c.push_back(std::string("ip route add default via ") + kNsEth0PeerIpv4 + " dev eth0");
        c.push_back(std::string("ip -6 route add default via ") + kNsEth0PeerIpv6 + " dev eth0");
    }
    return c;
}

// In the child: builds the namespaces; answers the exit code for a failure,
// 0 when ready.
int enter(const NetworkNamespaceLayout& layout, int messages) {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        report(messages, std::string("unshare: ") + std::strerror(errno));
        return kExitUnavailable;
    }
    // Mounts are made private first, so that the ones below do not propagate back to the host's
    // mount namespace. sysfs shows the network namespace it was mounted from, hence a new mount
    // after unshare().
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
        report(messages, std::string("mount: ") + std::strerror(errno));
        return kExitUnavailable;
    }
    char resolv[] = "/tmp/zarvik-ns-resolv-XXXXXX";
    const int fd = ::mkstemp(resolv);
    if (fd >= 0) {
        const std::string text = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        // The bind mount keeps the file's contents reachable, so the temporary name can be removed
        // right afterwards.
        const bool mounted = written && ::mount(resolv, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
        ::unlink(resolv);
        if (!mounted) {
            report(messages, "could not replace /etc/resolv.conf");
            return kExitSetupFailed;
        }
    }
    for (const std::string& command : commandsFor(layout)) {
        // The command's own output is discarded, so the message names only the command that
        // failed, and the first failure ends the setup.
        const std::string quiet = command + " >/dev/null 2>&1";
        if (std::system(quiet.c_str()) != 0) {
            report(messages, "failed: " + command);
            return kExitSetupFailed;
        }
    }
    return 0;
}

}  // namespace

NetworkNamespaceRun runInNetworkNamespace(const NetworkNamespaceLayout& layout, const std::function<void()>& body) {
    NetworkNamespaceRun run;
    int pipeFds[2];
    // Close-on-exec keeps programs started by the child from inheriting the write end; one that
    // outlived the child would otherwise keep the parent's read loop from ending.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        run.message = "pipe failed";
        return run;
    }
    // Text still buffered here would be copied by fork() and printed twice, as the child flushes
    // its own copy.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        run.message = "fork failed";
        return run;
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        int code = enter(layout, pipeFds[1]);
        if (code == 0) {
            try {
                body();
                // The assertions were recorded in the child's copy of gtest's state, which the
                // parent cannot see, so the exit code has to carry the result.
                code = ::testing::Test::HasFailure() ? 1 : 0;
            } catch (const std::exception& e) {
                report(pipeFds[1], std::string("exception: ") + e.what());
                code = 2;
            } catch (...) {
                report(pipeFds[1], "unknown exception");
                code = 2;
            }
        }
        // _exit() skips exit handlers and static destructors inherited from the parent, but it
        // does not flush stdio either.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }
    ::close(pipeFds[1]);
    // The parent's write end is closed by now, so read() meets end-of-file once the child's is
    // gone. Reading before waitpid() also keeps the child from blocking on a full pipe.
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) run.message.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        run.outcome = NetworkNamespaceRun::Passed;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == kExitUnavailable) {
        run.outcome = NetworkNamespaceRun::Unavailable;
    } else {
        // Covers failed assertions, exceptions, setup failures and death by a signal. The number
        // is the raw wait status, not the exit code: exit code 1 shows as 256.
        run.outcome = NetworkNamespaceRun::Failed;
        run.message += " (child status " + std::to_string(status) + ")";
    }
    return run;
}

// Reads at most 511 characters of the line and trims newlines and spaces from its end. The result
// is empty when the command cannot be started or prints nothing; its exit status is ignored.
std::string commandOutputLine(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::string();
    char line[512] = {};
    std::string result;
    if (std::fgets(line, sizeof line, pipe) != nullptr) result = line;
    ::pclose(pipe);
    while (!result.empty() && (result.back() == '\n' || result.back() == ' ')) result.pop_back();
    return result;
}

}  // namespace zarviktest
