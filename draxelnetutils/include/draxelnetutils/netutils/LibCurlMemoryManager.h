#pragma once
// The allocation hooks handed to libcurl: every block libcurl holds is
// recorded with its size, and wiped with zeros before it is released, so no
// request or response data (credentials, tokens, bodies) stays in freed
// memory.
//
// Each block carries a header in front of it: its size at full width, a
// marker tied to its address, and the links of a list of live blocks. The
// hooks run on every thread that uses libcurl; each thread links its blocks
// into one of 16 shards, whose lock is held for a few pointer writes, so no
// hook waits behind a process-wide lock or allocates bookkeeping of its own.
// The lists (they live until the process ends) are walked only by the test
// queries below.
//
// Reallocation never loses data: the new block receives what both sizes
// hold. A block without the header (handed in by someone else) keeps its
// contents: a reallocation copies what the C library says it holds into a
// block of ours, a free releases it unwiped; both are logged.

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
// default; null restores it), so a test can look at a block just before. It
// is given the whole allocation, which starts libcurlBlockHeaderSize() bytes
// before the block the hooks handed out (header and content both wiped). A
// plain atomic rather than a process-context setting: it is read at every
// libcurl release, also during static destruction.
std::size_t libcurlBlockHeaderSize();
using LibcurlReleaseFunction = void (*)(void*);
void setLibcurlReleaseFunctionForTesting(LibcurlReleaseFunction release);

}  // namespace netutils
}  // namespace draxel
