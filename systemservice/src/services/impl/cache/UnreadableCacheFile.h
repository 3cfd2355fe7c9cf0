#pragma once
// A cache file that is there but cannot be read as a file (a directory, a
// file the process may not open) is a cache miss: one warning, and the
// reader goes on as with no cache, instead of a read that fails step by step.
// The next write puts a file in its place again (a file the process may not
// read is replaced by the atomic writer's rename; anything else is moved
// aside first).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "draxellogger/DraxelLogger.h"
#include "zarvikcoreutils/FileUtils.h"

namespace draxel {
namespace cachefile {

inline std::string errorText(int error) {
    char buffer[128];
    // GNU strerror_r returns the text, which may not be in the buffer.
    return ::strerror_r(error, buffer, sizeof(buffer));
}

// True (and one warning on `log`) when `path` exists but cannot be read as a
// regular file; false when it is readable or not there at all.
inline bool unreadable(const std::string& path, const draxellogger::Logger& log) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return false;
        DLOG_WARNING(log,
                     "The cache file " << path << " cannot be read (" << errorText(error) << "): read as no cache");
        return true;
    }
    const char* reason = nullptr;
    if (S_ISDIR(st.st_mode)) {
        reason = "a directory";
    } else if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
    }
    std::string error;
    if (reason == nullptr) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            return false;
        }
        error = errorText(errno);
        reason = error.c_str();
    }
    DLOG_WARNING(log, "The cache file " << path << " cannot be read (" << reason << "): read as no cache");
    return true;
}

// Before a cache file is written: when `path` is there but is no regular
// file (a directory), it is renamed to "<path without .dat>-unreadable.bak"
// (kept for inspection), so that the write can put a file in its place.
// False only when such an entry is there and could not be moved.
inline bool makeRoomForFile(const std::string& path, const draxellogger::Logger& log) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
    const std::string::size_type dot = path.rfind('.');
    const std::string::size_type slash = path.rfind('/');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string aside = (hasExtension ? path.substr(0, dot) : path) + "-unreadable.bak";
    if (ZarvikCoreUtils::FileUtils::renameFile(path, aside) != 0) {
        const int error = errno;
        DLOG_WARNING(log,
                     "The cache file " << path << " is no file and could not be moved aside: " << errorText(error));
        return false;
    }
    DLOG_INFO(log, "The cache file " << path << " was no file: kept as " << aside << ", a new file replaces it");
    return true;
}

}  // namespace cachefile
}  // namespace draxel
