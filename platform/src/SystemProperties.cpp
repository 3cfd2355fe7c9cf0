/*
 * Answers DNS property lookups from a resolver configuration file. systemPropertyGet maps a
 * property name to a position in the list that resolverNameServers parses afresh on each call, so
 * edits to the file or a new path show at the next lookup. The path is the only shared state and
 * is guarded by a mutex.
 */
#include "draxelplatform/SystemProperties.h"
#include "draxel/Immortal.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace draxelplatform {

namespace {

const char kDefaultResolverConfig[] = "/etc/resolv.conf";

// Kept for the whole life of the process: a pool thread may still ask for it
// while static objects are being destroyed at exit.
std::mutex& pathLock() {
    static std::mutex lock;  // no destructor to run: never destroyed
    return lock;
}

std::string& configuredPath() {
    static draxel::Immortal<std::string> path;
    return *path;
}

}  // namespace

void setResolverConfigPath(const std::string& path) {
    std::lock_guard<std::mutex> guard(pathLock());
    configuredPath() = path;
}

std::string getResolverConfigPath() {
    std::lock_guard<std::mutex> guard(pathLock());
    // An empty path stands for the default, so setting an empty one restores it.
    return configuredPath().empty() ? std::string(kDefaultResolverConfig) : configuredPath();
}

std::vector<std::string> resolverNameServers() {
    std::vector<std::string> servers;
    std::ifstream in(getResolverConfigPath());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string keyword;
        std::string address;
        if (!(words >> keyword) || keyword != "nameserver") continue;
        // A successful extraction is never empty, so address[0] exists. A comment in place of the
        // address is skipped, and anything after the address is ignored.
        if (words >> address && address[0] != '#' && address[0] != ';') servers.push_back(address);
    }
    return servers;
}

// Returns the length written, or 0 with an empty string for an unknown name or absent server. The
// caller's buffer must hold kSystemPropertyValueMax bytes.
int systemPropertyGet(const char* name, char* value) {
    if (value == nullptr) return 0;
    value[0] = '\0';
    if (name == nullptr) return 0;
    std::size_t index = 0;
    if (std::strcmp(name, "net.dns1") == 0) {
        index = 0;
    } else if (std::strcmp(name, "net.dns2") == 0) {
        index = 1;
    } else {
        return 0;
    }
    const std::vector<std::string> servers = resolverNameServers();
    if (index >= servers.size()) return 0;
    const std::string& text = servers[index];
    // One byte is reserved for the terminating zero, so longer text is cut.
    const std::size_t length = std::min(text.size(), kSystemPropertyValueMax - 1);
    std::memcpy(value, text.data(), length);
    value[length] = '\0';
    return static_cast<int>(length);
}

}  // namespace draxelplatform
