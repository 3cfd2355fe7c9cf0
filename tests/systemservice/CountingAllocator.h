#pragma once
// Counts the calling thread's allocations through the global operator new
// (CountingAllocator.cpp replaces it).

#include <cstddef>

namespace coretest {

// Starts counting this thread's allocations from 0.
void startCountingAllocations();
// Stops counting; answers the allocations counted since the start.
std::size_t stopCountingAllocations();

// The allocations `body` made on this thread.
template <typename Body>
std::size_t allocationsOf(Body&& body) {
    startCountingAllocations();
    body();
    return stopCountingAllocations();
}

}  // namespace coretest
