/*
 * Counts up and down between zero and `limit_`; a step that would leave that range throws
 * std::out_of_range and keeps the count. Check and store happen under `mutex_`, so no other change
 * comes between them, and the relaxed atomic accesses rely on that lock.
 */
#include "draxel/AtomicCounter.h"

#include <stdexcept>

namespace draxel {

std::uint32_t AtomicCounter::increment() {
    FastScopedLock guard(mutex_);
    const std::uint32_t count = count_.load(std::memory_order_relaxed);
    if (count == limit_) {
        throw std::out_of_range("draxel::AtomicCounter:Increment operation overflows!");
    }
    count_.store(count + 1, std::memory_order_relaxed);
    return count + 1;
}

std::uint32_t AtomicCounter::decrement() {
    FastScopedLock guard(mutex_);
    const std::uint32_t count = count_.load(std::memory_order_relaxed);
    if (count == 0) {
        throw std::out_of_range("draxel::AtomicCounter:Decrement operation underflows!");
    }
    count_.store(count - 1, std::memory_order_relaxed);
    return count - 1;
}

void AtomicCounter::reset() {
    FastScopedLock guard(mutex_);
    count_.store(0, std::memory_order_relaxed);
}

}  // namespace draxel
