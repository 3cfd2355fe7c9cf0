#pragma once
// Auto-reset or manual-reset event.

#include <memory>

namespace draxel {

class Event {
public:
    explicit Event(bool autoReset);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Signals; an auto-reset event releases exactly one waiter, a manual-reset
    // event every waiter until reset(). Answers true.
    bool set();
    // Clears a manual-reset event (true); an auto-reset event is left alone (false).
    bool reset();
    // Waits until signalled. Answers true.
    bool wait();
    // True when signalled, false on time-out (at once for a negative time).
    bool timedWait(long ms);

private:
    struct Record;
    std::unique_ptr<Record> record_;
};

}  // namespace draxel
