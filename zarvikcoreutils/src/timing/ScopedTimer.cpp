/*
 * Times nested scopes per thread and logs them as one trace. A ScopedTimer pushes its name when
 * built and pops it when destroyed; both find the calling thread's root in a shared map and walk
 * down its tree to the innermost open activity. Async flows are names in a shared list that hold
 * the trace back. Once no flow is pending and the threads' roots are closed, the trace is logged
 * and the shared state cleared. One recursive mutex guards the map and the lists.
 */
#include "zarvikcoreutils/ScopedTimer.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "draxel/Immortal.h"
#include "draxel/Mutex.h"
#include "draxellogger/DraxelLogger.h"
#include "zarvikcoreutils/TimeUtils.h"

static const draxellogger::Logger& kLog = draxellogger::getLogger("scoped-timer");

namespace ZarvikCoreUtils {

bool NDCTimer::invalidUsageOccurred = false;

namespace {

// The 32-bit part is what the trace prints; the wider value beside it keeps threads apart whose
// low halves agree.
NDCTimer::ThreadKey currentThreadKey() {
    const pthread_t self = pthread_self();
    return {static_cast<std::uint32_t>(self), static_cast<unsigned long>(self)};
}

std::int64_t now() { return TimeUtils::UTCNowInMicroseconds(); }

}  // namespace

std::map<NDCTimer::ThreadKey, std::shared_ptr<NDCTimer>>& NDCTimer::threadContexts() {
    static draxel::Immortal<std::map<ThreadKey, std::shared_ptr<NDCTimer>>> contexts;
    return *contexts;
}

std::vector<std::string>& NDCTimer::pushedFlows() {
    static draxel::Immortal<std::vector<std::string>> flows;
    return *flows;
}

std::vector<std::string>& NDCTimer::poppedFlows() {
    static draxel::Immortal<std::vector<std::string>> flows;
    return *flows;
}

draxel::Mutex& NDCTimer::timerMutex() {
    static draxel::Immortal<draxel::Mutex> mutex;  // recursive; used until the process ends
    return *mutex;
}

NDCTimer::NDCTimer(const std::string& name, std::weak_ptr<NDCTimer> root, std::int64_t startTime)
    : m_name(name), m_root(std::move(root)), m_startTime(startTime) {}

std::shared_ptr<NDCTimer> NDCTimer::getRoot() {
    std::shared_ptr<NDCTimer> root = m_root.lock();
    return root ? root : shared_from_this();
}

// The first push on a thread creates its root, with an empty weak pointer in m_root; later pushes
// find it again until a trace is emitted.
void NDCTimer::push(const std::string& name) {
    draxel::ScopedLock lock(timerMutex());
    const ThreadKey key = currentThreadKey();
    auto it = threadContexts().find(key);
    if (it == threadContexts().end()) {
        it = threadContexts().emplace(key, std::make_shared<NDCTimer>("root", std::weak_ptr<NDCTimer>(), now())).first;
    }
    it->second->pushActivity(name);
}

// An expired m_root marks a node as a root. The call goes down the last child while that one is
// open, so push A, push B puts B under A. With a flow pending, push A, pop A, push B makes them
// siblings.
void NDCTimer::pushActivity(const std::string& name) {
    const bool root = m_root.expired();
    if (root) {
        m_active = true;  // a root that had finished is reopened
    }
    if (!m_active) {
        DLOG_WARNING(kLog, "NDCTimer Invalid Usage: \"" << name << "\" was pushed onto \"" << m_name
                                                        << "\" while it was inactive.");
        invalidUsageOccurred = true;
        return;
    }
    if (!m_children.empty() && m_children.back()->m_active) {
        m_children.back()->pushActivity(name);
        return;
    }
    // A root passes itself and a child passes on what it was given, so the tree shares one root;
    // being weak, the link makes no ownership cycle.
    m_children.push_back(std::make_shared<NDCTimer>(name, root ? weak_from_this() : m_root, now()));
}

void NDCTimer::pop(const std::string& name) {
    draxel::ScopedLock lock(timerMutex());
    auto it = threadContexts().find(currentThreadKey());
    if (it == threadContexts().end()) {
        DLOG_WARNING(kLog, "NDCTimer Invalid Usage: pop requested on empty context");
        return;
    }
    it->second->popActivity(name);
    // Emitting waits for the other threads' roots too. It clears the map, so the iterator must not
    // be used after this.
    if (pushedFlows().empty() && allRootsInactive()) {
        emitAndReset();
    }
}

// Closes the innermost open activity, whatever the name says; a differing name is logged and marks
// the trace as inaccurate. With A holding B, pop B closes B and stops at A, as A is no root; pop A
// then closes A and, in the same call, the root.
void NDCTimer::popActivity(const std::string& name) {
    if (!m_active) {
        DLOG_WARNING(kLog, "NDCTimer Invalid Usage: \"" << m_name << "\" was popped while it was already inactive.");
        invalidUsageOccurred = true;
        return;
    }
    if (!m_children.empty() && m_children.back()->m_active) {
        m_children.back()->popActivity(name);
        // The root closes together with its outermost activity.
        if (!(m_root.expired() && !m_children.back()->m_active)) {
            return;
        }
    } else if (name != m_name) {
        DLOG_WARNING(kLog, "NDCTimer Invalid Usage: \"" << name << "\" was requested to be popped while \"" << m_name
                                                        << "\" was next to be popped.");
        invalidUsageOccurred = true;
    }
    m_active = false;
    m_endTime = now();
}

void NDCTimer::beginFlow(const std::string& name) {
    draxel::ScopedLock lock(timerMutex());
    pushedFlows().push_back(name);
}

void NDCTimer::popFlow(const std::string& name) {
    draxel::ScopedLock lock(timerMutex());
    auto it = std::find(pushedFlows().begin(), pushedFlows().end(), name);
    if (it == pushedFlows().end()) {
        DLOG_WARNING(kLog, "NDCTimer Invalid Usage: pop flow requested for " << name << " which did not exist");
        invalidUsageOccurred = true;
        return;
    }
    poppedFlows().push_back(name);
    pushedFlows().erase(it);
    if (pushedFlows().empty() && allRootsInactive()) {
        emitAndReset();
    }
}

void NDCTimer::popAllFlows() {
    draxel::ScopedLock lock(timerMutex());
    DLOG_INFO(kLog, "NDCTimer popping all flows.");
    // popFlow erases from the list, so the loop needs its own copy. popFlow also takes the lock
    // again, which the recursive mutex allows.
    const std::vector<std::string> pending = pushedFlows();
    for (const std::string& name : pending) {
        popFlow(name);
    }
}

bool NDCTimer::allRootsInactive() {
    for (const auto& entry : threadContexts()) {
        if (entry.second->m_active) {
            return false;
        }
    }
    return true;
}

// The caller holds timerMutex. The text is built before the clearing because it is made from these
// containers.
void NDCTimer::emitAndReset() {
    DLOG_INFO(kLog, getAllLogs());
    threadContexts().clear();
    pushedFlows().clear();
    poppedFlows().clear();
    invalidUsageOccurred = false;
}

std::string NDCTimer::getLog(int depth) {
    if (m_active) {
        invalidUsageOccurred = true;
        return "\nNDCTimer Invalid Usage: getLog for \n" + m_name + "\" was requested but it was still active.";
    }
    draxel::ScopedLock lock(timerMutex());
    // Times are relative to the root that comes first in the map, which is ordered by thread key
    // and not by time; a root on another thread may have started earlier.
    const std::int64_t t0 = threadContexts().empty() ? m_startTime : threadContexts().begin()->second->m_startTime;
    const bool root = m_root.expired();
    const std::string indent(static_cast<std::size_t>(depth + 1), ' ');
    std::string text;
    if (!root) {
        text += "\n " + formatTimeString(m_startTime - t0) + indent + " + " + m_name;
    }
    for (const auto& child : m_children) {
        text += child->getLog(depth + 1);
    }
    if (!root) {
        text += "\n " + formatTimeString(m_endTime - t0) + indent + " - " + m_name + " (" +
                formatTimeString(m_endTime - m_startTime) + ")";
    }
    return text;
}

std::string NDCTimer::getAllLogs() {
    draxel::ScopedLock lock(timerMutex());
    // The body is built before the heading because getLog can still set invalidUsageOccurred,
    // which the heading reports.
    std::string body;
    for (const auto& entry : threadContexts()) {
        body += "\n -- Thread Id - " + std::to_string(entry.first.first) + " --";
        body += entry.second->getLog(0);
        body += "\n";
    }
    std::string text = "\n ** BEGIN TIMER TRACE **\n";
    if (invalidUsageOccurred) {
        text += "\n ** INVALID USAGE OCCURRED - TIMINGS BELOW MAY NOT BE ACCURATE **\n";
    }
    if (!poppedFlows().empty()) {
        text += "\n ASYNC FLOWS CAPTURED:\n";
        for (const std::string& flow : poppedFlows()) {
            text += " " + flow + "\n";
        }
    }
    text += body;
    text += "\n ** END TIMER TRACE **";
    return text;
}

std::string NDCTimer::formatTimeString(std::int64_t microseconds) {
    // A clock step backwards can make a relative time negative.
    const bool negative = microseconds < 0;
    // Negating in unsigned arithmetic is defined even for the smallest 64-bit value.
    const unsigned long long t =
        negative ? 0ULL - static_cast<unsigned long long>(microseconds) : static_cast<unsigned long long>(microseconds);
    char buffer[64];
    // Hours, minutes, seconds, milliseconds and microseconds: 3723004005 gives 01:02:03.004.005.
    // Hours do not wrap at 24.
    std::snprintf(buffer, sizeof buffer, "%s%02llu:%02llu:%02llu.%03llu.%03llu", negative ? "-" : "", t / 3600000000ULL,
                  (t / 60000000ULL) % 60, (t / 1000000ULL) % 60, (t / 1000ULL) % 1000, t % 1000);
    return buffer;
}

ScopedTimer::ScopedTimer(const std::string& name) : m_name(name) { NDCTimer::push(m_name); }

// The pop looks up the current thread, so a timer has to be destroyed on the thread that built it.
ScopedTimer::~ScopedTimer() { NDCTimer::pop(m_name); }

void ScopedTimer::TagBeginAsyncFlow(const std::string& name) { NDCTimer::beginFlow(name); }

void ScopedTimer::TagEndAsyncFlow(const std::string& name) { NDCTimer::popFlow(name); }

void ScopedTimer::EndAllAsyncFlows() { NDCTimer::popAllFlows(); }

}  // namespace ZarvikCoreUtils
