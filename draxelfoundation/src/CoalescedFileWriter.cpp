/*
 * Gathers repeated writes to one path in memory, so that they cost a single atomic replacement on
 * disk. While a step is open, write() parks content in pending_, and a one-shot timer or a flush
 * later has writeDirty() put it on disk; outside a step, a path with no entry is written at once.
 * Where both locks are needed, diskMutex_ comes before mutex_: the first lets one batch run at a
 * time, the second guards entries, counters and timers and is free during a batch's file writes.
 * The functions at the end reach the process-wide writer and return early when nothing is pending.
 */
#include "draxel/CoalescedFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "draxel/Immortal.h"
#include "draxel/Timer.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel-file-writer");

namespace {

// Phases of a timer's expiry.
constexpr int kArmed = 0;
// Both the callback and whoever wants to cancel must move the phase out of kArmed by
// compare-exchange, so exactly one of them wins: an expiry either runs to kDone or never starts.
constexpr int kRunning = 1;
constexpr int kDone = 2;
constexpr int kCancelled = 3;

// Entries pending in every writer of the process: the readers' quick test.
std::atomic<std::size_t> g_pendingEverywhere{0};

// Whether the file at `path` holds exactly `size` bytes equal to `data`.
bool fileHolds(const std::string& path, const void* data, std::size_t size) {
    // A file that cannot be opened or read counts as different, which makes the caller write it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) == size;
    const auto* expected = static_cast<const unsigned char*>(data);
    unsigned char buffer[8192];
    std::size_t offset = 0;
    while (same && offset < size) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        // More bytes than expected means the file grew after fstat. For a size of 10000, full
        // reads bring 8192 and then 1808 bytes, and the one-byte read further down must find the
        // end.
        if (n <= 0 || offset + static_cast<std::size_t>(n) > size) {
            same = false;
            break;
        }
        same = std::memcmp(buffer, expected + offset, static_cast<std::size_t>(n)) == 0;
        offset += static_cast<std::size_t>(n);
    }
    if (same) {
        // Nothing past the expected end.
        ssize_t n = 0;
        do {
            n = ::read(fd, buffer, 1);
        } while (n < 0 && errno == EINTR);
        same = n == 0;
    }
    // The buffer held file content, so it is cleared on every path that read into it.
    explicit_bzero(buffer, sizeof(buffer));
    ::close(fd);
    return same;
}

// The match must end at a path separator: "/a/b/c" is below "/a/b", but "/a/bc" is not.
// `directory` must not be empty, because back() is called on it; discard() returns early for that
// case.
bool isBelow(const std::string& path, const std::string& directory) {
    if (path.size() <= directory.size() || path.compare(0, directory.size(), directory) != 0) return false;
    return directory.back() == '/' || path[directory.size()] == '/';
}

// Kept by each process context, so that its shutdown writes what is pending.
class FlushOnStop : public ContextPart {
public:
    void stop() noexcept override { CoalescedFileWriter::process().flushAll(); }
};

void flushAtExit() { CoalescedFileWriter::process().flushAll(); }

}  // namespace

CoalescedFileWriter::CoalescedFileWriter(std::chrono::milliseconds delay)
    : delay_(delay.count() > 0 ? delay : std::chrono::milliseconds(1)) {}

CoalescedFileWriter::~CoalescedFileWriter() {
    std::vector<ArmedTimer> timers;
    {
        // The timers are moved out under the lock but destroyed after it is released, since a
        // running expiry takes mutex_ itself and waiting for it with the lock held would deadlock.
        FastScopedLock lock(mutex_);
        timers.swap(retired_);
        timers.push_back(std::move(timer_));
    }
    for (ArmedTimer& armed : timers) {
        int expected = kArmed;
        if (armed.phase) armed.phase->compare_exchange_strong(expected, kCancelled);
    }
    timers.clear();  // each waits for its running expiry
    flushAll();
    FastScopedLock lock(mutex_);
    while (!pending_.empty()) eraseLocked(pending_.begin());
}

CoalescedFileWriter& CoalescedFileWriter::process() {
    static Immortal<CoalescedFileWriter> writer;
    // The static's initialisation registers the exit handler once, however many threads call this.
    static const bool atExit = std::atexit(flushAtExit) == 0;
    (void)atExit;
    return *writer;
}

// The bytes are zeroed before clear(), which would otherwise lose the size to zero. explicit_bzero
// is used because an ordinary memset may be optimised away.
void CoalescedFileWriter::wipe(std::vector<unsigned char>& bytes) {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
    bytes.clear();
}

// Entries leave pending_ only through here, which keeps g_pendingEverywhere in step with the
// additions made in write(). The caller holds mutex_, and `at` is invalid afterwards.
void CoalescedFileWriter::eraseLocked(std::map<std::string, Entry>::iterator at) {
    wipe(at->second.bytes);
    pending_.erase(at);
    g_pendingEverywhere.fetch_sub(1, std::memory_order_relaxed);
}

AtomicWriteResult CoalescedFileWriter::write(const std::string& path, const void* data, std::size_t size) {
    if (path.empty() || path.back() == '/') {
        return AtomicWriteResult::failure(EINVAL, "Invalid file path '" + path + "'");
    }
    if (data == nullptr && size > 0) return AtomicWriteResult::failure(EINVAL, "No data to write to '" + path + "'");
    const auto* bytes = static_cast<const unsigned char*>(data);
    bool fresh = false;
    bool direct = false;
    // Declared ahead of the lock's block, so that even the early returns inside it release mutex_
    // before these timers are destroyed.
    std::vector<ArmedTimer> spent;
    {
        FastScopedLock lock(mutex_);
        collectSpentLocked(spent);
        ++counts_.writes;
        auto found = pending_.find(path);
        if (found != pending_.end()) {
            Entry& entry = found->second;
            // An equal entry needs no work even when it is no longer dirty, as a batch is then
            // writing those same bytes. The size test keeps memcmp away from a null pointer.
            if (entry.bytes.size() == size && (size == 0 || std::memcmp(entry.bytes.data(), bytes, size) == 0)) {
                ++counts_.unchanged;
                return AtomicWriteResult::success();
            }
            // Only content that no batch has taken yet is saved a write. If the entry is clean,
            // its old bytes are already on their way to disk, and marking it dirty again keeps it
            // for the next batch.
            if (entry.dirty) ++counts_.coalesced;
            wipe(entry.bytes);
            entry.bytes.assign(bytes, bytes + size);
            entry.dirty = true;
        } else if (steps_ == 0) {
            direct = true;
        } else {
            // No entry: no batch writes this path now, so the file holds
            // the newest content.
            if (fileHolds(path, data, size)) {
                ++counts_.unchanged;
                return AtomicWriteResult::success();
            }
            Entry entry;
            entry.bytes.assign(bytes, bytes + size);
            entry.dirty = true;
            pending_.emplace(path, std::move(entry));
            g_pendingEverywhere.fetch_add(1, std::memory_order_relaxed);
            fresh = true;
        }
        // This has no effect while a timer is armed, so a stream of writes cannot keep pushing the
        // flush back.
        if (!direct) armTimerLocked(steps_ > 0 ? kMaxHold : delay_);
    }
    spent.clear();  // outside the lock: a spent timer may still be finishing its expiry
    if (direct) {
        // No step open and nothing pending for the path: written now, and
        // the writer's outcome is the caller's.
        if (fileHolds(path, data, size)) {
            FastScopedLock lock(mutex_);
            ++counts_.unchanged;
            return AtomicWriteResult::success();
        }
        AtomicWriteResult result = writeFileAtomically(path, data, size);
        FastScopedLock lock(mutex_);
        // Counts attempts, so a failed write adds to both `replaced` and `failed`.
        ++counts_.replaced;
        if (!result.ok()) ++counts_.failed;
        return result;
    }
    if (fresh && this == &process()) {
        (void)ProcessContext::current()->part<FlushOnStop>(contextkeys::kCoalescedFileWrites);
    }
    return AtomicWriteResult::success();
}

void CoalescedFileWriter::beginStep() {
    FastScopedLock lock(mutex_);
    // Nested steps share the time of the outermost one, from which onTimer() measures the hold.
    if (steps_++ == 0) holdSince_ = steadyNow(nullptr);
}

void CoalescedFileWriter::endStep() {
    std::vector<ArmedTimer> spent;
    {
        FastScopedLock lock(mutex_);
        collectSpentLocked(spent);
        if (steps_ > 0) --steps_;
        if (steps_ == 0 && !pending_.empty()) {
            // The timer armed for the hold's limit gives way to the delay.
            timerArmed_ = false;
            armTimerLocked(delay_);
        }
    }
}

// The caller holds mutex_. Called from onTimer(), this parks the very timer that is running in
// retired_, because destroying it there would make it wait for itself.
void CoalescedFileWriter::armTimerLocked(std::chrono::milliseconds after) {
    if (timerArmed_) return;
    // A one-shot timer fires once; each arming takes a new one, and the
    // spent one is destroyed by a later write, outside the lock.
    if (timer_.timer) retired_.push_back(std::move(timer_));
    // The callback shares ownership of the phase, which therefore stays valid when the ArmedTimer
    // is moved to retired_ or to a local list.
    auto phase = std::make_shared<std::atomic<int>>(kArmed);
    timer_.phase = phase;
    timer_.timer = std::make_unique<CallbackTimer>(
        [this, phase] {
            int expected = kArmed;
            if (!phase->compare_exchange_strong(expected, kRunning)) return;  // cancelled
            onTimer();
            phase->store(kDone);
        },
        TimeSource::real());
    // On failure timerArmed_ stays false, so the next call tries again with a new timer.
    if (timer_.timer->setOneShotTimer(static_cast<unsigned>(after.count())) == 0) {
        timerArmed_ = true;
    } else {
        DLOG_WARNING(kLog, "No timer for the pending file writes; they are written by the next flush");
    }
}

// Moves out the timers that have finished or can still be cancelled. The caller holds mutex_ and
// must let `spent` go only after releasing it.
void CoalescedFileWriter::collectSpentLocked(std::vector<ArmedTimer>& spent) {
    for (auto it = retired_.begin(); it != retired_.end();) {
        int expected = kArmed;
        if (it->phase->load() == kDone || it->phase->compare_exchange_strong(expected, kCancelled)) {
            spent.push_back(std::move(*it));
            it = retired_.erase(it);
        } else {
            ++it;  // its batch is running: destroyed later
        }
    }
}

void CoalescedFileWriter::onTimer() {
    {
        // A timer armed before a step began waits for the step's end too.
        FastScopedLock lock(mutex_);
        if (steps_ > 0) {
            // Past kMaxHold the batch is written although the step is still open. Were the limit
            // 1000 ms, an expiry 300 ms into the step would re-arm for the remaining 700 ms.
            const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(steadyNow(nullptr) - holdSince_);
            if (held < kMaxHold) {
                timerArmed_ = false;
                armTimerLocked(std::max(kMaxHold - held, std::chrono::milliseconds(1)));
                return;
            }
        }
    }
    flushAll();
    FastScopedLock lock(mutex_);
    // Writes made during the batch found a timer still marked as armed and started none, so
    // entries that are dirty again need a new one here.
    timerArmed_ = false;
    for (const auto& entry : pending_) {
        if (entry.second.dirty) {
            armTimerLocked(steps_ > 0 ? kMaxHold : delay_);
            break;
        }
    }
}

// Writes one path, or all dirty entries when `onlyPath` is null. The caller holds diskMutex_ but
// not mutex_.
void CoalescedFileWriter::writeDirty(const std::string* onlyPath) {
    struct Job {
        std::string path;
        std::vector<unsigned char> bytes;
    };
    std::vector<Job> jobs;
    {
        FastScopedLock lock(mutex_);
        auto take = [&jobs](std::map<std::string, Entry>::value_type& item) {
            if (!item.second.dirty) return;
            // The bytes are copied and the entry stays, marked clean, so that readers still find
            // the content while the file is being replaced.
            jobs.push_back(Job{item.first, item.second.bytes});
            item.second.dirty = false;
        };
        if (onlyPath != nullptr) {
            auto found = pending_.find(*onlyPath);
            if (found != pending_.end()) take(*found);
        } else {
            for (auto& item : pending_) take(item);
        }
    }
    // Each directory entry list is flushed once, after the batch's last
    // rename into it.
    AtomicWriteOptions options;
    options.syncDirectory = false;
    std::vector<std::string> directories;
    for (Job& job : jobs) {
        const AtomicWriteResult result = writeFileAtomically(job.path, job.bytes.data(), job.bytes.size(), options);
        wipe(job.bytes);
        if (result.ok()) {
            std::string directory = directoryOfPath(job.path);
            // Three files replaced in one directory and one in another lead to four renames but
            // two directory syncs.
            if (std::find(directories.begin(), directories.end(), directory) == directories.end()) {
                directories.push_back(std::move(directory));
            }
        }
        FastScopedLock lock(mutex_);
        ++counts_.replaced;
        if (!result.ok()) {
            ++counts_.failed;
            DLOG_ERROR(kLog, "A pending write failed: " << result.message());
        }
        auto found = pending_.find(job.path);
        // An entry made dirty during the write holds newer content and must survive. Otherwise it
        // goes, after a failure too, so a failed write is not retried.
        if (found != pending_.end() && !found->second.dirty) eraseLocked(found);
    }
    for (const std::string& directory : directories) syncDirectory(directory);
}

// Also succeeds for an entry whose batch is still writing it. The caller gets its own copy;
// `bytes` is left untouched when nothing is pending.
bool CoalescedFileWriter::pendingContent(const std::string& path, std::vector<unsigned char>& bytes) const {
    FastScopedLock lock(mutex_);
    auto found = pending_.find(path);
    if (found == pending_.end()) return false;
    bytes = found->second.bytes;
    return true;
}

bool CoalescedFileWriter::hasPending(const std::string& path) const {
    FastScopedLock lock(mutex_);
    return pending_.count(path) != 0;
}

void CoalescedFileWriter::flush(const std::string& path) {
    // Waits for a running batch, so content already taken by it has been dealt with when this
    // returns.
    FastScopedLock disk(diskMutex_);
    writeDirty(&path);
}

void CoalescedFileWriter::flushAll() {
    FastScopedLock disk(diskMutex_);
    writeDirty(nullptr);
}

void CoalescedFileWriter::discard(const std::string& pathOrDirectory) {
    if (pathOrDirectory.empty()) return;
    // Holding diskMutex_ means no batch is under way that could put a discarded file back
    // afterwards.
    FastScopedLock disk(diskMutex_);
    FastScopedLock lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
        auto next = std::next(it);
        if (it->first == pathOrDirectory || isBelow(it->first, pathOrDirectory)) eraseLocked(it);
        it = next;
    }
}

void CoalescedFileWriter::stop() noexcept { flushAll(); }

CoalescedFileWriter::Counts CoalescedFileWriter::counts() const {
    FastScopedLock lock(mutex_);
    return counts_;
}

std::size_t CoalescedFileWriter::pendingCount() const {
    FastScopedLock lock(mutex_);
    return pending_.size();
}

// The count covers every writer, so a nonzero value may come from another one; the process writer
// then simply finds no entry.
void flushPendingFileWrite(const std::string& path) {
    if (g_pendingEverywhere.load(std::memory_order_relaxed) == 0) return;
    CoalescedFileWriter::process().flush(path);
}

bool hasPendingFileWrite(const std::string& path) {
    if (g_pendingEverywhere.load(std::memory_order_relaxed) == 0) return false;
    return CoalescedFileWriter::process().hasPending(path);
}

bool readPendingFileWrite(const std::string& path, std::vector<unsigned char>& bytes) {
    if (g_pendingEverywhere.load(std::memory_order_relaxed) == 0) return false;
    return CoalescedFileWriter::process().pendingContent(path, bytes);
}

void flushPendingFileWrites() {
    if (g_pendingEverywhere.load(std::memory_order_relaxed) == 0) return;
    CoalescedFileWriter::process().flushAll();
}

void discardPendingFileWrites(const std::string& pathOrDirectory) {
    if (g_pendingEverywhere.load(std::memory_order_relaxed) == 0) return;
    CoalescedFileWriter::process().discard(pathOrDirectory);
}

}  // namespace draxel
