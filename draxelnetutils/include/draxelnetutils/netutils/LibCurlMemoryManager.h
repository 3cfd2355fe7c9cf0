#pragma once
// The allocation hooks handed to libcurl: every block libcurl holds is
// recorded with its size, and wiped with zeros before it is released, so no
// request or response data (credentials, tokens, bodies) stays in freed
// memory.
//
// The hooks run on every thread that uses libcurl; one process-wide mutex
// guards the allocation map (it lives until the process ends).
//
// Reallocation never loses data: the new block receives what both sizes
// hold. A block the map does not know (handed in by someone else) is
// reallocated by the C library itself, so its contents stay; it cannot be
// wiped.

#include <cstddef>
#include <string>

namespace draxel {
namespace netutils {

void* libcurl_malloc_callback(size_t size);
void libcurl_free_callback(void* block);
void* libcurl_realloc_callback(void* block, size_t size);
char* libcurl_strdup_callback(const char* text);
void* libcurl_calloc_callback(size_t count, size_t size);

// What the map holds: the recorded size of `block` (0 when not recorded), and
// the number of recorded blocks.
std::size_t libcurlRecordedBlockSize(const void* block);
std::size_t libcurlRecordedBlockCount();
// Tests only: whether any block libcurl holds now contains `needle`.
bool libcurlRecordedBlocksContain(const std::string& needle);

// Tests only: the function that finally releases blocks (std::free by
// default; null restores it), so a test can look at a block just before.
using LibcurlReleaseFunction = void (*)(void*);
void setLibcurlReleaseFunctionForTesting(LibcurlReleaseFunction release);

}  // namespace netutils
}  // namespace draxel
