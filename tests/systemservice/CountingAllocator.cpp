// The global operator new and delete of the allocation test: counts the
// allocations of a thread while it asks for them (CountingAllocator.h). In a
// file of its own, so that no caller is compiled together with it.

#include <cstdlib>
#include <new>

#include "CountingAllocator.h"

namespace {

thread_local bool countingAllocations = false;
thread_local std::size_t allocationsCounted = 0;

}  // namespace

namespace coretest {

void startCountingAllocations() {
    allocationsCounted = 0;
    countingAllocations = true;
}

std::size_t stopCountingAllocations() {
    countingAllocations = false;
    return allocationsCounted;
}

}  // namespace coretest

void* operator new(std::size_t size) {
    if (countingAllocations) {
        ++allocationsCounted;
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
