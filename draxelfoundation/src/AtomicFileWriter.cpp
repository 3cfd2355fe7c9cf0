/*
 * Replaces a file's content in one step: the data goes into a temporary file in the target's
 * directory, is flushed, and then gets the target's name by rename() or link(), so a reader finds
 * the old file or the complete new one. Temporary names carry the writer's process id, by which
 * removeStaleTemporaryFiles(), run before each write, finds what ended processes left in that
 * directory. A step that fails once the temporary file exists closes and unlinks it and answers
 * the step's errno with a text.
 */
#include "draxel/AtomicFileWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "draxellogger/DraxelLogger.h"

namespace draxel {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel-file-writer");

namespace {

constexpr const char kTempMarker[] = ".tmp.";

std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string errorText(int error) {
    char buffer[128];
    // GNU strerror_r returns the text, which may not be in the buffer.
    return ::strerror_r(error, buffer, sizeof(buffer));
}

AtomicWriteResult fail(int error, const char* step, const std::string& path) {
    return AtomicWriteResult::failure(error, std::string(step) + " '" + path + "': " + errorText(error));
}

// A name no other writer of this process or another one uses at the same time.
std::string temporaryNameFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random(std::random_device{}());
    const std::string dir = directoryOf(path);
    // The leading dot, the marker and the pid are what writerOf() reads back. For "/data/a.cfg" in
    // process 4242 the first name is "/data/.a.cfg.tmp.4242.0-" and a random number below 1000000.
    // Staying in the target's directory keeps rename() and link() on one file system.
    std::string name = (dir == "/" ? std::string() : dir) + "/." + fileNameOf(path) + kTempMarker +
                       std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + "-" +
                       std::to_string(random() % 1000000);
    return name;
}

// write() may take only part of the data, so the loop goes on behind the bytes taken; a call
// interrupted by a signal is repeated. With size 0 `data` is not read and may be null.
bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void syncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // EINVAL comes from file systems that cannot flush a directory and is passed over. Other
    // errors are only logged, since the file already has its final name.
    if (::fsync(fd) != 0 && errno != EINVAL) {
        DLOG_WARNING(kLog, "Could not flush directory '" << dir << "': " << errorText(errno));
    }
    ::close(fd);
}

// The writing process of a temporary name, or 0 when the name is not ours.
pid_t writerOf(const char* name) {
    if (name[0] != '.') return 0;
    const char* marker = std::strstr(name, kTempMarker);
    if (marker == nullptr) return 0;
    // The last marker: the target's own name may contain ".tmp.".
    for (const char* next = std::strstr(marker + 1, kTempMarker); next != nullptr;
         next = std::strstr(next + 1, kTempMarker)) {
        marker = next;
    }
    const char* digits = marker + sizeof(kTempMarker) - 1;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(digits, &end, 10);
    // kill() reads zero and negative numbers as process groups, so only a positive pid followed by
    // '.' counts: ".a.cfg.tmp.4242.0-17" gives 4242.
    if (errno != 0 || end == digits || *end != '.' || pid <= 0) return 0;
    return static_cast<pid_t>(pid);
}

}  // namespace

void removeStaleTemporaryFiles(const std::string& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t writer = writerOf(entry->d_name);
        // Another thread of this process may be writing under such a name right now.
        if (writer == 0 || writer == self) continue;
        // Signal 0 sends nothing and only tests the pid. EPERM means that the process exists under
        // another user, so only ESRCH lets the file go.
        if (::kill(writer, 0) == 0 || errno != ESRCH) continue;  // still running, or not ours to judge
        const std::string stale = (directory == "/" ? std::string() : directory) + "/" + entry->d_name;
        struct stat info {};
        if (::lstat(stale.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::unlink(stale.c_str()) == 0) {
            DLOG_INFO(kLog, "Removed the temporary file '" << stale << "' of an interrupted write");
        }
    }
    ::closedir(dir);
}

AtomicWriteResult writeFileAtomically(const std::string& path, const void* data, std::size_t size,
                                      const AtomicWriteOptions& options) {
    if (path.empty() || path.back() == '/') return fail(EINVAL, "Invalid file path", path);
    if (data == nullptr && size > 0) return fail(EINVAL, "No data to write to", path);

    mode_t permissions = options.permissions & 07777;
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) return fail(EISDIR, "Cannot write over the directory", path);
        // An early answer only; a target created after this point makes link() fail below.
        if (options.mode == AtomicWriteMode::NoReplace) return fail(EEXIST, "Will not replace", path);
        if (options.keepExistingPermissions) permissions = existing.st_mode & 07777;
    }

    const std::string dir = directoryOf(path);
    removeStaleTemporaryFiles(dir);

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = temporaryNameFor(path);
        // O_EXCL makes a name that is already taken fail with EEXIST, the one error that is tried
        // again with a new name.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return fail(errno, "Cannot create a temporary file for", path);
    }
    if (fd < 0) return fail(EEXIST, "Cannot create a temporary file for", path);

    // The caller's errno arrives by value, so close() and unlink() cannot change the error
    // reported.
    const auto abandon = [&](int error, const char* step) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return fail(error, step, path);
    };

    // Sets the exact mode, which open() would have cut by the umask.
    if (::fchmod(fd, permissions) != 0) return abandon(errno, "Cannot set the permissions of");
    if (!writeAll(fd, static_cast<const unsigned char*>(data), size)) return abandon(errno, "Cannot write");
    // The data must be on disk before the name changes, or a crash could leave the target name on
    // an incomplete file.
    if (::fsync(fd) != 0) return abandon(errno, "Cannot flush");
    const int closed = ::close(fd);
    // The descriptor is gone even if close() failed; -1 keeps abandon() from closing it a second
    // time.
    fd = -1;
    if (closed != 0) return abandon(errno, "Cannot close");

    if (options.mode == AtomicWriteMode::NoReplace) {
        // Unlike rename(), link() fails with EEXIST when the target exists, which makes NoReplace
        // hold against other writers too.
        if (::link(temp.c_str(), path.c_str()) != 0) return abandon(errno, "Cannot put in place");
        ::unlink(temp.c_str());
    } else if (::rename(temp.c_str(), path.c_str()) != 0) {
        return abandon(errno, "Cannot put in place");
    }
    syncDirectory(dir);
    return AtomicWriteResult::success();
}

AtomicWriteResult writeFileAtomically(const std::string& path, const std::string& content,
                                      const AtomicWriteOptions& options) {
    return writeFileAtomically(path, content.data(), content.size(), options);
}

}  // namespace draxel
