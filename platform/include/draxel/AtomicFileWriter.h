#pragma once
// The one way the library writes a file: the whole content goes to a
// temporary file beside the target, is flushed to the device, and is then
// renamed over the target (or linked into place when the target must not be
// replaced), after which the directory entry is flushed too. A failure at any
// step leaves the target as it was - absent or holding its previous content -
// and removes the temporary file.
//
// Temporary files are named ".<target name>.tmp.<pid>.<random>". A writer
// killed mid-write leaves one behind; the next write into the same directory
// removes every such file whose writing process no longer exists, and the
// temporary files that earlier versions' writers left ("<name>.tmp.<pid>.<n>"
// of a process that is gone; "<name>.tmpXXXXXX" once unchanged for a minute).
//
// AtomicFileStream is the same writer for content that arrives in pieces (a
// download): its temporary file carries the same name, so a process killed
// mid-stream leaves nothing the next write into that directory keeps.
//
// The writer lives in the platform layer, the lowest one, so that the key
// store can use it too; it needs nothing but the logger.
//
// May be called on any thread. Two writers of one target at the same time
// each write a whole file; the last rename wins (in NoReplace mode the first
// one wins and the other answers EEXIST).

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace draxel {

enum class AtomicWriteMode {
    // Replace the target if it exists.
    Replace,
    // Fail with EEXIST if the target exists (first writer wins).
    NoReplace,
};

struct AtomicWriteOptions {
    AtomicWriteMode mode = AtomicWriteMode::Replace;
    // Mode bits of a new file. When keepExistingPermissions is set and the
    // target exists, its permission bits are kept instead.
    mode_t permissions = 0600;
    bool keepExistingPermissions = true;
    // Flush the directory entry after the rename. A caller that puts several
    // files of one directory in place clears it and calls syncDirectory()
    // once after the last one.
    bool syncDirectory = true;
};

// What the writers of this process did: files put in place, and the fsync
// calls on file contents and on directories (tests and benchmarks). Any
// thread.
struct AtomicWriteCounts {
    std::size_t replacements = 0;
    std::size_t fileSyncs = 0;
    std::size_t directorySyncs = 0;
};
AtomicWriteCounts atomicWriteCounts();

// Outcome of a write: ok(), or the errno of the failed step with a message
// naming the step and the path.
class [[nodiscard]] AtomicWriteResult {
public:
    AtomicWriteResult() = default;
    static AtomicWriteResult success() { return AtomicWriteResult(); }
    static AtomicWriteResult failure(int error, std::string message) {
        AtomicWriteResult result;
        result.error_ = error == 0 ? -1 : error;
        result.message_ = std::move(message);
        return result;
    }

    bool ok() const { return error_ == 0; }
    explicit operator bool() const { return ok(); }
    // errno of the failed step (-1 when the step set none); 0 on success.
    int error() const { return error_; }
    const std::string& message() const { return message_; }

private:
    int error_ = 0;
    std::string message_;
};

// Writes `size` bytes at `data` to `path`. An empty path or a path naming a
// directory fails with EINVAL/EISDIR.
AtomicWriteResult writeFileAtomically(const std::string& path, const void* data, std::size_t size,
                                      const AtomicWriteOptions& options = {});
AtomicWriteResult writeFileAtomically(const std::string& path, const std::string& content,
                                      const AtomicWriteOptions& options = {});

// A file written in pieces and put in place as a whole. open() creates the
// temporary file beside the target; write() appends; commit() flushes,
// closes and renames (or links) it into place. Until commit() succeeds the
// target is untouched; abandon(), a failed step, or the destruction of an
// uncommitted stream removes the temporary file.
//
// One owner at a time: the methods are not safe to call concurrently on one
// stream, but any thread may own it.
class AtomicFileStream {
public:
    AtomicFileStream() = default;
    ~AtomicFileStream();
    AtomicFileStream(const AtomicFileStream&) = delete;
    AtomicFileStream& operator=(const AtomicFileStream&) = delete;

    // Removes stale temporary files of the directory (as every write does)
    // and creates this stream's temporary file for `path`. Fails with
    // EINVAL/EISDIR/EEXIST as writeFileAtomically() does, or EBUSY when the
    // stream is open already.
    [[nodiscard]] AtomicWriteResult open(const std::string& path, const AtomicWriteOptions& options = {});
    bool isOpen() const { return fd_ >= 0; }
    // Appends `size` bytes. A failure abandons the stream.
    [[nodiscard]] AtomicWriteResult write(const void* data, std::size_t size);
    // Drops what was written so far (the stream stays open, empty).
    [[nodiscard]] AtomicWriteResult restart();
    // Puts the content in place; the stream is closed afterwards, whatever
    // the outcome.
    [[nodiscard]] AtomicWriteResult commit();
    // Closes and removes the temporary file; the target stays as it was.
    void abandon();

    const std::string& targetPath() const { return path_; }
    // The temporary file while open, else empty.
    const std::string& temporaryPath() const { return temp_; }

private:
    AtomicWriteResult fail(int error, const char* step);

    std::string path_;
    std::string temp_;
    AtomicWriteOptions options_;
    mode_t permissions_ = 0600;
    int fd_ = -1;
};

// Removes, in the directory of `path`, the temporary files of writers that
// are no longer running. Called by every write; exposed for callers that
// write through another route and for tests. Any thread.
void removeStaleTemporaryFiles(const std::string& directory);

// Flushes the entry list of `directory` to the device (what every write does
// after its rename unless told not to). Any thread.
void syncDirectory(const std::string& directory);

// The directory part of `path` ("." when it has none).
std::string directoryOfPath(const std::string& path);

}  // namespace draxel
