/*
 * Keeps the shared parts of a process, such as thread pools and the time source, in a context that
 * makes them on demand and stops them in a defined order. One slot holds the current context;
 * current() fills it when empty, adopt() also replaces a context that was shut down, and leave()
 * empties it. contextPool() and the time source functions look up their part in the current
 * context on each call, so a new context starts with new parts. Parts are stopped and destroyed
 * outside the context's own lock, since they may call back into it.
 */
#include "draxel/ProcessContext.h"

#include <algorithm>

#include "draxel/FastMutex.h"
#include "draxel/Immortal.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.context");

// The slot of the current context. Never destroyed: a detached thread may
// ask for the current context while the process exits.
struct CurrentSlot {
    FastMutex mutex;
    std::shared_ptr<ProcessContext> context GUARDED_BY(mutex);
};

CurrentSlot& currentSlot() {
    static Immortal<CurrentSlot> slot;
    return *slot;
}

}  // namespace

ProcessContext::ProcessContext() = default;

ProcessContext::~ProcessContext() {
    // The list is swapped out under the lock and emptied without it, from the back, so the part
    // added last is released first.
    std::vector<Entry> parts;
    {
        ScopedLock lock(mutex_);
        parts.swap(parts_);
    }
    while (!parts.empty()) {
        parts.pop_back();
    }
}

std::shared_ptr<ContextPart> ProcessContext::findOrMake(const ContextKey& contextKey,
                                                        const std::function<std::shared_ptr<ContextPart>()>& make) {
    const char* const key = contextKey.name();
    // Declared outside the locked block: if the part turns out to be surplus, it is destroyed only
    // after this call's lock has been released.
    std::shared_ptr<ContextPart> made;
    {
        ScopedLock lock(mutex_);
        for (const Entry& entry : parts_) {
            if (entry.key == key) return entry.part;
        }
        made = make();
        if (!made) return nullptr;
        // The maker may have asked for the same key (it held the lock
        // recursively): the first one made stays.
        for (const Entry& entry : parts_) {
            if (entry.key == key) return entry.part;
        }
        // After a shut-down the entry is marked as stopped from the start, because no later round
        // will visit it; this call stops the part itself below.
        parts_.push_back(Entry{key, contextKey.stage(), made, shutDown_});
        if (!shutDown_) return made;
    }
    DLOG_WARNING(kLog, "Part '" << key << "' asked for after the shut-down: stopped at once");
    made->stop();
    return made;
}

// Swaps in a part and hands back the old one without stopping it, which is left to the caller. A
// null part only removes the entry. The new part goes to the end of the list, so it counts as the
// last made within its stage.
std::shared_ptr<ContextPart> ProcessContext::replace(const ContextKey& contextKey, std::shared_ptr<ContextPart> part) {
    const std::string key = contextKey.name();
    std::shared_ptr<ContextPart> previous;
    ScopedLock lock(mutex_);
    auto found = std::find_if(parts_.begin(), parts_.end(), [&key](const Entry& e) { return e.key == key; });
    if (found != parts_.end()) {
        previous = std::move(found->part);
        parts_.erase(found);
    }
    if (part) parts_.push_back(Entry{key, contextKey.stage(), std::move(part), false});
    return previous;
}

void ProcessContext::shutdown() {
    {
        ScopedLock lock(mutex_);
        if (shutDown_) return;
    }
    DLOG_INFO(kLog, "Shutting down");
    // Parts made while others stop (a task asking for a pool on its way
    // out) are taken in the next round.
    for (;;) {
        std::vector<Entry> round;
        {
            ScopedLock lock(mutex_);
            for (Entry& entry : parts_) {
                if (!entry.stopped) {
                    // Marked under the lock before the stop, so two threads shutting down at once
                    // never stop the same part twice.
                    entry.stopped = true;
                    round.push_back(entry);
                }
            }
            if (round.empty()) {
                // Set under the same lock that found nothing left to stop: a part made later sees
                // the flag in findOrMake() and is stopped there, so none slips between the two.
                shutDown_ = true;
                break;
            }
        }
        // By stage; within a stage, last made first.
        std::reverse(round.begin(), round.end());
        // Stable, so the reversed order survives within a stage: A (stage 1), B (stage 0) and C
        // (stage 1), made in that order, stop as B, C, A.
        std::stable_sort(round.begin(), round.end(), [](const Entry& a, const Entry& b) { return a.stage < b.stage; });
        for (const Entry& entry : round) {
            DLOG_DEBUG(kLog, "Stopping '" << entry.key << "'");
            entry.part->stop();
        }
    }
    DLOG_INFO(kLog, "Shut down");
}

bool ProcessContext::isShutDown() const {
    ScopedLock lock(mutex_);
    return shutDown_;
}

std::shared_ptr<ProcessContext> ProcessContext::current() {
    CurrentSlot& slot = currentSlot();
    FastScopedLock lock(slot.mutex);
    if (!slot.context) slot.context = std::make_shared<ProcessContext>();
    return slot.context;
}

std::shared_ptr<ProcessContext> ProcessContext::adopt() {
    CurrentSlot& slot = currentSlot();
    // The slot's lock is never held while a context's lock is taken: a part
    // being made under a context's lock may ask for the current context.
    for (;;) {
        std::shared_ptr<ProcessContext> seen;
        {
            FastScopedLock lock(slot.mutex);
            seen = slot.context;
        }
        if (seen && !seen->isShutDown()) return seen;
        auto fresh = std::make_shared<ProcessContext>();
        std::shared_ptr<ProcessContext> previous;  // released after the lock
        {
            FastScopedLock lock(slot.mutex);
            // `seen` still holds the old context, so its address cannot be reused and an equal
            // pointer means the same context.
            if (slot.context != seen) continue;  // replaced meanwhile: look again
            previous = std::move(slot.context);
            slot.context = fresh;
        }
        return fresh;
    }
}

void ProcessContext::leave(const ProcessContext* context) {
    CurrentSlot& slot = currentSlot();
    std::shared_ptr<ProcessContext> previous;
    {
        FastScopedLock lock(slot.mutex);
        // Only the context that is still current is removed; one already replaced leaves its
        // successor in place. The reference is dropped after the slot's lock is released, as the
        // context's destructor may run then.
        if (slot.context.get() == context) previous = std::move(slot.context);
    }
}

ContextPool::ContextPool(unsigned minThreads, unsigned maxThreads, const std::string& name, unsigned idleSeconds)
    : pool(std::make_shared<ThreadPool>(minThreads, maxThreads, name, idleSeconds)) {}

void ContextPool::stop() noexcept { pool->shutdownAndJoin(); }

std::shared_ptr<ThreadPool> contextPool(const ContextKey& pool, unsigned minThreads, unsigned maxThreads,
                                        unsigned idleSeconds) {
    // The prefix keeps pools apart from other parts: a pool named "io" is stored as "pool:io". The
    // first caller fixes the thread counts and idle time; later callers get the same pool whatever
    // they pass.
    const std::string key = std::string("pool:") + pool.name();
    return ProcessContext::current()
        ->part<ContextPool>(
            ContextKey(key.c_str(), pool.stage()),
            [&] { return std::make_shared<ContextPool>(minThreads, maxThreads, pool.name(), idleSeconds); })
        ->pool;
}

namespace {
struct TimeSlot : ContextPart {
    FastMutex mutex;
    std::shared_ptr<TimeSource> source GUARDED_BY(mutex);
};
std::shared_ptr<TimeSlot> timeSlot() { return ProcessContext::current()->part<TimeSlot>(contextkeys::kTimeSource); }
}  // namespace

// Null until setProcessTimeSource() has been called on the current context.
std::shared_ptr<TimeSource> processTimeSource() {
    const auto slot = timeSlot();
    FastScopedLock lock(slot->mutex);
    return slot->source;
}

void setProcessTimeSource(std::shared_ptr<TimeSource> source) {
    const auto slot = timeSlot();
    FastScopedLock lock(slot->mutex);
    slot->source = std::move(source);
}

}  // namespace draxel
