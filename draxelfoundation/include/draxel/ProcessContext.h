#pragma once
// The process context: the one owner of the state that is per process but
// replaceable (the named shared pools, the certificate decision caches, the
// edge controller's objects, the category key store, the default policy
// store, the process's time source). Each piece is a ContextPart kept under
// its key (one of draxel/ContextKeys.h, which also gives the stage at which
// it stops); it is made on first use and lives until the context is
// destroyed.
//
// The unified factory owns the current context and ends it with shutdown(),
// which stops every part (its threads stopped and joined) in a fixed order,
// by stage, before anything is destroyed. The static accessors of the parts'
// classes forward to ProcessContext::current(); code that runs without a
// factory (tests, early start-up) gets a context made on first use, which
// the next factory adopts.
//
// Thread safety: every member may be called on any thread. A part is made
// under the context's lock (a recursive lock: a part's constructor may ask
// for other parts of the same context); stop() runs without it.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "draxel/ContextKeys.h"
#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "draxel/ThreadPool.h"
#include "draxel/TimeSource.h"

namespace draxel {

// One piece of process-wide state kept by a context.
class ContextPart {
public:
    virtual ~ContextPart() = default;
    // Stops the part's threads and waits for them to end; the part stays
    // usable for readers but does no more background work. Called once per
    // part, by ProcessContext::shutdown() on its caller's thread (or at once,
    // on the asking thread, for a part made after the shutdown). Must not
    // throw.
    virtual void stop() noexcept {}
};

// A value kept as a part, for pieces with no threads of their own.
template <class T>
class ContextValue : public ContextPart {
public:
    template <class... Args>
    explicit ContextValue(Args&&... args) : value(std::forward<Args>(args)...) {}
    T value;
};

class ProcessContext {
public:
    ProcessContext();
    // Destroys the parts, last made first. It stops nothing: the owner calls
    // shutdown() before, when threads must be seen gone.
    ~ProcessContext();
    ProcessContext(const ProcessContext&) = delete;
    ProcessContext& operator=(const ProcessContext&) = delete;

    // The part under `key`, made by `make` (returning std::shared_ptr<T>) on
    // the first call; T derives from ContextPart. A part made after
    // shutdown() is stopped at once. Any thread.
    template <class T, class Make>
    std::shared_ptr<T> part(const ContextKey& key, Make&& make) {
        return std::static_pointer_cast<T>(
            findOrMake(key, [&make]() -> std::shared_ptr<ContextPart> { return std::shared_ptr<T>(make()); }));
    }
    // The part under `key` made by T's default constructor.
    template <class T>
    std::shared_ptr<T> part(const ContextKey& key) {
        return part<T>(key, [] { return std::make_shared<T>(); });
    }
    // Puts `part` under `key` in place of the one there (empty removes it);
    // answers the previous one, which the caller releases. Any thread.
    std::shared_ptr<ContextPart> replace(const ContextKey& key, std::shared_ptr<ContextPart> part);

    // Stops every part, stage by stage (within a stage, last made first),
    // then marks the context shut down. The parts stay until destruction, so
    // a late reader still finds them (stopped). Later calls do nothing. Any
    // thread but a thread of one of the parts' pools.
    void shutdown();
    bool isShutDown() const;

    // The current context; one is made (and becomes current) when there is
    // none. Never null. Any thread.
    static std::shared_ptr<ProcessContext> current();
    // The current context unless it is shut down; otherwise a fresh one
    // becomes current. What a new factory takes as its own.
    static std::shared_ptr<ProcessContext> adopt();
    // Makes `context` current no more (when it is); the next current() makes
    // a fresh one.
    static void leave(const ProcessContext* context);

private:
    struct Entry {
        std::string key;
        ContextStage stage;
        std::shared_ptr<ContextPart> part;
        bool stopped = false;
    };

    std::shared_ptr<ContextPart> findOrMake(const ContextKey& key,
                                            const std::function<std::shared_ptr<ContextPart>()>& make);

    mutable Mutex mutex_;
    std::vector<Entry> parts_ GUARDED_BY(mutex_);  // in the order made
    bool shutDown_ GUARDED_BY(mutex_) = false;
};

// The setting under `key` in the current context: T's empty value until
// setContextValue() puts another in. A setting is never changed in place
// (setContextValue replaces the part), so the copy needs no lock of its own.
// Any thread.
template <class T>
T contextValue(const ContextValueKey<T>& key) {
    return ProcessContext::current()
        ->part<ContextValue<T>>(key, [] { return std::make_shared<ContextValue<T>>(); })
        ->value;
}
// Puts `value` under `key` in the current context, in place of the one
// there. Any thread; meant for tests and hosts.
template <class T>
void setContextValue(const ContextValueKey<T>& key, T value) {
    (void)ProcessContext::current()->replace(key, std::make_shared<ContextValue<T>>(std::move(value)));
}

// A named pool kept by a context; stop() shuts it down and joins its threads.
class ContextPool : public ContextPart {
public:
    ContextPool(unsigned minThreads, unsigned maxThreads, const std::string& name, unsigned idleSeconds);
    void stop() noexcept override;
    const std::shared_ptr<ThreadPool> pool;
};

// The pool `pool` names (its threads carry the name) of the current context,
// made with these limits on first use (later calls' limits are not looked
// at). Any thread. A caller keeps the answer only for the work it posts now:
// after a shut-down the next factory's context has a pool of its own.
std::shared_ptr<ThreadPool> contextPool(const ContextKey& pool, unsigned minThreads, unsigned maxThreads,
                                        unsigned idleSeconds);

// The time source of the current context, empty (the real clocks) unless
// set: what code that reads the process's clock through it asks. Any thread.
std::shared_ptr<TimeSource> processTimeSource();
// Sets it (empty: the real clocks). Any thread; meant for tests and hosts
// that drive time.
void setProcessTimeSource(std::shared_ptr<TimeSource> source);

}  // namespace draxel
