#pragma once
// Timing of long steps: a ScopedTimer times one named scope; the timings of
// one burst of work on every thread, nested as the scopes were, and the named
// asynchronous flows that span threads are gathered in one process-wide trace
// that is logged (logger "scoped-timer") when the last scope closes and no
// flow is pending.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace draxel {
class Mutex;
}

namespace ZarvikCoreUtils {

class NDCTimer : public std::enable_shared_from_this<NDCTimer> {
public:
    // Threads are told apart by their whole pthread_t; they are ordered, and
    // printed, by the 32-bit thread id.
    using ThreadKey = std::pair<std::uint32_t, unsigned long>;

    NDCTimer(const std::string& name, std::weak_ptr<NDCTimer> root, std::int64_t startTime);

    static void push(const std::string& name);
    static void pop(const std::string& name);
    static void popFlow(const std::string& name);
    static void popAllFlows();
    // Appends a flow name to the pending flows.
    static void beginFlow(const std::string& name);

    void pushActivity(const std::string& name);
    void popActivity(const std::string& name);
    std::shared_ptr<NDCTimer> getRoot();
    std::string getLog(int depth);
    static std::string getAllLogs();
    // hh:mm:ss.mmm.uuu of a count of microseconds.
    static std::string formatTimeString(std::int64_t microseconds);

private:
    static bool allRootsInactive();
    static void emitAndReset();

    std::string m_name;
    std::vector<std::shared_ptr<NDCTimer>> m_children;
    std::weak_ptr<NDCTimer> m_root;
    bool m_active = true;
    std::int64_t m_startTime = 0;
    std::int64_t m_endTime = 0;

    // The shared state, guarded by timerMutex(). Kept for the whole life of
    // the process: a pool thread may leave a timed call while static objects
    // are being destroyed at exit.
    static draxel::Mutex& timerMutex();
    static std::map<ThreadKey, std::shared_ptr<NDCTimer>>& threadContexts();
    static std::vector<std::string>& pushedFlows();
    static std::vector<std::string>& poppedFlows();
    static bool invalidUsageOccurred;
};

class ScopedTimer {
public:
    explicit ScopedTimer(const std::string& name);
    ~ScopedTimer();
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

    static void TagBeginAsyncFlow(const std::string& name);
    static void TagEndAsyncFlow(const std::string& name);
    static void EndAllAsyncFlows();

private:
    std::string m_name;
};

}  // namespace ZarvikCoreUtils
