// Runs the test process under nss_wrapper, so that libcurl's name lookups
// read the call-control site's hosts file (CallControlSite.h). Linked into a
// test executable as an object library: before main() the process executes
// itself again once, with libnss_wrapper.so preloaded after the sanitizer
// runtime (which must come first) and NSS_WRAPPER_HOSTS naming a fresh file
// (and without RTLD_DEEPBIND, which the sanitizer runtimes refuse).
// The re-executed process restores the caller's LD_PRELOAD, so the servers
// it starts run without the wrapper, and removes the hosts file at exit.
// Without libnss_wrapper.so nothing happens and the site refuses to start.
//
// nss_wrapper's host table is not safe for lookups from several threads at
// once (its hash table is rebuilt while another lookup walks it), and
// libcurl resolves on threads of its own: getaddrinfo() is defined here, in
// the executable, which comes first in the lookup order, and passes each
// call on to the next definition (the sanitizer runtime's, then the
// wrapper's) one at a time.
//
// A name of the test sites' own domain ("lan") that the hosts file does not
// list is answered "no such name" here: passed on, nss_wrapper would ask the
// machine's DNS server, so a test of an unknown host would wait on the
// machine's network (up to the resolver's 5 s time-out for a lost answer).

#include <dlfcn.h>
#include <link.h>
#include <netdb.h>
#include <unistd.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace {

// Whether `node` is a name of the test sites' domain that the hosts file
// does not list (a numeric address or any other name is not).
bool unlistedSiteName(const char* node) {
    const char* hosts = std::getenv("NSS_WRAPPER_HOSTS");
    if (node == nullptr || hosts == nullptr) return false;
    std::string name(node);
    if (!name.empty() && name.back() == '.') name.pop_back();
    static const char kSuffix[] = ".lan";
    const std::size_t suffix = sizeof(kSuffix) - 1;
    if (name.size() <= suffix || strcasecmp(name.c_str() + name.size() - suffix, kSuffix) != 0) return false;
    std::ifstream file(hosts);
    if (!file) return false;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string field;
        fields >> field;  // the address
        while (fields >> field) {
            if (strcasecmp(field.c_str(), name.c_str()) == 0) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service,
                                                                  const struct addrinfo* hints,
                                                                  struct addrinfo** result) {
    using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const Lookup next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    static std::mutex oneAtATime;
    if (next == nullptr) return EAI_SYSTEM;
    const std::lock_guard<std::mutex> guard(oneAtATime);
    if (unlistedSiteName(node)) return EAI_NONAME;
    return next(node, service, hints, result);
}

namespace {

const char kWrapper[] = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";
const char kAltWrapper[] = "/usr/lib/libnss_wrapper.so";

std::string sanitizerRuntime() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const char* name = info->dlpi_name;
            if (name == nullptr) return 0;
            if (std::strstr(name, "libasan.so") != nullptr || std::strstr(name, "libtsan.so") != nullptr ||
                std::strstr(name, "libubsan.so") != nullptr) {
                *static_cast<std::string*>(data) = name;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

void removeHostsFile() {
    const char* path = std::getenv("NSS_WRAPPER_HOSTS");
    const char* owner = std::getenv("ZARVIK_NSS_OWNER");
    if (path != nullptr && owner != nullptr && std::to_string(getpid()) == owner) unlink(path);
}

__attribute__((constructor)) void runUnderNameWrapper(int /*argc*/, char** argv, char** /*envp*/) {
    if (std::getenv("ZARVIK_NSS_WRAPPED") != nullptr) {
        const char* original = std::getenv("ZARVIK_ORIGINAL_LD_PRELOAD");
        if (original != nullptr && *original != '\0') {
            setenv("LD_PRELOAD", original, 1);
        } else {
            unsetenv("LD_PRELOAD");
        }
        // Children of this process must not take over the wrapper state.
        const char* owner = std::getenv("ZARVIK_NSS_OWNER");
        if (owner != nullptr && std::to_string(getpid()) == owner) std::atexit(removeHostsFile);
        return;
    }
    const char* wrapper =
        access(kWrapper, R_OK) == 0 ? kWrapper : (access(kAltWrapper, R_OK) == 0 ? kAltWrapper : nullptr);
    if (wrapper == nullptr || argv == nullptr) return;

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zarvik-hosts-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return;
    close(fd);

    const char* current = std::getenv("LD_PRELOAD");
    const std::string original = current != nullptr ? current : "";
    std::string preload;
    const std::string runtime = sanitizerRuntime();
    if (!runtime.empty()) preload = runtime + ":";
    preload += wrapper;
    if (!original.empty()) preload += ":" + original;

    setenv("ZARVIK_ORIGINAL_LD_PRELOAD", original.c_str(), 1);
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("NSS_WRAPPER_HOSTS", pattern.c_str(), 1);
    // The sanitizer runtimes refuse libraries opened with RTLD_DEEPBIND.
    setenv("NSS_WRAPPER_DISABLE_DEEPBIND", "1", 1);
    setenv("ZARVIK_NSS_OWNER", std::to_string(getpid()).c_str(), 1);  // exec keeps the process id
    setenv("ZARVIK_NSS_WRAPPED", "1", 1);
    execv("/proc/self/exe", argv);
    // Could not execute: go on without the wrapper.
    unlink(pattern.c_str());
    unsetenv("ZARVIK_NSS_WRAPPED");
    unsetenv("NSS_WRAPPER_HOSTS");
    if (original.empty()) {
        unsetenv("LD_PRELOAD");
    } else {
        setenv("LD_PRELOAD", original.c_str(), 1);
    }
}

}  // namespace
