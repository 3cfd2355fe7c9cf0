#pragma once
// Write-behind for the files the persist layer keeps (the encrypted category
// files) during a step of the caller's (a sign-in, a sign-out: beginStep()
// to endStep()): the writes of one file in the step become one write, and a
// write of the content the file already holds writes nothing. What is
// written goes through the atomic writer (draxel/AtomicFileWriter.h),
// temporary file, fsync, rename, directory fsync, so a process killed at any
// moment leaves each file whole: its last written content, which may lack
// the writes of the step in progress.
//
// How a write goes:
//   - write() compares the content with the newest known for the path (the
//     pending one, else the file's own bytes); equal, it returns at once.
//   - Outside a step, with nothing pending for the path, the content is
//     written at once and the atomic writer's outcome returned.
//   - In a step, or while the path has pending content, the content becomes
//     the path's pending content, replacing an older pending one. The files
//     go to disk the delay after the last open step ends (so the writes that
//     follow the step's end at once join them), or after kMaxHold of a step,
//     by a one-shot timer on real time, one batch, each file once and each
//     directory flushed once.
//   - Readers see what was written: the file helpers (FileUtils) and the
//     persist layer call flushPendingFileWrite(path) before they read, test
//     or move a path, and discardPendingFileWrites(path) before they remove
//     a file or a directory (a removed file never comes back from a late
//     flush). Both return at once when nothing is pending anywhere.
//   - Nothing pending is lost at shut-down: the process context's stop
//     (stage kStores, after every pool has stopped) writes it all, and so
//     does the exit of the process (an atexit handler) and the writer's
//     destruction.
//
// Outcome: a write made at once answers the atomic writer's outcome; a
// write whose content is kept for later answers success, and a later
// failure of the atomic writer is logged at error level with the writer's
// message (the caller is gone by then). An unchanged write answers success.
//
// Thread safety: every member may be called on any thread. Two locks: the
// disk lock serialises the writes to disk (the timer's batch, a reader's
// flush, a discard), the state lock guards the pending map and is never held
// during a disk write; the disk lock is taken first.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "draxel/AtomicFileWriter.h"
#include "draxel/FastMutex.h"
#include "draxel/ProcessContext.h"
#include "draxel/ThreadAnnotations.h"
#include "draxel/TimeSource.h"

namespace draxel {

class CallbackTimer;

class CoalescedFileWriter : public ContextPart {
public:
    // How long a written file's content may wait before it goes to disk.
    static constexpr std::chrono::milliseconds kDefaultDelay{100};
    // The longest a step holds the writes back.
    static constexpr std::chrono::milliseconds kMaxHold{5000};

    // What the writer did since it was made (tests and benchmarks).
    struct Counts {
        std::size_t writes = 0;     // write() calls
        std::size_t unchanged = 0;  // of those, content already held: nothing to do
        std::size_t coalesced = 0;  // of those, replacing content not yet on disk
        std::size_t replaced = 0;   // files put in place through the atomic writer
        std::size_t failed = 0;     // of those, failed (logged)
    };

    explicit CoalescedFileWriter(std::chrono::milliseconds delay = kDefaultDelay);
    // Writes what is pending. Must not run while another thread uses the
    // writer.
    ~CoalescedFileWriter() override;
    CoalescedFileWriter(const CoalescedFileWriter&) = delete;
    CoalescedFileWriter& operator=(const CoalescedFileWriter&) = delete;

    // The writer of the process (made on first use; it outlives every
    // context). Its flush-on-stop part is kept by the current context, so a
    // context's shutdown() writes what is pending. Any thread.
    static CoalescedFileWriter& process();

    // Writes `size` bytes at `data` as the content of `path`, at once or
    // after the step (see above). Fails at once for an invalid path (EINVAL),
    // no data with a size, or a failed write made at once.
    [[nodiscard]] AtomicWriteResult write(const std::string& path, const void* data, std::size_t size);

    // The content of `path` that is not on disk yet, or false when its file
    // holds the newest content.
    bool pendingContent(const std::string& path, std::vector<unsigned char>& bytes) const;
    bool hasPending(const std::string& path) const;

    // A step begins or ends (they nest; each begin has one end). While one
    // is open, pending writes wait for its end (at most kMaxHold); at the
    // last end they go to disk after the delay.
    void beginStep();
    void endStep();

    // Puts the pending content of `path` on disk now (nothing when none).
    void flush(const std::string& path);
    // Puts every pending content on disk now; waits for a batch in progress.
    void flushAll();
    // Drops the pending content of `path` and of every path below it when it
    // names a directory; waits for a batch in progress.
    void discard(const std::string& pathOrDirectory);

    // Writes what is pending (the context's stop). The writer stays usable.
    void stop() noexcept override;

    Counts counts() const;
    std::size_t pendingCount() const;

private:
    struct Entry {
        std::vector<unsigned char> bytes;  // the newest content (wiped when dropped)
        bool dirty = false;                // newer than what is on disk
    };

    // Writes the dirty entry of `onlyPath`, or every dirty entry when it is
    // null. Caller holds the disk lock.
    void writeDirty(const std::string* onlyPath) REQUIRES(diskMutex_);
    void armTimerLocked(std::chrono::milliseconds after) REQUIRES(mutex_);
    void onTimer();
    static void wipe(std::vector<unsigned char>& bytes);
    void eraseLocked(std::map<std::string, Entry>::iterator at) REQUIRES(mutex_);

    const std::chrono::milliseconds delay_;
    mutable FastMutex diskMutex_ ACQUIRED_BEFORE(mutex_);
    mutable FastMutex mutex_;
    std::map<std::string, Entry> pending_ GUARDED_BY(mutex_);
    Counts counts_ GUARDED_BY(mutex_);
    bool timerArmed_ GUARDED_BY(mutex_) = false;
    int steps_ GUARDED_BY(mutex_) = 0;                                    // open steps
    TimeSource::SteadyClock::time_point holdSince_ GUARDED_BY(mutex_){};  // the first open step's begin
    // A one-shot timer and the phase of its expiry (armed, running, done or
    // cancelled), so that a spent timer is destroyed without waiting for a
    // batch it runs.
    struct ArmedTimer {
        std::unique_ptr<CallbackTimer> timer;
        std::shared_ptr<std::atomic<int>> phase;
    };
    // Moves the retired timers that are done or could be cancelled into
    // `spent`, to be destroyed outside the lock.
    void collectSpentLocked(std::vector<ArmedTimer>& spent) REQUIRES(mutex_);

    ArmedTimer timer_ GUARDED_BY(mutex_);
    std::vector<ArmedTimer> retired_ GUARDED_BY(mutex_);  // replaced, not yet destroyed
};

// Forward to CoalescedFileWriter::process(); they return at once when no
// write is pending in the process (one atomic load). Any thread.
void flushPendingFileWrite(const std::string& path);
// Whether `path` has content not on disk yet; its newest content, or false.
bool hasPendingFileWrite(const std::string& path);
bool readPendingFileWrite(const std::string& path, std::vector<unsigned char>& bytes);
void flushPendingFileWrites();
void discardPendingFileWrites(const std::string& pathOrDirectory);

}  // namespace draxel
