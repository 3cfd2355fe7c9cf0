#include "draxelnetutils/netutils/LibCurlMemoryManager.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "draxel/FastMutex.h"
#include "draxel/Immortal.h"
#include "draxel/SecureString.h"
#include "draxel/ThreadAnnotations.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace netutils {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils");

// The header in front of each block the hooks hand out: the caller's size at
// full width (a size cut to 32 bits would wipe and copy too little), a marker
// tied to the header's address (so a block someone else made is told apart),
// and the links of the list of live blocks of one shard. Its size keeps the
// caller's bytes at malloc's alignment.
struct alignas(16) BlockHeader {
    BlockHeader* prev;
    BlockHeader* next;
    std::size_t size;
    std::uint64_t marker;
    std::uint32_t shard;
};
constexpr std::size_t kHeaderSize = sizeof(BlockHeader);
static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "the size is read as one 64-bit word");
static_assert(kHeaderSize % alignof(std::max_align_t) == 0, "header keeps malloc alignment");
constexpr std::uint64_t kMarkerBase = 0x6C6962637572C0DEull;

std::uint64_t markerFor(const BlockHeader* header) {
    return kMarkerBase ^ static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(header));
}

// Live blocks, in shards: a thread links its blocks into the shard it was
// given, and a free unlinks from the shard the header names. Each shard's
// lock is taken for a few pointer writes, by few threads, so the hooks do
// not line up behind one lock; the lists are walked only by the test
// queries below.
constexpr std::uint32_t kShards = 16;
struct Shard {
    FastMutex mutex;
    BlockHeader* head GUARDED_BY(mutex) = nullptr;
    std::size_t count GUARDED_BY(mutex) = 0;
};
struct alignas(64) PaddedShard {
    Shard shard;
};
struct Shards {
    PaddedShard items[kShards];
};

// Lives until the process ends: libcurl may release blocks during static
// destruction.
PaddedShard* shards() {
    static draxel::Immortal<Shards> all;
    return all->items;
}

std::uint32_t myShard() {
    static std::atomic<std::uint32_t> next{0};
    thread_local const std::uint32_t mine = next.fetch_add(1, std::memory_order_relaxed) % kShards;
    return mine;
}

std::atomic<bool> g_firstAllocation{true};
// Read at every libcurl release, also during static destruction when the
// process context may be gone: one atomic, not a context setting.
std::atomic<LibcurlReleaseFunction> g_release{nullptr};

void release(void* block) {
    const LibcurlReleaseFunction fn = g_release.load(std::memory_order_acquire);
    if (fn != nullptr) {
        fn(block);
    } else {
        std::free(block);
    }
}

void noteFirstAllocation() {
    if (g_firstAllocation.exchange(false)) DLOG_INFO(kLog, "LibCurl Memory Manager is Initialised OK!");
}

BlockHeader* headerOf(const void* block) {
    return reinterpret_cast<BlockHeader*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(block)) -
                                          kHeaderSize);
}

// Reads a word in front of a block that may not be ours (malloc's own
// bookkeeping, or a sanitizer's red zone: readable memory, but not this
// block's), or, from the test queries, of a block already released. Byte by
// byte through a volatile pointer, so no library call (which a sanitizer
// intercepts) is made, and kept out of the checkers.
__attribute__((noinline, no_sanitize("address", "thread"))) std::uint64_t readWord(const void* at) {
    const volatile unsigned char* bytes = static_cast<const volatile unsigned char*>(at);
    unsigned char copy[sizeof(std::uint64_t)];
    for (std::size_t i = 0; i < sizeof(copy); ++i) copy[i] = bytes[i];
    std::uint64_t word = 0;
    std::memcpy(&word, copy, sizeof(word));  // a copy of our own stack bytes
    return word;
}

// Whether `block` came from these hooks.
bool isOurs(const void* block) {
    const BlockHeader* header = headerOf(block);
    return readWord(&header->marker) == markerFor(header);
}

std::size_t recordedSize(const void* block) {
    if (block == nullptr || !isOurs(block)) return 0;
    return static_cast<std::size_t>(readWord(&headerOf(block)->size));
}

// Links a fresh block of `size` caller bytes and answers the caller's part.
void* adopt(void* raw, std::size_t size) {
    auto* header = static_cast<BlockHeader*>(raw);
    header->size = size;
    header->marker = markerFor(header);
    header->shard = myShard();
    header->prev = nullptr;
    Shard& shard = shards()[header->shard].shard;
    {
        FastScopedLock lock(shard.mutex);
        header->next = shard.head;
        if (shard.head != nullptr) shard.head->prev = header;
        shard.head = header;
        ++shard.count;
    }
    return reinterpret_cast<unsigned char*>(header) + kHeaderSize;
}

// Unlinks our block, wipes header and content, and releases it.
void releaseOurs(void* block) {
    BlockHeader* header = headerOf(block);
    Shard& shard = shards()[header->shard % kShards].shard;
    {
        FastScopedLock lock(shard.mutex);
        if (header->prev != nullptr) {
            header->prev->next = header->next;
        } else {
            shard.head = header->next;
        }
        if (header->next != nullptr) header->next->prev = header->prev;
        --shard.count;
    }
    const std::size_t size = header->size;
    SecureStringUtils::DraxelZeroMemory(header, kHeaderSize + size);
    release(header);
}

void* allocate(std::size_t size, bool zeroed) {
    if (size > SIZE_MAX - kHeaderSize) return nullptr;
    void* raw = zeroed ? std::calloc(1, size + kHeaderSize) : std::malloc(size + kHeaderSize);
    return raw != nullptr ? adopt(raw, size) : nullptr;
}

void logUnknownBlock(const void* block) {
    DLOG_ERROR(kLog, "LibCurl gave us a pointer that wasn't in the Memory Map. Can't zero the memory at:" << block);
}

}  // namespace

void* libcurl_malloc_callback(size_t size) {
    void* block = allocate(size, false);
    if (block == nullptr) DLOG_ERROR(kLog, "malloc returned NULL for size:" << size);
    noteFirstAllocation();
    return block;
}

void* libcurl_calloc_callback(size_t count, size_t size) {
    void* block = nullptr;
    if (size == 0 || count <= SIZE_MAX / size) block = allocate(count * size, true);
    if (block == nullptr) DLOG_ERROR(kLog, "calloc returned NULL for nmemb:" << count << " size:" << size);
    return block;
}

char* libcurl_strdup_callback(const char* text) {
    const std::size_t length = text != nullptr ? std::strlen(text) : 0;
    char* copy = text != nullptr ? static_cast<char*>(allocate(length + 1, false)) : nullptr;
    if (copy != nullptr) {
        std::memcpy(copy, text, length + 1);
    } else {
        // The text may be a secret: only its length is logged.
        DLOG_ERROR(kLog, "strdup returned NULL for const char*: length " << length);
    }
    return copy;
}

void libcurl_free_callback(void* block) {
    if (block == nullptr) return;
    if (!isOurs(block)) {
        logUnknownBlock(block);
        release(block);
        return;
    }
    releaseOurs(block);
}

void* libcurl_realloc_callback(void* block, size_t size) {
    if (block == nullptr) return libcurl_malloc_callback(size);
    // Always a fresh block and a copy, so the old bytes are wiped whether the
    // block shrinks, grows or moves.
    void* fresh = allocate(size, false);
    if (fresh == nullptr) {
        DLOG_ERROR(kLog, "malloc returned NULL for size:" << size);
        return nullptr;  // the old block stays valid, as with realloc
    }
    if (!isOurs(block)) {
        // Not ours: its size is what the C library reports; its contents are
        // kept, and it cannot be wiped.
        logUnknownBlock(block);
        std::memcpy(fresh, block, std::min<std::size_t>(size, malloc_usable_size(block)));
        std::free(block);
        return fresh;
    }
    const std::size_t oldSize = headerOf(block)->size;
    std::memcpy(fresh, block, std::min(oldSize, size));
    releaseOurs(block);
    return fresh;
}

std::size_t libcurlRecordedBlockSize(const void* block) { return recordedSize(block); }

void setLibcurlReleaseFunctionForTesting(LibcurlReleaseFunction fn) { g_release.store(fn, std::memory_order_release); }

std::size_t libcurlBlockHeaderSize() { return kHeaderSize; }

bool libcurlRecordedBlocksContain(const std::string& needle) {
    if (needle.empty()) return false;
    for (std::uint32_t i = 0; i < kShards; ++i) {
        Shard& shard = shards()[i].shard;
        FastScopedLock lock(shard.mutex);
        for (const BlockHeader* header = shard.head; header != nullptr; header = header->next) {
            const char* begin = reinterpret_cast<const char*>(header) + kHeaderSize;
            const char* end = begin + header->size;
            if (std::search(begin, end, needle.begin(), needle.end()) != end) return true;
        }
    }
    return false;
}

std::size_t libcurlRecordedBlockCount() {
    std::size_t count = 0;
    for (std::uint32_t i = 0; i < kShards; ++i) {
        Shard& shard = shards()[i].shard;
        FastScopedLock lock(shard.mutex);
        count += shard.count;
    }
    return count;
}

}  // namespace netutils
}  // namespace draxel
