#pragma once
// Environment, the process-wide product version, key generation and
// platform hooks that have nothing to do on this platform.

#include <cstdint>
#include <string>

#include "draxel/Mutex.h"

namespace ZarvikCoreUtils {

// The product version: major, middle, minor, build.
struct QueltoVersion {
    std::uint32_t major = 0;
    std::uint32_t middle = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
};

bool operator==(const QueltoVersion& a, const QueltoVersion& b);
bool operator!=(const QueltoVersion& a, const QueltoVersion& b);

class SystemUtils {
public:
    SystemUtils() = delete;

    static void setQueltoVersion(const QueltoVersion& version);
    static QueltoVersion getQueltoVersion();
    static QueltoVersion getDefaultQueltoVersion();

    // The variable's value, or "" when it is not set.
    static std::string getEnvVar(const std::string& name);

    // A new random AES-128 key as line-broken standard Base64 (24
    // characters); "" when the generator fails.
    static std::string generateNewKey();

    static void addLibrarySearchPath(const std::string& path);
    static void getMemoryUsage(std::wstring& a, std::wstring& b);
    static std::string GetLibraryName(void* handle);
    static std::string GetLibraryDirectoryPath(void* handle);

    // Guards the process-wide version record.
    static draxel::Mutex& versionMutex;  // kept until the process ends
};

}  // namespace ZarvikCoreUtils
