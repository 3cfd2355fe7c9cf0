#pragma once
// Bounded counter; increment and decrement throw std::out_of_range past the bounds.

#include <atomic>
#include <cstdint>

#include "draxel/FastMutex.h"

namespace draxel {

class AtomicCounter {
public:
    AtomicCounter() : AtomicCounter(1000) {}
    explicit AtomicCounter(std::uint32_t limit) : limit_(limit) {}

    std::uint32_t increment();
    std::uint32_t decrement();
    std::uint32_t getCount() const { return count_.load(std::memory_order_relaxed); }
    void reset();

private:
    std::atomic<std::uint32_t> count_{0};
    std::uint32_t limit_;
    FastMutex mutex_;  // serialises the check and store of count_ (read without it)
};

}  // namespace draxel
