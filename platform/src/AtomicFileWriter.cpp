/*
 * Writes a file so that whoever opens it by name finds the old content or the whole new one. The
 * bytes go to a hidden temporary file beside the target; commit() flushes and closes it and then
 * gives it the target's name, while a failure or the destructor deletes it. The calls run open(),
 * write() as often as needed, restart() to begin the content anew, then commit();
 * writeFileAtomically() runs the sequence for data in memory. open() also sweeps the directory for
 * temporary files whose writer is gone, told by the process id in their names.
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
#include <ctime>
#include <random>
#include <string>

#include "draxellogger/DraxelLogger.h"

namespace draxel {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel-file-writer");

namespace {

constexpr const char kTempMarker[] = ".tmp.";

// "a.xml" gives ".", "/a.xml" gives "/" and "/x/a.xml" gives "/x". The temporary file has to be in
// this directory because rename() and link() do not work across file systems.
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
    // The counter separates the writes of this process, on whichever thread they run; the
    // generator is one per thread because it must not be shared without a lock.
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random(std::random_device{}());
    const std::string dir = directoryOf(path);
    // In process 1234 "/x/a.xml" may give "/x/.a.xml.tmp.1234.0-567890". writerOf() reads the
    // process id back, so the two must change together. The root directory is emptied first, or
    // the name would begin with "//".
    std::string name = (dir == "/" ? std::string() : dir) + "/." + fileNameOf(path) + kTempMarker +
                       std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + "-" +
                       std::to_string(random() % 1000000);
    return name;
}

// write() may take fewer bytes than asked, so the loop moves on by what was taken. After false,
// errno still holds the cause for the caller to report.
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

// Tallies for atomicWriteCounts(). Relaxed order is enough because no other data is published
// through them.
std::atomic<std::size_t> g_replacements{0};
std::atomic<std::size_t> g_fileSyncs{0};
std::atomic<std::size_t> g_directorySyncs{0};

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
    // sizeof counts the terminating zero, hence the minus one: in ".a.xml.tmp.1234.0-567890" this
    // points at "1234", and strtol must stop at the dot behind it.
    const char* digits = marker + sizeof(kTempMarker) - 1;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(digits, &end, 10);
    // Zero and negative numbers are refused because kill() takes them for process groups, and -1
    // has its own meaning in legacyWriterOf().
    if (errno != 0 || end == digits || *end != '.' || pid <= 0) return 0;
    return static_cast<pid_t>(pid);
}

// Earlier versions wrote through temporary names of their own beside the
// target: "<name>.tmp" + six characters of mkstemp, "<name>.tmp.<pid>.<n>",
// and, for downloads, "<name>.part-" + six characters of mkstemp.
// The first kind names no writer: such a file counts as stale once it has not
// been written to for a while, so a writer still at work keeps its file.
constexpr time_t kLegacyTemporaryAge = 60;

// A text that is too short fails at its terminating zero, so nothing behind it is read.
bool isMkstempSuffix(const char* text) {
    for (int i = 0; i < 6; ++i) {
        const char c = text[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return text[6] == '\0';
}

// The writing process of a temporary name of an earlier version ("<name>.tmp.
// <pid>.<n>"), -1 for an unnamed earlier writer ("<name>.tmpXXXXXX",
// "<name>.part-XXXXXX"), or 0 when the name is not one.
pid_t legacyWriterOf(const char* name) {
    const char* part = std::strstr(name, ".part-");
    if (part != nullptr && part != name) {
        for (const char* next = std::strstr(part + 1, ".part-"); next != nullptr;
             next = std::strstr(next + 1, ".part-")) {
            part = next;
        }
        // A name that fails here may still have one of the ".tmp" forms, so the search goes on
        // below.
        if (isMkstempSuffix(part + 6)) return -1;
    }
    const char* marker = std::strstr(name, ".tmp");
    if (marker == nullptr || marker == name) return 0;
    for (const char* next = std::strstr(marker + 1, ".tmp"); next != nullptr; next = std::strstr(next + 1, ".tmp")) {
        marker = next;
    }
    const char* rest = marker + 4;
    if (isMkstempSuffix(rest)) return -1;
    if (*rest != '.') return 0;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(rest + 1, &end, 10);
    if (errno != 0 || end == rest + 1 || *end != '.' || pid <= 0) return 0;
    // Digits must run to the end of the name: "a.xml.tmp.1234.7" gives 1234, while
    // "a.xml.tmp.1234.bak" gives 0 and is left alone.
    const char* counter = end + 1;
    if (*counter == '\0') return 0;
    for (const char* c = counter; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
    }
    return static_cast<pid_t>(pid);
}

}  // namespace

AtomicWriteCounts atomicWriteCounts() {
    AtomicWriteCounts counts;
    counts.replacements = g_replacements.load(std::memory_order_relaxed);
    counts.fileSyncs = g_fileSyncs.load(std::memory_order_relaxed);
    counts.directorySyncs = g_directorySyncs.load(std::memory_order_relaxed);
    return counts;
}

std::string directoryOfPath(const std::string& path) { return directoryOf(path); }

// Makes a new name in the directory last through a power loss. It is best effort: a directory that
// cannot be opened is passed over, and EINVAL is not logged because some file systems cannot flush
// a directory.
void syncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    g_directorySyncs.fetch_add(1, std::memory_order_relaxed);
    if (::fsync(fd) != 0 && errno != EINVAL) {
        DLOG_WARNING(kLog, "Could not flush directory '" << dir << "': " << errorText(errno));
    }
    ::close(fd);
}

void removeStaleTemporaryFiles(const std::string& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return;
    const pid_t self = ::getpid();
    const time_t now = ::time(nullptr);  // below the time source's layer: the real clock
    while (const dirent* entry = ::readdir(dir)) {
        pid_t writer = writerOf(entry->d_name);
        if (writer == 0) writer = legacyWriterOf(entry->d_name);
        // Files of this process are skipped because another stream may still be writing them.
        if (writer == 0 || writer == self) continue;
        // Signal 0 sends nothing and just asks whether the process exists. An error other than
        // ESRCH, such as EPERM for another user's process, does not prove that it is gone.
        if (writer > 0 && (::kill(writer, 0) == 0 || errno != ESRCH)) continue;  // still running, or not ours to judge
        const std::string stale = (directory == "/" ? std::string() : directory) + "/" + entry->d_name;
        struct stat info {};
        // lstat() does not follow a symbolic link, so a link with a matching name is skipped like
        // other entries that are not regular files.
        if (::lstat(stale.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // With -1 there is no process to ask, so age decides: a file last written 59 seconds ago
        // stays, one of 60 seconds goes.
        if (writer < 0 && now - info.st_mtime < kLegacyTemporaryAge) continue;
        if (::unlink(stale.c_str()) == 0) {
            DLOG_INFO(kLog, "Removed the temporary file '" << stale << "' of an interrupted write");
        }
    }
    ::closedir(dir);
}

AtomicFileStream::~AtomicFileStream() { abandon(); }

// Ends the stream, so later calls answer EBADF. The error number comes in by value because close()
// and unlink() in abandon() may change errno.
AtomicWriteResult AtomicFileStream::fail(int error, const char* step) {
    const std::string path = path_;
    abandon();
    return draxel::fail(error, step, path);
}

// May run repeatedly: each part is reset once dealt with, and after a successful commit() nothing
// is left to delete.
void AtomicFileStream::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

AtomicWriteResult AtomicFileStream::open(const std::string& path, const AtomicWriteOptions& options) {
    // draxel::fail() leaves the members alone, so the stream already open keeps its temporary file
    // and can go on.
    if (fd_ >= 0) return draxel::fail(EBUSY, "A stream is open already, not opening", path);
    if (path.empty() || path.back() == '/') return draxel::fail(EINVAL, "Invalid file path", path);

    mode_t permissions = options.permissions & 07777;
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) return draxel::fail(EISDIR, "Cannot write over the directory", path);
        // A device, pipe or socket is written through, never replaced by a file.
        if (!S_ISREG(existing.st_mode)) return draxel::fail(EINVAL, "Will not replace the special file", path);
        // An early answer that spares the writing. If the target appears only later, link() in
        // commit() refuses it.
        if (options.mode == AtomicWriteMode::NoReplace) return draxel::fail(EEXIST, "Will not replace", path);
        if (options.keepExistingPermissions) permissions = existing.st_mode & 07777;
    }

    removeStaleTemporaryFiles(directoryOf(path));

    std::string temp;
    int fd = -1;
    // Only a name already taken is worth another try; other errors would come back with the next
    // name too.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = temporaryNameFor(path);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return draxel::fail(errno, "Cannot create a temporary file for", path);
    }
    if (fd < 0) return draxel::fail(EEXIST, "Cannot create a temporary file for", path);
    // The members are set once the file exists, so a failed attempt above leaves abandon() nothing
    // to delete.
    path_ = path;
    temp_ = temp;
    options_ = options;
    permissions_ = permissions;
    fd_ = fd;
    // fchmod() sets the exact mode; one passed to open() would be reduced by the umask.
    if (::fchmod(fd_, permissions_) != 0) return fail(errno, "Cannot set the permissions of");
    return AtomicWriteResult::success();
}

AtomicWriteResult AtomicFileStream::write(const void* data, std::size_t size) {
    if (fd_ < 0) return draxel::fail(EBADF, "No open stream to write", path_);
    if (data == nullptr && size > 0) return fail(EINVAL, "No data to write to");
    if (!writeAll(fd_, static_cast<const unsigned char*>(data), size)) return fail(errno, "Cannot write");
    return AtomicWriteResult::success();
}

AtomicWriteResult AtomicFileStream::restart() {
    if (fd_ < 0) return draxel::fail(EBADF, "No open stream to restart", path_);
    if (::ftruncate(fd_, 0) != 0) return fail(errno, "Cannot truncate");
    // ftruncate() leaves the write position where it was: after 100 bytes the next write would
    // begin at 100, behind 100 zero bytes.
    if (::lseek(fd_, 0, SEEK_SET) != 0) return fail(errno, "Cannot rewind");
    return AtomicWriteResult::success();
}

AtomicWriteResult AtomicFileStream::commit() {
    if (fd_ < 0) return draxel::fail(EBADF, "No open stream to put in place", path_);
    g_fileSyncs.fetch_add(1, std::memory_order_relaxed);
    // The data must be on disk before the name changes, or a crash could leave the target's name
    // on an incomplete file.
    if (::fsync(fd_) != 0) return fail(errno, "Cannot flush");
    const int closed = ::close(fd_);
    // Reset even when close() failed, so that abandon() does not close a descriptor number that
    // another thread may have received since.
    fd_ = -1;
    if (closed != 0) return fail(errno, "Cannot close");

    // link() fails with EEXIST when the target exists by now, where rename() would replace it.
    // After link() the file has two names, and the temporary one is dropped.
    if (options_.mode == AtomicWriteMode::NoReplace) {
        if (::link(temp_.c_str(), path_.c_str()) != 0) return fail(errno, "Cannot put in place");
        ::unlink(temp_.c_str());
    } else if (::rename(temp_.c_str(), path_.c_str()) != 0) {
        return fail(errno, "Cannot put in place");
    }
    temp_.clear();
    g_replacements.fetch_add(1, std::memory_order_relaxed);
    if (options_.syncDirectory) syncDirectory(directoryOf(path_));
    return AtomicWriteResult::success();
}

AtomicWriteResult writeFileAtomically(const std::string& path, const void* data, std::size_t size,
                                      const AtomicWriteOptions& options) {
    if (path.empty() || path.back() == '/') return fail(EINVAL, "Invalid file path", path);
    // Checked before open(), so a bad call creates no temporary file.
    if (data == nullptr && size > 0) return fail(EINVAL, "No data to write to", path);
    AtomicFileStream stream;
    AtomicWriteResult result = stream.open(path, options);
    if (result) result = stream.write(data, size);
    if (result) result = stream.commit();
    return result;
}

AtomicWriteResult writeFileAtomically(const std::string& path, const std::string& content,
                                      const AtomicWriteOptions& options) {
    return writeFileAtomically(path, content.data(), content.size(), options);
}

}  // namespace draxel
