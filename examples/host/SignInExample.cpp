// The sign-in example: a user signs in against an enterprise, driven only
// through the library's exported entry points (GetFactory and the objects
// it hands out), the way the Java application drives it.
//
//   zarvik_host --sign-in --launcher PATH [flag]   the loopback enterprise
//   zarvik_host --sign-in --settings FILE [flag]   an enterprise of your own
//
// With --launcher the host first moves into a mount namespace of its own
// (unshare(2): as root, or through a user namespace), starts the launcher
// (tests/support/LoopbackEnterpriseLauncher.cpp) as its child, which binds
// the enterprise's resolver and hosts files over the system's inside that
// namespace only, and reads the settings the launcher wrote. With
// --settings it reads that file and uses the machine's own DNS and trust
// store. Settings are "key=value" lines:
//   email, username, password   the user (no password: asked on the terminal)
//   ca_bundle                   roots to trust (OpenSSL's SSL_CERT_FILE)
//   accounts                    a file printed at the start
//   config.<Key>                a configuration value set in memory
//   email.failover, email.untrusted, email.unknown   the bad-input addresses
//
// Flags that show what the user sees on bad input: --wrong-password,
// --unknown-domain, --server-down, --untrusted-certificate.
//
// Every step is one line with the time since the start; while the host
// waits, a progress line (on a terminal only) shows what it waits for.

#include "SignInExample.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "configservice/ConfigService.h"
#include "draxel/AtomicFileWriter.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/ServiceEvent.h"
#include "systemservice/StartupHandler.h"
#include "systemservice/records/SSOBrowser.h"
#include "systemservice/records/StartupHandlerCallback.h"
#include "systemservice/records/SystemServiceUserOperations.h"
#include "systemservice_interface/LifeCycle.h"
#include "systemservice_interface/LifeCycleCallback.h"
#include "systemservice_interface/LifeCycleObserver.h"
#include "systemservice_interface/SystemService.h"

#ifndef ZARVIK_LIBRARY_PATH
// A name without a slash makes dlopen search the loader's paths. The build can define a full path
// instead, and --library replaces either at run time.
#define ZARVIK_LIBRARY_PATH "libZarvik.so"
#endif
#ifndef ZARVIK_RESOURCES_DIR
// Relative to the working directory unless the build defines it. prepare() copies only the
// "services" folder below it.
#define ZARVIK_RESOURCES_DIR "resources"
#endif
#ifndef ZARVIK_EXAMPLE_SERVICES_DIR
// The default leads to "./lib<stem>.so". That name holds a slash, so dlopen takes it from the
// working directory and does not search the loader's paths.
#define ZARVIK_EXAMPLE_SERVICES_DIR "."
#endif

namespace zarvikhost {

namespace {

using Clock = std::chrono::steady_clock;
using GetFactoryFn = void (*)(const wchar_t**, DraxelUnified::ServiceFactory**);

// Exit statuses.
constexpr int kSucceeded = 0;
constexpr int kFailed = 1;
// Kept for arguments that parseOptions refuses, so that a caller can tell a wrong command line
// from a sign-in that failed.
constexpr int kUsage = 2;

// A service id for getService. The 1000 in signInOnce is an authenticator id that happens to be
// equal, so the two must not be merged into one constant.
constexpr unsigned kSystemServiceId = 1000;
constexpr unsigned kConfigServiceId = 1300;

// ---------------------------------------------------------------- output

// Prints the steps with their elapsed time, and a progress line while the
// host waits (only on a terminal, cleared before the next line).
class Steps {
public:
    // A quiet object also counts as having no terminal. That is why progress() needs to test
    // terminal_ alone.
    explicit Steps(bool quiet = false)
        : start_(Clock::now()), terminal_(!quiet && ::isatty(STDOUT_FILENO) != 0), quiet_(quiet) {}

    // Seconds on the steady clock, so a change of the system time cannot bend a measured sign-in.
    // Callers keep a value of it as the starting point for progress() and for durations.
    double elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    void step(const std::string& text) {
        if (quiet_) return;
        clearProgress();
        std::printf("[%7.3f s] %s\n", elapsed(), text.c_str());
        std::fflush(stdout);
    }
    void detail(const std::string& text) {
        if (quiet_) return;
        clearProgress();
        std::printf("            %s\n", text.c_str());
        std::fflush(stdout);
    }
    // `since` is an earlier elapsed() value, not a duration: with since 2.0 and 5.5 s elapsed the
    // line shows 3.5 s. The carriage return goes back to the start of the line and the escape
    // sequence clears what a longer text left behind.
    void progress(const std::string& what, double since) {
        if (!terminal_) return;
        static const char kSpinner[] = "|/-\\";
        std::printf("\r            %c waiting for %s (%.1f s)\033[K", kSpinner[spin_++ % 4], what.c_str(),
                    elapsed() - since);
        // The progress line has no line end, so a line-buffered terminal would hold it back
        // without this flush.
        std::fflush(stdout);
        shown_ = true;
    }

private:
    // Writes the escape sequence only after a progress line was shown. As progress() sets shown_
    // on a terminal alone, output sent to a file or pipe stays free of control characters.
    void clearProgress() {
        if (!shown_) return;
        std::printf("\r\033[K");
        shown_ = false;
    }

    Clock::time_point start_;
    bool terminal_;
    bool quiet_;
    bool shown_ = false;
    unsigned spin_ = 0;
};

// UTF-8 of a wide text (the library's texts are Unicode code points).
std::string narrow(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text) {
        // Here wchar_t is 32 bits wide, so each element is one code point and the branches below
        // choose between one and four bytes for it.
        const auto code = static_cast<std::uint32_t>(c);
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            // Two bytes: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            // Three bytes: U+20AC gives 0xE2, 0x82, 0xAC, that is the top 4 bits, the middle 6 and
            // the low 6.
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            // Four bytes: U+1F600 gives 0xF0, 0x9F, 0x98, 0x80.
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

// ---------------------------------------------------------------- settings

using Settings = std::map<std::string, std::string>;

// Adds the file's lines to `settings`, where a later line with the same key replaces an earlier
// one. On failure `why` names the file, and the line if one is malformed; the lines before it are
// already in the map.
bool readSettings(const std::string& path, Settings& settings, std::string& why) {
    std::ifstream in(path);
    if (!in) {
        why = "cannot read " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so the number in an error message is
        // the one an editor shows.
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const auto equals = line.find('=');
        // An empty key is refused but an empty value is accepted. Nothing is trimmed, so a space
        // before the equals sign would become part of the key.
        if (equals == std::string::npos || equals == 0) {
            why = path + ":" + std::to_string(number) + ": not a key=value line";
            return false;
        }
        // Cut at the first equals sign only: "config.A=b=c" gives the key "config.A" and the value
        // "b=c".
        settings[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return true;
}

// A missing key and an empty value give the same empty string, so callers test with empty() and
// treat both as "not set".
std::string setting(const Settings& settings, const std::string& key) {
    const auto found = settings.find(key);
    return found == settings.end() ? std::string() : found->second;
}

// Reads a password from the terminal without echo.
std::string askPassword(const std::string& user) {
    std::printf("password for %s: ", user.c_str());
    std::fflush(stdout);
    termios saved{};
    // tcgetattr fails when standard input is not a terminal. The terminal settings are then
    // neither changed nor restored, and the line is simply read.
    const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        // Only the echo bit is cleared. Line editing still works while the password is typed, and
        // `saved` brings back the exact earlier state afterwards.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The user's Enter was not echoed, so the line end has to be printed here or the next step
    // would continue on the prompt's line.
    std::printf("\n");
    return password;
}

// ---------------------------------------------------------------- resources

// What the Java application ships in its resources directory: the built-in
// defaults and the start-up handler's configuration (the configuration
// feature set at start and at sign-in).
const char kDefaults[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Quelto>\n"
    "  <userConfig name=\"ProductMode\" value=\"Full_Mode\"/>\n"
    "</Quelto>\n";
// Which authenticator signs the user in to which discovered service.
const char kAuthenticatorMap[] =
    "<?xml version=\"1.0\"?>\n<authenticators>\n"
    "  <authenticator networkservice=\"CORVIX_MORVANE_YELT\" id=\"1000\"/>\n"
    "  <authenticator networkservice=\"CORVIX_LEGACY_TARNIC\" id=\"1000\"/>\n"
    "</authenticators>\n";
// The authenticator 1000 listed here is also the one in kAuthenticatorMap and in the manifest
// below, and the one signInOnce gives credentials for. The id has to be changed in all four places
// together.
const char kStartupConfig[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<StartupHandlerConfig>\n"
    "  <selectableAuthenticators><authenticator>1000</authenticator></selectableAuthenticators>\n"
    "  <startFeatureSets><featureSet>1300</featureSet></startFeatureSets>\n"
    "  <mode name=\"full_mode\">\n"
    "    <loginFeatureSets><featureSet>1300</featureSet></loginFeatureSets>\n"
    "    <primaryConfigStores><store>Kelvo90ConfigStore</store></primaryConfigStores>\n"
    "  </mode>\n"
    "</StartupHandlerConfig>\n";

// The manifest of the example's service library (examples/services): its
// name (the entry is "Inject" + name), its file stem, the telemetry service
// and the authenticator it provides.
const char kServicesName[] = "ZarvikExampleServices";
// loadServiceLibrary reads <name> and <path> back from the written file: they become the entry
// "InjectZarvikExampleServices" and the file "libZarvikExampleServices.so". prepare() builds the
// manifest's folder and file name from kServicesName, so <name> has to match that constant.
const char kServicesManifest[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<library>\n"
    "  <name>ZarvikExampleServices</name>\n"
    "  <path>ZarvikExampleServices</path>\n"
    "  <services><service name=\"DraxelUnified::TelemetryService\" id=\"9117\"/></services>\n"
    "  <authenticators><authenticator id=\"1000\" name=\"KELVO90\"/></authenticators>\n"
    "</library>\n";

// The text of the first <element> of an XML file (enough for the manifest
// this host writes).
std::string elementText(const std::string& path, const std::string& element) {
    // A file that cannot be opened reads as empty text, so it gives the same empty result as an
    // element that is not there.
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string open = "<" + element + ">";
    const auto begin = text.find(open);
    // The tag is matched exactly, without attributes: looking for "name" does not stop at <service
    // name="...">. For the manifest's <name> the opening tag is 6 characters long, and the 21
    // characters up to the closing tag are returned.
    const auto end = text.find("</" + element + ">");
    if (begin == std::string::npos || end == std::string::npos || end < begin) return std::string();
    return text.substr(begin + open.size(), end - begin - open.size());
}

// Resource files are written whole or not at all, readable by the library.
draxel::AtomicWriteOptions resourceFileOptions() {
    draxel::AtomicWriteOptions options;
    options.permissions = 0644;
    return options;
}

// `why` is touched only on failure, which lets prepare() chain these calls with || and report the
// one that stopped the chain.
bool writeResource(const std::string& path, const char* text, std::string& why) {
    const auto written = draxel::writeFileAtomically(path, std::string(text), resourceFileOptions());
    if (!written) {
        why = "cannot write " + path + ": " + written.message();
        return false;
    }
    return true;
}

// Copies the library's own resource folders (its manifest and event
// descriptions) below `to`, one level of folders deep.
bool copyResources(const std::string& from, const std::string& to, std::string& why) {
    DIR* d = ::opendir(from.c_str());
    if (d == nullptr) {
        why = "cannot read " + from;
        return false;
    }
    ::mkdir(to.c_str(), 0700);
    // A failed entry does not end the copy: the rest is still copied, the result becomes false and
    // `why` keeps the latest failure. The result of mkdir above is not tested, as the folder may
    // be there already; if it could not be made, the writes into it fail and report that.
    bool ok = true;
    while (dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string source = from + "/" + name;
        struct stat info {};
        // stat follows symbolic links, so a linked folder or file is copied as what it points to.
        // An entry that cannot be looked at is passed over.
        if (::stat(source.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            // The recursive call stands before "&& ok" on purpose: the other way round, one
            // earlier failure would skip all later folders.
            ok = copyResources(source, to + "/" + name, why) && ok;
        } else {
            std::ifstream in(source, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            // `in` is tested, not `content`: inserting an empty file's buffer sets the fail bit of
            // `content`, so a test of that stream would refuse empty files. `in` is false when the
            // source could not be opened.
            const auto written = in ? draxel::writeFileAtomically(to + "/" + name, content.str(), resourceFileOptions())
                                    : draxel::AtomicWriteResult::failure(EIO, "cannot read " + source);
            if (!written) {
                why = "cannot copy " + source + ": " + written.message();
                ok = false;
            }
        }
    }
    ::closedir(d);
    return ok;
}

// ---------------------------------------------------------------- namespace

bool writeProcFile(const std::string& path, const std::string& text) {
    // Opened without O_CREAT, as the entries under /proc exist already. The text goes out in a
    // single write because the kernel accepts an id map only as one whole write.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// Moves this (still single-threaded) process into a mount namespace of its
// own whose mounts never reach the system's: directly as root, else inside
// a user namespace that maps the user to root.
bool enterOwnMountNamespace(std::string& how, std::string& why) {
    // Works at once with the privilege to make mount namespaces. Otherwise the user namespace
    // asked for below gives this process that privilege inside it.
    if (::unshare(CLONE_NEWNS) == 0) {
        how = "a mount namespace of its own";
    } else {
        // Both ids are read before the second unshare: in a new user namespace without a map they
        // would read as the overflow ids, and the maps below would name the wrong user.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            why = std::string("cannot make a mount namespace (unshare: ") + std::strerror(errno) +
                  "); run as root or allow unprivileged user namespaces";
            return false;
        }
        // The order matters: without privilege outside, the kernel refuses the gid_map until
        // setgroups is denied. A map line such as "0 1000 1" means that id 0 inside is id 1000
        // outside, for a range of one id.
        if (!writeProcFile("/proc/self/setgroups", "deny") ||
            !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            why = "cannot map the user into the new user namespace";
            return false;
        }
        how = "a user and mount namespace of its own";
    }
    // A new mount namespace starts with the propagation of the old one, which is often shared.
    // Without this recursive change to private, the launcher's bind mounts could appear in the
    // system's namespace too, so it has to come before the launcher starts.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("cannot make the mounts private: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- launcher

// The loopback enterprise's launcher, a child talking over two pipes. It
// stops when this process ends (its input closes).
class Launcher {
public:
    // Ends the child on every path that destroys the object, also when prepare() fails half-way.
    // stop() resets each field to -1, so a second call does nothing.
    ~Launcher() { stop(); }

    // Returning true means only that the fork worked. Whether the program ran and is ready shows
    // in its first line, which the caller reads with readLine().
    bool start(const std::string& path, const std::string& dir, std::string& why) {
        int toChild[2];
        int fromChild[2];
        // Close-on-exec keeps the launcher from inheriting the write end of its own input; if it
        // held one, closing in_ would never reach it as end of input. The copies dup2 makes on its
        // standard input and output do not carry the flag and stay open.
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
            why = "cannot make pipes";
            return false;
        }
        pid_ = ::fork();
        if (pid_ < 0) {
            why = "cannot fork";
            return false;
        }
        if (pid_ == 0) {
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fromChild[1], STDOUT_FILENO);
            const std::string dirArg = dir;
            ::execl(path.c_str(), path.c_str(), "--dir", dirArg.c_str(), "--bind-system-files",
                    static_cast<char*>(nullptr));
            // Reached only when execl failed. Standard error is still the host's, so the user sees
            // the reason. _exit then ends the child without flushing the stdio buffers or running
            // the destructors it shares with the parent by copy.
            std::fprintf(stderr, "cannot run %s: %s\n", path.c_str(), std::strerror(errno));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        // With the child's ends closed in this process, the child holds the only writer of the
        // second pipe. readLine() therefore gets end of file when the launcher exits, instead of
        // waiting for the whole limit.
        in_ = toChild[1];
        out_ = fromChild[0];
        return true;
    }

    // The next line, waiting at most `limit`; false at the end or on time-out.
    bool readLine(std::string& line, std::chrono::seconds limit, const std::function<void()>& whileWaiting) {
        const auto deadline = Clock::now() + limit;
        while (true) {
            // Bytes after the line end stay in buffer_ for the next call: with "OK a\nSER"
            // buffered the line is "OK a" and "SER" remains. As this look comes before the
            // deadline test, a complete line is handed out even when the time is up.
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            if (Clock::now() >= deadline) return false;
            pollfd p{out_, POLLIN, 0};
            // Waits in slices of 100 ms so that whileWaiting can redraw the progress line about
            // ten times a second while the launcher is silent.
            if (::poll(&p, 1, 100) > 0) {
                char chunk[512];
                const ssize_t n = ::read(out_, chunk, sizeof(chunk));
                // Zero is end of file and a negative count an error. Both end the wait at once,
                // and a last line without a line end is not handed out.
                if (n <= 0) return false;
                buffer_.append(chunk, static_cast<std::size_t>(n));
            }
            if (whileWaiting) whileWaiting();
        }
    }

    // Sends a command; answers its reply lines up to the "OK"/"ERROR" one.
    bool command(const std::string& text, std::vector<std::string>& lines, std::string& last,
                 const std::function<void()>& whileWaiting) {
        // Reply lines are appended to `lines`, which is not cleared here. False stands for an
        // ERROR reply, for silence and for a failed write; `last` holds the reply or "no answer",
        // and is left as it was when the write failed.
        const std::string line = text + "\n";
        if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
        std::string reply;
        // The 60 seconds count for each line, not for the whole reply, so a long answer may take
        // longer as long as lines keep coming.
        while (readLine(reply, std::chrono::seconds(60), whileWaiting)) {
            // rfind with position 0 tests the prefix alone. A data line must therefore not begin
            // with "OK" or "ERROR", or it would end the reply early.
            if (reply.rfind("OK", 0) == 0 || reply.rfind("ERROR", 0) == 0) {
                last = reply;
                return reply.rfind("OK", 0) == 0;
            }
            lines.push_back(reply);
        }
        last = "no answer";
        return false;
    }

    // Closing the input asks the launcher to finish. It then has 100 looks of 100 ms, about 10
    // seconds, to end by itself before it is sent a signal.
    void stop() {
        if (in_ >= 0) {
            ::close(in_);  // end of input: the launcher stops everything
            in_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            // If the loop has already reaped the child, this call returns -1 and not 0. So the
            // signal goes only to a child that still runs, never to a process id that may have
            // been given to another process.
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGTERM);
                ::waitpid(pid_, &status, 0);
            }
            pid_ = -1;
        }
        // The read end is closed last: while the launcher shuts down it can still write to its
        // output without being ended by a broken pipe.
        if (out_ >= 0) {
            ::close(out_);
            out_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// ---------------------------------------------------------------- library

class StartupAnswer : public DraxelUnified::StartupHandlerCallback {
public:
    // Each answer overwrites the one before, and an empty string means none has come yet.
    // startSystem() polls the text between pumps and accepts only "started".
    void OnSystemStarted() override { answer = "started"; }
    void OnSystemStopped() override { answer = "stopped"; }
    void OnSystemLoggedIn() override { answer = "logged in"; }
    void OnSystemLoggedOut() override { answer = "logged out"; }
    void OnSystemStartFailed(DraxelUnified::ServiceEventVectorPtr) override { answer = "start failed"; }
    void OnSystemLoginFailed(DraxelUnified::ServiceEventVectorPtr) override { answer = "login failed"; }
    std::string answer;
};

// The one outcome of a sign-in attempt (and what the same callback hears at
// the sign-out).
class Outcome : public DraxelUnified::LifeCycleCallback {
public:
    void OnSignedIn() override { set("signed in", nullptr); }
    void OnSSOBrowserRequired() override { set("single sign-on browser required", nullptr); }
    void OnUserProfileEmailAddressRequired(DraxelUnified::ServiceEventVectorPtr events) override {
        set("e-mail address required", events);
    }
    void OnCredentialsRequired(unsigned int authenticatorId, DraxelUnified::ServiceEventVectorPtr events) override {
        // Has to run before set(), which fills `what`. That way the id belongs to the first answer
        // alone, and a later request, such as one during the sign-out, does not change it.
        if (what.empty()) required = authenticatorId;
        set("credentials required (authenticator " + std::to_string(authenticatorId) + ")", events);
    }
    void OnSignInRequired(DraxelUnified::ServiceEventVectorPtr events) override { set("sign-in required", events); }
    std::string what;
    std::string after;          // the answer after the outcome (the sign-out's)
    unsigned int required = 0;  // the authenticator whose credentials were asked for
    DraxelUnified::ServiceEventVectorPtr events;

private:
    // The first answer becomes `what` with its events; each later one only replaces `after`, and
    // its events are dropped. So "signed in" stays the outcome while the answer to Stop arrives in
    // `after`, which signInOnce waits for. Every Start needs a fresh object for this to work.
    void set(const std::string& text, DraxelUnified::ServiceEventVectorPtr list) {
        if (what.empty()) {
            what = text;
            events = std::move(list);
        } else {
            after = text;
        }
    }
};

// Prints each change of the life cycle's state as it happens.
class StateObserver : public DraxelUnified::LifeCycleObserver {
public:
    // Keeps references, not copies: the steps and the life cycle have to outlive the observer.
    // signIn() removes it from the life cycle before it returns.
    StateObserver(Steps& steps, DraxelUnified::LifeCycle& lifeCycle) : steps_(steps), lifeCycle_(lifeCycle) {}
    void OnLoginAuthenticatorChanged() override {}
    void OnStateChanged() override {
        // The notification carries no state, so it is read back here. A state that lasted only
        // until the next change may therefore be printed as the later one.
        const auto state = DraxelUnified::LifeCycleStateEnum::toString(lifeCycle_.getState());
        const auto authenticator = lifeCycle_.getLoginAuthenticator();
        steps_.step("life cycle: " + state +
                    (authenticator != 0 ? " (login authenticator " + std::to_string(authenticator) + ")" : ""));
    }
    void OnSSOSessionStateChanged() override {}
    void OnProductModeChanged() override {}
    void OnLifeCycleCapabilitiesChanged() override {}
    void OnAllowEmbeddedSafariOnIosChanged() override {}
    void OnInfoChanged() override {}
    void OnGuidChanged() override {}

private:
    Steps& steps_;
    DraxelUnified::LifeCycle& lifeCycle_;
};

// One line of the closing table. The rows are built from brace lists, so the order of the fields
// counts; a list that stops after `ok` leaves `events` at 0. badInput() reads `events` to tell
// whether the user was shown a reason, and timedSignIn() reads `seconds`.
struct SignInRow {
    std::string how;
    std::string user;
    std::string outcome;
    double seconds = 0;
    bool ok = false;
    std::size_t events = 0;
};

enum class BadInput { None, WrongPassword, UnknownDomain, ServerDown, UntrustedCertificate };

// After parseOptions exactly one of launcher and settingsFile is filled. A filled launcher is also
// the test for the loopback enterprise all through Example. RepeatedSignIn fills the fields itself
// and leaves `bad` at None.
struct Options {
    std::string launcher;
    std::string settingsFile;
    std::string library = ZARVIK_LIBRARY_PATH;
    BadInput bad = BadInput::None;
};

// The inverse of the flags in parseOptions. None gives an empty text, which run() can print as it
// is; badInput() skips the two leading dashes and so may call it only for a real flag.
const char* flagOf(BadInput bad) {
    switch (bad) {
        case BadInput::WrongPassword:
            return "--wrong-password";
        case BadInput::UnknownDomain:
            return "--unknown-domain";
        case BadInput::ServerDown:
            return "--server-down";
        case BadInput::UntrustedCertificate:
            return "--untrusted-certificate";
        case BadInput::None:
            break;
    }
    return "";
}

bool parseOptions(int argc, char** argv, Options& options, std::string& why) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last matches no branch and ends as an unknown
        // argument, so argv is not read past its end.
        const bool hasValue = i + 1 < argc;
        BadInput bad = BadInput::None;
        if (arg == "--sign-in") continue;
        if (arg == "--launcher" && hasValue) {
            options.launcher = argv[++i];
        } else if (arg == "--settings" && hasValue) {
            options.settingsFile = argv[++i];
        } else if (arg == "--library" && hasValue) {
            options.library = argv[++i];
        } else if (arg == "--wrong-password") {
            bad = BadInput::WrongPassword;
        } else if (arg == "--unknown-domain") {
            bad = BadInput::UnknownDomain;
        } else if (arg == "--server-down") {
            bad = BadInput::ServerDown;
        } else if (arg == "--untrusted-certificate") {
            bad = BadInput::UntrustedCertificate;
        } else {
            why = "unknown argument \"" + arg + "\"";
            return false;
        }
        if (bad != BadInput::None) {
            // The same flag given twice is refused too, as the test asks only whether one was
            // already taken.
            if (options.bad != BadInput::None) {
                why = "one bad-input flag at a time";
                return false;
            }
            options.bad = bad;
        }
    }
    // The two tests are equal when both options are missing and when both are given, so one
    // comparison refuses both cases.
    if (options.launcher.empty() == options.settingsFile.empty()) {
        why = "give either --launcher PATH or --settings FILE";
        return false;
    }
    return true;
}

void printUsage() {
    std::fprintf(stderr,
                 "usage: zarvik_host --sign-in (--launcher PATH | --settings FILE) [--library PATH]\n"
                 "                   [--wrong-password | --unknown-domain | --server-down | "
                 "--untrusted-certificate]\n");
}

// Files a writer left half-written below `dir` (temporary names of the
// library's atomic writer).
void findLeftovers(const std::string& dir, std::vector<std::string>& found) {
    // A folder that cannot be opened is passed over, and `found` is only added to. Callers that
    // look again have to clear the list first, as checkDisk() does.
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat info {};
        // lstat does not follow links, so a link back to a parent folder cannot make the search
        // run in circles. A file renamed or removed since readdir fails here and is skipped, which
        // is normal while writes are being finished.
        if (::lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            findLeftovers(path, found);
        } else if (name.find(".tmp.") != std::string::npos || name.find(".part-") != std::string::npos) {
            found.push_back(path);
        }
    }
    ::closedir(d);
}

// Drives the library in one of two ways: run() performs the whole example once and gives an exit
// status, while open() followed by timedSignIn() calls serves repeated sign-ins. Both go through
// prepare(), loadLibrary(), startSystem() and showConfiguration() in that order, then
// loadServiceLibrary(), and only then may signInOnce() run. All of it has to stay on one thread,
// the one that pumps the dispatcher.
class Example {
public:
    explicit Example(Options options, bool quiet = false) : options_(std::move(options)), steps_(quiet) {}

    // For repeated sign-ins (the benchmark): everything up to the first
    // Start, with every sign-in a whole one (a full discovery, no fast
    // login from the last one's answers).
    bool open(std::string& why) {
        // The || stops at the first step that fails. Only prepare() fills `why`; the other two
        // report through steps_, which may be quiet, so the caller gets a general text for them.
        if (!prepare(why) || loadLibrary() != kSucceeded || !startSystem()) {
            if (why.empty()) why = "the library did not start";
            return false;
        }
        // Set before showConfiguration(), which sets the "config." lines of the settings
        // afterwards; a line for this same key is therefore applied later than this value.
        config_->setInMemoryConfig(L"STARTUP_AUTHENTICATION_REQUIRED", L"TRUE");
        showConfiguration();
        if (!loadServiceLibrary()) {
            why = "the example's service library did not load";
            return false;
        }
        // signInOnce() uses lifeCycle_ and operations_ without testing them, so both have to be
        // found here before open() may succeed.
        lifeCycle_ = system_->getLifeCycle();
        operations_ = std::dynamic_pointer_cast<DraxelUnified::SystemServiceUserOperations>(system_);
        if (!lifeCycle_ || !operations_) {
            why = "the system service has no life cycle";
            return false;
        }
        return true;
    }
    // One password sign-in and its sign-out: the seconds from Start to the
    // outcome, negative when it was not "signed in".
    double timedSignIn() {
        Attempt attempt;
        // The result can be ignored: without a bad-input flag attemptFor() looks up no special
        // address and returns true.
        attemptFor(BadInput::None, attempt);
        if (!signInOnce("password", attempt)) return -1;
        // signInOnce() has just added its row, so the last one is this sign-in's. Its time was
        // taken before Stop, so the sign-out is not part of it.
        return rows_.back().seconds;
    }
    std::string settingOf(const std::string& key) const { return setting(settings_, key); }
    bool launcherCommand(const std::string& text, std::vector<std::string>& lines) {
        std::string last;
        return launcher_.command(text, lines, last, nullptr);
    }

    int run() {
        std::printf("zarvik_host: sign-in example%s%s\n", options_.bad == BadInput::None ? "" : ", ",
                    flagOf(options_.bad));
        std::string why;
        if (!prepare(why)) {
            steps_.step("cannot start: " + why);
            return kFailed;
        }
        // From here on the environment that prepare() set up must be complete, as the library is
        // loaded into it.
        const int loaded = loadLibrary();
        if (loaded != kSucceeded) return loaded;
        if (!startSystem()) return kFailed;
        showConfiguration();
        const int signedIn = signIn();
        // The sign-in's result is kept while the servers, the disk and the table are reported, so
        // a failed run shows them too. The launcher must still be running for the servers; none of
        // these reports changes the exit status.
        printServers("server health, as the enterprise's servers saw it:");
        checkDisk();
        printTable();
        launcher_.stop();
        return signedIn;
    }

private:
    // Everything that has to happen before the library is loaded: the directories and environment
    // variables, then the mount namespace and the launcher, then the settings and the password.
    // False leaves the reason in `why`; what was made until then stays in place.
    bool prepare(std::string& why) {
        const char* appDir = std::getenv("APPDIR");
        if (appDir == nullptr) {
            // A writable array, because mkdtemp puts the generated name in place of the X
            // characters.
            char pattern[] = "/tmp/zarvik-example-XXXXXX";
            const char* made = ::mkdtemp(pattern);
            if (made == nullptr) {
                why = "cannot make a directory for APPDIR";
                return false;
            }
            ::setenv("APPDIR", made, 1);
            appDir = std::getenv("APPDIR");
        }
        // Copied at once, since a pointer from getenv may become invalid when setenv is called
        // again below.
        appDir_ = appDir;
        ::mkdir(appDir_.c_str(), 0700);  // an APPDIR named but not made yet
        // With APPDIR /tmp/a the value is /tmp/a/resources/install, and the cut gives
        // /tmp/a/resources. The part "install" is never made; it is there to be cut off. When the
        // variable is already set, no resources are written.
        if (std::getenv("QUELTO_INSTALL_DIR") == nullptr) {
            // The installation (and resources) directory is this value cut at its last "/".
            const std::string resources = appDir_ + "/resources";
            ::mkdir(resources.c_str(), 0700);
            ::setenv("QUELTO_INSTALL_DIR", (resources + "/install").c_str(), 1);
            const std::string services = resources + "/services/" + kServicesName;
            ::mkdir((resources + "/services").c_str(), 0700);
            ::mkdir(services.c_str(), 0700);
            manifest_ = services + "/" + kServicesName + ".xml";
            // The folders above are made one by one because mkdir makes a single level. The
            // library's folders are copied first and the host's own files are written after them;
            // the chain stops at the first failure.
            if (!copyResources(std::string(ZARVIK_RESOURCES_DIR) + "/services", resources + "/services", why) ||
                !writeResource(resources + "/AuthenticatorMap.xml", kAuthenticatorMap, why) ||
                !writeResource(resources + "/quelto-config-defaults.xml", kDefaults, why) ||
                !writeResource(resources + "/StartupHandlerConfig.xml", kStartupConfig, why) ||
                !writeResource(manifest_, kServicesManifest, why)) {
                return false;
            }
        }
        if (std::getenv("ZARVIK_LOG_FILE") == nullptr) {
            ::setenv("ZARVIK_LOG_FILE", (appDir_ + "/zarvik.log").c_str(), 1);
        }
        steps_.step(std::string("APPDIR ") + appDir_ + ", library log " + std::getenv("ZARVIK_LOG_FILE"));

        std::string settingsPath = options_.settingsFile;
        if (!options_.launcher.empty()) {
            std::string how;
            // Has to come before loadLibrary(): unshare with CLONE_NEWUSER fails in a process with
            // more than one thread, and the library may start some. It also precedes the
            // launcher's fork, so that the child inherits the namespace.
            if (!enterOwnMountNamespace(how, why)) return false;
            steps_.step("the host runs in " + how + " (the enterprise's DNS and names are visible only there)");
            const std::string dir = appDir_ + "/enterprise";
            steps_.step("loopback enterprise: starting " + options_.launcher);
            const double since = steps_.elapsed();
            if (!launcher_.start(options_.launcher, dir, why)) return false;
            std::string line;
            if (!launcher_.readLine(line, std::chrono::seconds(90),
                                    [&] { steps_.progress("the loopback enterprise", since); })) {
                why = "the loopback enterprise did not start";
                return false;
            }
            // The launcher's first line is either "READY " and a path or its own complaint, which
            // is then passed on whole.
            if (line.rfind("READY ", 0) != 0) {
                why = "the loopback enterprise: " + line;
                return false;
            }
            // Drops the 6 characters of "READY ", so "READY /tmp/s" gives "/tmp/s". From here both
            // ways of starting share the same code.
            settingsPath = line.substr(6);
            steps_.step("loopback enterprise: ready (" + seconds(steps_.elapsed() - since) + ")");
            steps_.detail("settings: " + settingsPath);
        }
        if (!readSettings(settingsPath, settings_, why)) return false;
        // The example's service library reads its account from here.
        ::setenv("ZARVIK_EXAMPLE_SETTINGS", settingsPath.c_str(), 1);
        if (setting(settings_, "email").empty() || setting(settings_, "username").empty()) {
            why = settingsPath + " names no email or username";
            return false;
        }
        if (setting(settings_, "password").empty()) {
            // Asked only when the settings hold no password. Without a terminal the host gives up
            // here instead of taking some line of a pipe for the password.
            if (::isatty(STDIN_FILENO) == 0) {
                why = settingsPath + " holds no password and there is no terminal to ask for one";
                return false;
            }
            settings_["password"] = askPassword(setting(settings_, "username"));
        }
        if (!setting(settings_, "ca_bundle").empty()) {
            // OpenSSL's default trust source, which the library's verifier uses.
            ::setenv("SSL_CERT_FILE", setting(settings_, "ca_bundle").c_str(), 1);
            steps_.detail("trusted roots: " + setting(settings_, "ca_bundle"));
        }
        if (!setting(settings_, "dns").empty()) steps_.detail("DNS server: " + setting(settings_, "dns"));
        printAccounts();
        printServers();
        return true;
    }

    void printAccounts() {
        const std::string path = setting(settings_, "accounts");
        if (path.empty()) return;
        steps_.detail("accounts the enterprise accepts (" + path + "; loopback test data, made for this run):");
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] != '#') steps_.detail("  " + line);
        }
    }

    void printServers(const std::string& heading = "servers of the enterprise:") {
        // Without a launcher there is no pipe to ask over. A refused command is passed over in
        // silence, as the list is only information and decides nothing.
        if (options_.launcher.empty()) return;
        std::vector<std::string> lines;
        std::string last;
        if (!launcher_.command("servers", lines, last, nullptr)) return;
        steps_.detail(heading);
        for (const std::string& line : lines) {
            // "SERVER a|b" is shown as "a" and "b" with a tab between them; a line without the
            // prefix is shown whole.
            std::string text = line.rfind("SERVER ", 0) == 0 ? line.substr(7) : line;
            for (char& c : text) {
                if (c == '|') c = '\t';
            }
            steps_.detail("  " + text);
        }
    }

    // Returns an exit status, not a bool, so that run() can hand it on as it is. The handle is
    // never closed, since the factory and the services run code from the library until the process
    // ends.
    int loadLibrary() {
        void* handle = ::dlopen(options_.library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            steps_.step(std::string("cannot load the library: ") + ::dlerror());
            return kFailed;
        }
        auto getFactory = reinterpret_cast<GetFactoryFn>(::dlsym(handle, "GetFactory"));
        if (getFactory == nullptr) {
            steps_.step(options_.library + " has no GetFactory");
            return kFailed;
        }
        const wchar_t* name = nullptr;
        getFactory(&name, &factory_);
        if (factory_ == nullptr) {
            steps_.step("GetFactory gave no factory");
            return kFailed;
        }
        // This first pump ties the dispatcher to the calling thread. pumpUntil() and the other
        // pumps have to stay on it, and callbacks then arrive between the host's own steps.
        factory_->pumpAllDispatcherTasks();
        steps_.step("library loaded (" + options_.library + "), factory created, dispatcher on this thread");
        // The cast gives null both for no service and for one of another type, so the one test
        // below covers both for the two services.
        config_ = std::dynamic_pointer_cast<DraxelUnified::ConfigService>(factory_->getService(kConfigServiceId));
        system_ = std::dynamic_pointer_cast<DraxelUnified::SystemService>(factory_->getService(kSystemServiceId));
        factory_->pumpAllDispatcherTasks();
        if (!config_ || !system_) {
            steps_.step("the library has no configuration or system service");
            return kFailed;
        }
        return kSucceeded;
    }

    void showConfiguration() {
        for (const auto& entry : settings_) {
            if (entry.first.rfind("config.", 0) != 0) continue;
            // Drops the 7 characters of "config.": "config.servicesDomain" sets "servicesDomain".
            // Key and value are widened byte by byte, which keeps only ASCII text as it was.
            const std::string key = entry.first.substr(7);
            config_->setInMemoryConfig(std::wstring(key.begin(), key.end()),
                                       std::wstring(entry.second.begin(), entry.second.end()));
            // printKeys() reads the keys back through the configuration service, so the output
            // shows the value in force and not the line from the file. After a successful sign-in
            // signInOnce() puts another list in place of this one.
            shownKeys_.push_back(key);
        }
        factory_->pumpAllDispatcherTasks();
        steps_.step("configuration: the enterprise's settings set in memory");
        printKeys();
    }

    void printKeys() {
        for (const std::string& key : shownKeys_) {
            auto value = config_->getConfig(std::wstring(key.begin(), key.end()));
            const std::wstring text = value->getValue();
            // The store is asked for only when the value is defined; otherwise "no store" is
            // printed beside whatever getValue() gave.
            const std::wstring store = value->getisDefined() ? value->getValueStoreName() : L"no store";
            steps_.detail(key + " = \"" + narrow(text) + "\" (from " + narrow(store) + ")");
        }
        std::fflush(stdout);
    }

    // Runs the dispatcher on this thread until done() holds or the limit has passed, and returns
    // false on a time-out. done() is called between pumps on the same thread, so it can read what
    // callbacks wrote without a lock. The limit is checked once a round, so a long task can
    // stretch the wait beyond it.
    template <typename Done>
    bool pumpUntil(const std::string& what, Done done, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        const double since = steps_.elapsed();
        // The answer is the look that ended the wait: looking once more
        // could see a step that began after it (a new write in flight).
        bool finished = done();
        while (!finished && Clock::now() < deadline) {
            factory_->waitForDispatcherTask(100);
            factory_->pumpAllDispatcherTasks();
            steps_.progress(what, since);
            finished = done();
        }
        return finished;
    }

    bool startSystem() {
        auto handler = system_->getStartupHandler();
        if (!handler) {
            steps_.step("the system service has no start-up handler");
            return false;
        }
        auto answer = std::make_shared<StartupAnswer>();
        handler->Start(answer);
        // The result is not needed: on a time-out the answer is still empty, which the next step
        // reports as "no answer".
        pumpUntil(
            "the system service", [&] { return !answer->answer.empty(); }, std::chrono::seconds(30));
        steps_.step("system service: " + (answer->answer.empty() ? std::string("no answer") : answer->answer));
        // Every other answer counts as a failure, "start failed" as well as an empty one, and the
        // callers then go no further.
        return answer->answer == "started";
    }

    // Loads the example's service library named by its manifest and calls
    // its entry with the factory, as a deployment's platform does.
    bool loadServiceLibrary() {
        const std::string name = elementText(manifest_, "name");
        const std::string stem = elementText(manifest_, "path");
        // With the defaults this is "./libZarvikExampleServices.so".
        const std::string file = std::string(ZARVIK_EXAMPLE_SERVICES_DIR) + "/lib" + stem + ".so";
        void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        using InjectFn = void (*)(std::shared_ptr<DraxelUnified::UnifiedFactory>);
        auto inject =
            handle != nullptr ? reinterpret_cast<InjectFn>(::dlsym(handle, ("Inject" + name).c_str())) : nullptr;
        // The library's entry wants the UnifiedFactory, which the host does not hold directly. The
        // configuration service is a business object that knows its factory, so it is asked for
        // it.
        auto object = std::dynamic_pointer_cast<DraxelUnified::UnifiedBusinessObjectImpl>(config_);
        if (inject == nullptr || !object || !object->getFactory()) {
            steps_.step("service library: cannot load " + file +
                        (handle == nullptr ? ": " + std::string(::dlerror()) : std::string()));
            return false;
        }
        // Has to come before any sign-in, since authenticator 1000 is provided by this library.
        // The library must then stay loaded, because the factory uses its objects.
        inject(object->getFactory());
        // Kept because signInWithBrowser() looks up a second entry in the same library.
        services_ = handle;
        factory_->pumpAllDispatcherTasks();
        steps_.step("service library " + name + " loaded from its manifest (" + manifest_ +
                    "): password authenticator 1000, telemetry service 9117");
        return true;
    }

    // The address, user and password of the attempt, bent by a bad-input flag.
    struct Attempt {
        std::string email;
        std::string username;
        std::string password;
    };
    // Starts from the user's own settings and changes one thing for each flag. False means the
    // settings lack the address the flag needs; the reason has then been printed and no sign-in
    // should follow.
    bool attemptFor(BadInput bad, Attempt& attempt) {
        attempt = {setting(settings_, "email"), setting(settings_, "username"), setting(settings_, "password")};
        const char* key = bad == BadInput::UnknownDomain          ? "email.unknown"
                          : bad == BadInput::ServerDown           ? "email.failover"
                          : bad == BadInput::UntrustedCertificate ? "email.untrusted"
                                                                  : nullptr;
        if (key != nullptr) {
            attempt.email = setting(settings_, key);
            if (attempt.email.empty()) {
                steps_.step(std::string(flagOf(bad)) + ": the settings name no address for it (" + key + ")");
                return false;
            }
        }
        // Adding to the right password makes one that is sure to differ from it: "abc" becomes
        // "abc-wrong".
        if (bad == BadInput::WrongPassword) attempt.password += "-wrong";
        return true;
    }

    int signIn() {
        if (!loadServiceLibrary()) return kFailed;
        lifeCycle_ = system_->getLifeCycle();
        operations_ = std::dynamic_pointer_cast<DraxelUnified::SystemServiceUserOperations>(system_);
        if (!lifeCycle_ || !operations_) {
            steps_.step("the system service has no life cycle");
            return kFailed;
        }
        // The observer refers to *lifeCycle_ and steps_, so every path from here has to reach
        // removeObserver() below; an early return in between would leave it registered.
        auto observer = std::make_shared<StateObserver>(steps_, *lifeCycle_);
        lifeCycle_->addObserver(observer);
        int status = kSucceeded;
        if (options_.bad != BadInput::None) {
            status = badInput();
        } else {
            Attempt attempt;
            attemptFor(BadInput::None, attempt);
            // The order is fixed: the password sign-in needs the account as it was, signOnOnce()
            // turns it into a single sign-on one for good, and moveOutside() changes the
            // enterprise's DNS for the rest of the run. Each result is stored by itself, so a
            // failure does not skip the next kind of sign-in.
            const bool password = signInOnce("password", attempt);
            const bool signOn = signOnOnce(attempt);
            const bool edge = moveOutside() && signInWithBrowser("edge gateway", attempt);
            bool throughGateway = false;
            if (edge) {
                std::vector<std::string> lines;
                std::string last;
                // A successful sign-in does not yet prove the path. The launcher is asked how many
                // requests the gateway answered, and a count of 0 means it was not used.
                throughGateway =
                    launcher_.command("edge-requests", lines, last, nullptr) && last != "OK edge-requests 0";
                if (!throughGateway) {
                    // Signed in from what the last sign-in left (a fast login
                    // over the cached discovery): the enterprise's settings
                    // did not demand authentication at every start.
                    rows_.back().outcome = "signed in from the cache, gateway not asked";
                    rows_.back().ok = false;
                    steps_.step(
                        "edge gateway: the sign-in did not go through the edge gateway (a fast login from the "
                        "cached discovery: STARTUP_AUTHENTICATION_REQUIRED is not TRUE)");
                } else {
                    // Drops "OK ", so "OK edge-requests 4" is shown as "edge-requests 4".
                    steps_.detail("edge gateway: " + last.substr(3) + " (requests the gateway answered)");
                }
            }
            status = !password || !signOn || !edge || !throughGateway ? kFailed : kSucceeded;
        }
        lifeCycle_->removeObserver(observer);
        return status;
    }

    // One bad-input attempt: the event and message shown, nothing signed in
    // (a locator that is down is the exception: the next one signs in).
    int badInput() {
        Attempt attempt;
        if (!attemptFor(options_.bad, attempt)) return kFailed;
        // Skips the two dashes, so the table says "wrong-password" and not "--wrong-password".
        const bool signedIn = signInOnce(flagOf(options_.bad) + 2, attempt);
        if (options_.bad == BadInput::ServerDown) {
            steps_.detail(signedIn ? "failover: the locator that is down was passed over; the sign-in above includes "
                                     "that time"
                                   : "failover: the sign-in failed");
            // The one flag where success means signed in: the sign-in has to work although a
            // locator is down.
            return signedIn ? kSucceeded : kFailed;
        }
        // For the other flags the run succeeds when the sign-in was refused and at least one event
        // gave a reason. A time-out has no events and counts as a failure, as does a sign-in that
        // worked.
        const bool shown = !signedIn && !rows_.empty() && rows_.back().events > 0;
        return shown ? kSucceeded : kFailed;
    }

    // The user's account turned into one of single sign-on: the sign-in
    // browser of the service library is handed to the life cycle, and the
    // home node's login page signs the user on (no password given). The
    // account stays one of single sign-on for the edge sign-in.
    bool signOnOnce(const Attempt& attempt) {
        if (options_.launcher.empty()) {
            steps_.step("single sign-on: needs the loopback enterprise");
            // A row is added even though nothing was tried, so that the table still accounts for
            // this sign-in.
            rows_.push_back({"single sign-on", attempt.email, "needs the loopback enterprise", 0, false});
            return false;
        }
        std::vector<std::string> lines;
        std::string last;
        if (!launcher_.command("single-sign-on on", lines, last, nullptr)) {
            steps_.step("single sign-on: the enterprise cannot switch the account: " + last);
            rows_.push_back({"single sign-on", attempt.email, "enterprise not switched", 0, false});
            return false;
        }
        steps_.step("single sign-on: the enterprise's account of " + attempt.username +
                    " now signs on at the home node's login page (and at the edge gateway's from outside)");
        return signInWithBrowser("single sign-on", attempt);
    }

    // A single sign-on sign-in with the service library's sign-in browser.
    bool signInWithBrowser(const std::string& how, const Attempt& attempt) {
        using BrowserFn = std::shared_ptr<DraxelUnified::SSOBrowser> (*)(std::shared_ptr<DraxelUnified::UnifiedFactory>,
                                                                         const std::string&, const std::string&);
        auto make = services_ != nullptr ? reinterpret_cast<BrowserFn>(::dlsym(services_, "ZarvikExampleSignOnBrowser"))
                                         : nullptr;
        auto object = std::dynamic_pointer_cast<DraxelUnified::UnifiedBusinessObjectImpl>(config_);
        // The factory is not tested here because loadServiceLibrary() has already refused to go on
        // without one. Without the entry or the object the browser stays null, which is reported
        // below.
        auto browser = make != nullptr && object ? make(object->getFactory(), setting(settings_, "ca_bundle"),
                                                        setting(settings_, "signon.redirect"))
                                                 : nullptr;
        if (!browser) {
            steps_.step(how + ": the service library gives no sign-in browser");
            rows_.push_back({how, attempt.email, "no sign-in browser", 0, false});
            return false;
        }
        // Handed over before Start, so that it is there when the login page is needed, and taken
        // back after the sign-out, so that a later sign-in does not meet this one's browser.
        lifeCycle_->setSSOBrowser(browser);
        const bool signedIn = signInOnce(how, attempt, true);
        lifeCycle_->setSSOBrowser(nullptr);
        factory_->pumpAllDispatcherTasks();
        return signedIn;
    }

    bool moveOutside() {
        if (options_.launcher.empty()) {
            steps_.step("edge gateway: moving outside needs the loopback enterprise");
            rows_.push_back({"edge gateway", setting(settings_, "email"), "needs the loopback enterprise", 0, false});
            return false;
        }
        std::vector<std::string> lines;
        std::string last;
        const double since = steps_.elapsed();
        // The callback keeps the progress line moving while the launcher works; each reply line
        // may take up to a minute.
        const bool moved = launcher_.command("outside", lines, last, [&] { steps_.progress("the DNS change", since); });
        steps_.step(moved ? "moved outside: the enterprise's DNS now answers only the edge gateway's record"
                          : "cannot move outside: " + last);
        return moved;
    }

    // One sign-in and, when it worked, the configuration and the sign-out.
    bool signInOnce(const std::string& how, const Attempt& attempt, bool signOn = false) {
        // The user's e-mail address gives the domain discovery looks in; the
        // password goes to the credentials of the authenticator that signs
        // the user in (1000).
        const std::string domain = attempt.email.substr(attempt.email.rfind('@') + 1);
        // The domain is the text after the last '@'. Without one, npos + 1 wraps round to 0 and
        // the whole address is taken as the domain.
        config_->setInMemoryConfig(L"servicesDomain", std::wstring(domain.begin(), domain.end()));
        // Given before Start, which signs in with them. For a single sign-on the empty password
        // replaces the one stored by an earlier sign-in, so the user has to come in through the
        // login page.
        operations_->SecureUpdateCredentials(attempt.username, draxel::SecureString(signOn ? "" : attempt.password),
                                             1000, false);
        factory_->pumpAllDispatcherTasks();
        steps_.step(how + " sign-in: e-mail address " + attempt.email + " given (domain " + domain + "), " +
                    (signOn ? "user " + attempt.username + " without a password (the login page signs on)"
                            : "password of " + attempt.username + " given (" + std::to_string(attempt.password.size()) +
                                  " characters)"));

        // Taken before Start and kept through a second Start below, so the time in the table
        // covers all the waiting the user would see.
        const double began = steps_.elapsed();
        auto outcome = std::make_shared<Outcome>();
        lifeCycle_->Start(outcome);
        steps_.step(how + " sign-in: Start");
        pumpUntil(
            "the sign-in", [&] { return !outcome->what.empty(); }, std::chrono::seconds(90));
        // Another authenticator's credentials asked for without an error (the
        // edge gateway's, 1001): the user gives the same account, once.
        if (outcome->required != 0 && outcome->required != 1000 && (!outcome->events || outcome->events->empty())) {
            const unsigned int id = outcome->required;
            operations_->SecureUpdateCredentials(attempt.username, draxel::SecureString(attempt.password), id, false);
            steps_.step(how + " sign-in: credentials of authenticator " + std::to_string(id) + " asked for: the " +
                        "password of " + attempt.username + " given again; Start");
            // A new object, because the first keeps its first answer for good: waiting on it again
            // would end at once with "credentials required". There is no loop here, so a second
            // request for credentials becomes the outcome.
            outcome = std::make_shared<Outcome>();
            lifeCycle_->Start(outcome);
            pumpUntil(
                "the sign-in", [&] { return !outcome->what.empty(); }, std::chrono::seconds(90));
        }
        const double took = steps_.elapsed() - began;
        const bool signedIn = outcome->what == "signed in";
        steps_.step(how + " sign-in: " + (outcome->what.empty() ? std::string("no outcome") : outcome->what) +
                    " after " + seconds(took));
        printEvents("events of the outcome (what the user sees)", outcome->events);
        // Added for a time-out as well, as "no outcome". Callers rely on the last row being this
        // attempt's.
        rows_.push_back({how, attempt.email, outcome->what.empty() ? "no outcome" : outcome->what, took, signedIn,
                         outcome->events ? outcome->events->size() : 0});
        if (signedIn) {
            // Replaces the keys from the settings with these six for every later printKeys() call.
            shownKeys_ = {"servicesDomain",    "VoicemailPrimaryServer", "TFTPPrimaryServer",
                          "presenceServerUrl", "last_primary_auth",      "STARTUP_AUTHENTICATION_REQUIRED"};
            steps_.detail("configuration after sign-in:");
            printKeys();
            // Only a sign-in that worked is signed out. The answer reaches the same Outcome
            // object, which already has its first answer, so it shows up in `after`. Waiting for
            // it lets the next attempt begin signed out.
            lifeCycle_->Stop();
            pumpUntil(
                "the sign-out", [&] { return !outcome->after.empty(); }, std::chrono::seconds(30));
            steps_.step("sign-out: " + (outcome->after.empty() ? std::string("no answer") : outcome->after));
        }
        return signedIn;
    }

    void printEvents(const std::string& heading, const DraxelUnified::ServiceEventVectorPtr& events) {
        if (!events || events->empty()) return;
        steps_.detail(heading + ":");
        for (const auto& event : *events) {
            if (!event) continue;
            // Large enough: the fixed text takes 32 characters and the three numbers at most 10,
            // 10 and 11, which makes 63. The description has no bound, so it is added as a string
            // and not through this buffer.
            char head[96];
            std::snprintf(head, sizeof(head), "  event %u (service %u, severity %d): ", event->getCode(),
                          event->getServiceId(), static_cast<int>(event->getSeverity()));
            steps_.detail(head + narrow(event->getEventDescription()));
        }
        std::fflush(stdout);
    }

    static std::string seconds(double value) {
        char text[32];
        std::snprintf(text, sizeof(text), "%.3f s", value);
        return text;
    }

    void checkDisk() {
        // A write still in flight (the configuration persists in the
        // background) has its temporary file for a moment: wait for it.
        std::vector<std::string> leftovers;
        pumpUntil(
            "the last writes",
            [&] {
                // Cleared before each look, because findLeftovers() only adds. When the wait times
                // out, the list holds exactly what the last look found, and that is what is
                // printed.
                leftovers.clear();
                findLeftovers(appDir_, leftovers);
                return leftovers.empty();
            },
            std::chrono::seconds(10));
        if (leftovers.empty()) {
            steps_.step("disk: nothing half-written below APPDIR");
            return;
        }
        // Reported but not turned into a failure: the exit status stays the sign-in's.
        steps_.step("disk: " + std::to_string(leftovers.size()) + " half-written files below APPDIR:");
        for (const std::string& path : leftovers) steps_.detail("  " + path);
    }

    void printTable() {
        // The widths are minimums: a longer outcome is printed in full and pushes the time to the
        // right.
        std::printf("\n%-20s %-34s %-44s %s\n", "sign-in", "user", "outcome", "time");
        for (const SignInRow& row : rows_) {
            std::printf("%-20s %-34s %-44s %7.3f s\n", row.how.c_str(), row.user.c_str(), row.outcome.c_str(),
                        row.seconds);
        }
        std::fflush(stdout);
    }

    Options options_;
    Steps steps_;
    Settings settings_;
    // Stops the child when the example is destroyed. Members go in reverse order, so the services
    // declared below are released while the enterprise still runs.
    Launcher launcher_;
    std::string appDir_;
    // A plain pointer filled by GetFactory; nothing here deletes it.
    DraxelUnified::ServiceFactory* factory_ = nullptr;
    std::shared_ptr<DraxelUnified::ConfigService> config_;
    std::shared_ptr<DraxelUnified::SystemService> system_;
    std::vector<std::string> shownKeys_;
    std::vector<SignInRow> rows_;
    // Written by prepare() and read by loadServiceLibrary(), which takes the library's name and
    // file from it.
    std::string manifest_;
    void* services_ = nullptr;  // the service library, loaded for good
    std::shared_ptr<DraxelUnified::LifeCycle> lifeCycle_;
    std::shared_ptr<DraxelUnified::SystemServiceUserOperations> operations_;
};

}  // namespace

// Keeps Example, which is local to this source, out of the header. The `true` makes it quiet, so
// repeated sign-ins print no steps.
struct RepeatedSignIn::Impl {
    explicit Impl(Options options) : example(std::move(options), true) {}
    Example example;
};

// Defined here, where Impl is complete, as a unique_ptr can destroy only a complete type.
RepeatedSignIn::RepeatedSignIn() = default;
RepeatedSignIn::~RepeatedSignIn() = default;

bool RepeatedSignIn::open(const std::string& launcher, const std::string& library, std::string& why) {
    Options options;
    options.launcher = launcher;
    options.library = library;
    // Another call replaces the earlier example, whose launcher is stopped with it. After a failed
    // open() the object exists but may lack its life cycle, so signIn() may be called only when
    // open() returned true.
    impl_ = std::make_unique<Impl>(options);
    return impl_->example.open(why);
}

// Gives -1 both when open() was never called and when the sign-in failed, so a caller must test
// the sign before using the value as a time.
double RepeatedSignIn::signIn() { return impl_ ? impl_->example.timedSignIn() : -1; }

std::string RepeatedSignIn::setting(const std::string& key) const {
    return impl_ ? impl_->example.settingOf(key) : std::string();
}

std::vector<std::string> RepeatedSignIn::launcherCommand(const std::string& command) {
    std::vector<std::string> lines;
    // A refused command gives an empty list even if some lines had arrived. An accepted command
    // without reply lines looks the same to the caller.
    if (!impl_ || !impl_->example.launcherCommand(command, lines)) lines.clear();
    return lines;
}

// Looks at the whole command line, so --sign-in may stand anywhere; parseOptions() skips it for
// the same reason.
bool wantsSignInExample(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sign-in") == 0) return true;
    }
    return false;
}

int runSignInExample(int argc, char** argv) {
    Options options;
    std::string why;
    if (!parseOptions(argc, argv, options, why)) {
        std::fprintf(stderr, "zarvik_host: %s\n", why.c_str());
        printUsage();
        return kUsage;
    }
    // An exception unwinds through Example, so its Launcher is still stopped before the message
    // and the failure status are given.
    try {
        Example example(options);
        return example.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zarvik_host: %s\n", e.what());
        return kFailed;
    }
}

}  // namespace zarvikhost
