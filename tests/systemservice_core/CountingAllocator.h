#pragma once
// Counts the calling thread's allocations through the global operator new
// between start and stop (CountingAllocator.cpp replaces it).

#include <cstddef>

namespace coretest {

extern thread_local bool countingAllocations;
extern thread_local std::size_t allocationsCounted;

// The allocations `body` made on this thread.
template <typename Body>
std::size_t allocationsOf(Body&& body) {
    allocationsCounted = 0;
    countingAllocations = true;
    body();
    countingAllocations = false;
    return allocationsCounted;
}

}  // namespace coretest
