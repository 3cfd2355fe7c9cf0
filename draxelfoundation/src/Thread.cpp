/*
 * Runs a Runnable on a POSIX thread that can be named, joined and started again. The Thread object
 * and the running thread share one record, so the object may be destroyed while the thread still
 * runs. The record's mutex guards the handle and the flags that decide who may join or detach it,
 * while `running` is atomic and can be read without the lock. The Runnable is held by plain
 * pointer and must outlive the run.
 */
#include "draxel/Thread.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <exception>
#include <sstream>

#include <atomic>

#include "draxel/FastMutex.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel-thread");

namespace {

constexpr std::size_t kMaxThreadName = 15;

std::string handleText(pthread_t handle) {
    std::ostringstream out;
    out << std::hex << static_cast<std::uintptr_t>(handle);
    return out.str();
}

}  // namespace

void SetThreadName(const std::string& name) {
    // Linux allows 15 characters plus the terminator and refuses longer names. A name of 15 is
    // kept whole; one of 16 is cut to its first 14.
    const std::string cut = name.size() > kMaxThreadName ? name.substr(0, kMaxThreadName - 1) : name;
    const int rc = pthread_setname_np(pthread_self(), cut.c_str());
    if (rc != 0) {
        std::fprintf(stderr, "SetThreadName failed with error code %i\n", rc);
    }
}

void ThreadNameSetter::SetCurrentThreadName(const std::string& name) {
    if (!name.empty()) {
        SetThreadName(name);
    }
}

struct Thread::Record {
    explicit Record(std::string n) : name(std::move(n)) {}

    mutable FastMutex mutex;  // serialises start; guards the fields below but `running`
    std::string name GUARDED_BY(mutex);
    int stackSize GUARDED_BY(mutex) = 0;
    Runnable* body GUARDED_BY(mutex) = nullptr;
    pthread_t handle GUARDED_BY(mutex){};
    bool started GUARDED_BY(mutex) = false;  // a thread was created and is neither joined nor detached
    bool joining GUARDED_BY(mutex) = false;  // join() waits for it outside the lock
    std::atomic<bool> running{false};
};

namespace {

void* threadMain(void* arg) {
    // The thread shares the record with its Thread object, so either may go first.
    std::unique_ptr<std::shared_ptr<Thread::Record>> owner(static_cast<std::shared_ptr<Thread::Record>*>(arg));
    const std::shared_ptr<Thread::Record> record = *owner;
    owner.reset();

    std::string name;
    Runnable* body = nullptr;
    {
        // start() holds this mutex until it has stored the handle, so the body runs only after the
        // record is complete.
        FastScopedLock guard(record->mutex);
        if (record->name.empty()) {
            // Stored in the record, so getName() reports it too and a later start keeps it.
            record->name = handleText(pthread_self());
        }
        name = record->name;
        body = record->body;
    }
    ThreadNameSetter::SetCurrentThreadName(name);
    // An exception leaving the thread function would terminate the whole process, so it is logged
    // and ends only this thread.
    try {
        body->run();
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Thread '" << name << "' ended by an exception: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "Thread '" << name << "' ended by an unknown exception");
    }
    // Set after the last use of the record's mutex: start() relies on this when it joins a
    // finished thread while holding that mutex.
    record->running = false;
    return nullptr;
}

}  // namespace

Thread::Thread() : Thread(std::string()) {}

Thread::Thread(const std::string& name) : record_(std::make_shared<Record>(name)) {}

Thread::~Thread() {
    FastScopedLock guard(record_->mutex);
    // A thread being joined is left to its joiner, since a handle must not be both joined and
    // detached.
    if (record_->started && !record_->joining) {
        // Finished or not, nobody will join it any more: let the system reclaim it.
        pthread_detach(record_->handle);
        record_->started = false;
    }
}

int Thread::start(Runnable& body) {
    FastScopedLock guard(record_->mutex);
    if (record_->started) {
        // The handle of a thread nobody joined yet is never overwritten: a
        // finished one is reaped first, a running one refuses the start.
        if (record_->running || record_->joining) {
            DLOG_ERROR(kLog, "Thread '" << record_->name << "' is still running; not started again");
            return EBUSY;
        }
        pthread_join(record_->handle, nullptr);
        record_->started = false;
    }
    record_->body = &body;

    pthread_attr_t attributes;
    int rc = pthread_attr_init(&attributes);
    if (rc != 0) {
        std::printf("Failed to init attribute for thread '%s': %d\n", record_->name.c_str(), rc);
        return rc;
    }
    // A refused stack size does not prevent the start: the thread runs with the default size and
    // the error is returned, so a non-zero result alone does not mean that no thread exists.
    int result = 0;
    if (record_->stackSize != 0) {
        rc = pthread_attr_setstacksize(&attributes, static_cast<std::size_t>(record_->stackSize));
        if (rc != 0) {
            std::printf("Invalid stacksize %d specified for thread '%s': %d\n", record_->stackSize,
                        record_->name.c_str(), rc);
            result = rc;
        }
    }
    // Set before the thread exists: a short body may finish before pthread_create returns.
    record_->running = true;
    // The new thread gets its own heap-held reference to the record. If creation fails, the
    // unique_ptr frees it here.
    auto arg = std::make_unique<std::shared_ptr<Record>>(record_);
    pthread_t handle{};
    rc = pthread_create(&handle, &attributes, &threadMain, arg.get());
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        record_->running = false;
        std::printf("Creation of thread '%s' failed: %d\n", record_->name.c_str(), rc);
        return rc;
    }
    static_cast<void>(arg.release());  // now owned by the new thread
    record_->handle = handle;
    record_->started = true;
    return result;
}

int Thread::join() {
    pthread_t handle{};
    {
        FastScopedLock guard(record_->mutex);
        if (!record_->started) {
            return ESRCH;
        }
        if (record_->joining) {
            return EINVAL;  // as pthread_join for a second joiner
        }
        handle = record_->handle;
        // The wait happens without the lock, because the thread itself needs it to begin.
        // Meanwhile the flag keeps start(), the destructor and a second join() away from the
        // handle.
        record_->joining = true;
    }
    const int rc = pthread_join(handle, nullptr);
    FastScopedLock guard(record_->mutex);
    record_->joining = false;
    // After a failed join the thread still counts as started, so it can be joined or detached
    // later.
    if (rc == 0) {
        record_->started = false;
    }
    return rc;
}

bool Thread::isRunning() const { return record_->running; }

std::string Thread::getName() const {
    FastScopedLock guard(record_->mutex);
    return record_->name;
}

// Changes only the record: a thread past its start keeps its system name, and the new one applies
// from the next start.
void Thread::setName(const std::string& name) {
    FastScopedLock guard(record_->mutex);
    record_->name = name;
}

// Takes effect at the next start, where 0 means the system default. Returns 1 and changes nothing
// while the thread runs.
int Thread::setStackSize(int bytes) {
    FastScopedLock guard(record_->mutex);
    if (record_->running) {
        return 1;
    }
    record_->stackSize = bytes;
    return 0;
}

int Thread::getStackSize() const {
    FastScopedLock guard(record_->mutex);
    return record_->stackSize;
}

// Holds the initial value before the first start and is not cleared by join(), so it does not tell
// whether a thread exists.
pthread_t Thread::getThreadId() const {
    FastScopedLock guard(record_->mutex);
    return record_->handle;
}

void Thread::sleep(unsigned long ms) {
    timespec request{};
    request.tv_sec = static_cast<time_t>(ms / 1000);
    // 1500 ms becomes 1 s and 500,000,000 ns, which keeps tv_nsec below the one second nanosleep
    // accepts.
    request.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) {
        // A signal cut the sleep short: go on with the time left rather than start over.
        request = remaining;
    }
}

}  // namespace draxel
