// loopback_enterprise: starts the loopback enterprise (LoopbackEnterprise.h)
// for a parent process that talks to it over standard input and output.
//
//   loopback_enterprise --dir DIR [--bind-system-files]
//
// Writes DIR/enterprise.conf (the settings the example host reads; the
// README's first section lists them) and DIR/accounts.txt
// (the accounts the servers accept: loopback test data), then prints
// "READY DIR/enterprise.conf" (or "FAILED <reason>" and exits 1). Then it
// reads one command per line and answers each with one line:
//   outside   the DNS answers of a user outside the network  -> "OK outside"
//   inside    the DNS answers inside it                      -> "OK inside"
//   servers   one "SERVER role|name|address|state" line each, then "OK servers"
//   edge-requests  the requests the edge gateway received  -> "OK edge-requests <n>"
//   single-sign-on on|off  the user's account one of single sign-on (the
//             home node's and the edge gateway's login pages) or of the
//             password                                   -> "OK single-sign-on on|off"
//   requests  one "URL <url>" line per request the call-control and cloud
//             lookup servers received, then "OK requests"
//   requests-in-order  the same requests in the order they arrived, one
//             "REQUEST <arrived ns> <method> <basic|none> <url>" line each
//             (CLOCK_MONOTONIC), then "OK requests-in-order"
//   quit      stops everything                               -> "OK quit"
// End of input (the parent has gone), SIGTERM or SIGINT stop everything too;
// the kernel sends SIGTERM when the parent ends, and the servers' own
// processes end with this one.
//
// --bind-system-files bind-mounts DIR/resolv.conf over /etc/resolv.conf and
// DIR/hosts over /etc/hosts, so that the parent (and everything it runs)
// finds the enterprise's names through the device's files. It is refused
// unless the parent runs in a mount namespace of its own (made with
// unshare(2), which its own parent does not share): the system's files are
// never touched.

#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "LoopbackDns.h"
#include "LoopbackEnterprise.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int) { stopRequested = 1; }

std::string namespaceOf(pid_t pid) {
    char target[128] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/ns/mnt";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

pid_t parentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "pid (comm) state ppid ...": the command may hold spaces and ")".
    const auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

// Whether this process runs in a user namespace below the initial one (its
// uid map is not the whole identity map).
bool inChildUserNamespace() {
    std::ifstream map("/proc/self/uid_map");
    std::string inside, outside, count;
    map >> inside >> outside >> count;
    return !(inside == "0" && outside == "0" && count == "4294967295");
}

// True when the parent shares this process's mount namespace and that
// namespace is not its own parent's: the parent made it for itself. Inside
// a user namespace of its own the grandparent, in an ancestor user
// namespace, cannot be looked at; its mount namespace is then another one
// (a mount needs the rights this user namespace has only over its own).
bool parentOwnsMountNamespace(std::string& why) {
    const pid_t parent = ::getppid();
    const std::string mine = namespaceOf(::getpid());
    const std::string parents = namespaceOf(parent);
    const std::string grandparents = namespaceOf(parentOf(parent));
    if (mine.empty() || parents.empty() || (grandparents.empty() && !inChildUserNamespace())) {
        why = "the mount namespaces of the parent and its parent cannot be read";
        return false;
    }
    if (mine != parents || parents == grandparents) {
        why = "the parent does not run in a mount namespace of its own (start it under unshare --mount)";
        return false;
    }
    return true;
}

bool bindOver(const std::string& file, const char* target, std::string& why) {
    if (::mount(file.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
        why = std::string("cannot bind ") + file + " over " + target + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void say(const std::string& line) {
    std::cout << line << std::endl;  // flushed: the parent waits for each line
}

std::string settingsText(const zarviktest::LoopbackEnterprise& enterprise, const std::string& dir) {
    using zarviktest::LoopbackEnterprise;
    const auto& account = enterprise.accounts().front();
    std::ostringstream out;
    out << "# Settings of the example host for the loopback enterprise in " << dir << "\n"
        << "# (test data: the password is valid only on these loopback servers)\n"
        << "email=" << account.email << "\n"
        << "username=" << account.username << "\n"
        << "password=" << account.password << "\n"
        << "ca_bundle=" << enterprise.caBundle() << "\n"
        << "accounts=" << dir << "/accounts.txt\n"
        << "dns=" << enterprise.dnsAddress() << "\n"
        << "config.presenceServerUrl=" << enterprise.cloudLookupBaseUrl() << "\n"
        << "email.failover=" << enterprise.emailIn(LoopbackEnterprise::kFailoverDomain) << "\n"
        << "email.untrusted=" << enterprise.emailIn(LoopbackEnterprise::kUntrustedDomain) << "\n"
        << "email.unknown=" << enterprise.emailIn(LoopbackEnterprise::kUnknownDomain) << "\n"
        << "signon.redirect=" << LoopbackEnterprise::kSignOnRedirect << "\n"
        << "launcher=yes\n";
    return out.str();
}

int serve(zarviktest::LoopbackEnterprise& enterprise) {
    std::string line;
    std::string pending;
    while (!stopRequested) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, 200);
        if (ready < 0 && errno != EINTR) return 1;
        if (ready <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n <= 0) return 0;  // the parent has gone
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            line = pending.substr(0, end);
            pending.erase(0, end + 1);
            try {
                if (line == "outside") {
                    enterprise.moveOutside();
                    say("OK outside");
                } else if (line == "inside") {
                    enterprise.moveInside();
                    say("OK inside");
                } else if (line == "servers") {
                    for (const auto& server : enterprise.servers()) {
                        say("SERVER " + server.role + "|" + server.name + "|" + server.address + "|" + server.state);
                    }
                    say("OK servers");
                } else if (line == "requests") {
                    for (const auto& url : enterprise.requestedUrls()) say("URL " + url);
                    say("OK requests");
                } else if (line == "requests-in-order") {
                    // "REQUEST <arrived ns> <method> <basic|none> <url>"
                    for (const auto& request : enterprise.requestsInTimeOrder()) {
                        say("REQUEST " + std::to_string(request.arrivedNs) + " " + request.method + " " +
                            (request.basic ? "basic " : "none ") + request.url);
                    }
                    say("OK requests-in-order");
                } else if (line == "single-sign-on on" || line == "single-sign-on off") {
                    enterprise.setSingleSignOn(line == "single-sign-on on");
                    say("OK " + line);
                } else if (line == "edge-requests") {
                    say("OK edge-requests " + std::to_string(enterprise.edgeRequests()));
                } else if (line == "quit") {
                    say("OK quit");
                    return 0;
                } else {
                    say("ERROR unknown command \"" + line + "\"");
                }
            } catch (const std::exception& e) {
                say(std::string("ERROR ") + e.what());
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) return 1;
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGPIPE, SIG_IGN);

    std::string dir;
    bool bind = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg == "--bind-system-files") {
            bind = true;
        } else {
            say("FAILED usage: loopback_enterprise --dir DIR [--bind-system-files]");
            return 2;
        }
    }
    if (dir.empty()) {
        say("FAILED usage: loopback_enterprise --dir DIR [--bind-system-files]");
        return 2;
    }
    std::string why;
    if (bind && !parentOwnsMountNamespace(why)) {
        say("FAILED " + why);
        return 1;
    }
    // Every dnsmasq ends with this process's main thread, whatever ends it.
    zarviktest::Dnsmasq::stopWithStartingThread(true);
    try {
        zarviktest::LoopbackEnterprise enterprise(dir);
        if (bind && (!bindOver(enterprise.hostsFile(), "/etc/hosts", why) ||
                     !bindOver(enterprise.resolverConfigFile(), "/etc/resolv.conf", why))) {
            say("FAILED " + why);
            return 1;
        }
        enterprise.writeAccounts(dir + "/accounts.txt");
        const std::string settings = dir + "/enterprise.conf";
        {
            std::ofstream out(settings, std::ios::trunc);
            out << settingsText(enterprise, dir);
            if (!out) throw std::runtime_error("cannot write " + settings);
        }
        say("READY " + settings);
        return serve(enterprise);
    } catch (const std::exception& e) {
        say(std::string("FAILED ") + e.what());
        return 1;
    }
}
