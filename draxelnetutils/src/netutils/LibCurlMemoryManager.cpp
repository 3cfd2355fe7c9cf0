#include "draxelnetutils/netutils/LibCurlMemoryManager.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>

#include "draxel/Immortal.h"
#include "draxel/Mutex.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace netutils {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils");

// Recorded sizes are kept at full width: a size cut to 32 bits would wipe and
// copy too little.
struct MemoryMap {
    Mutex mutex;
    std::map<const void*, std::size_t> blocks;
};

// Lives until the process ends: libcurl may release blocks during static
// destruction.
MemoryMap& memoryMap() {
    static draxel::Immortal<MemoryMap> map;
    return *map;
}

std::atomic<bool> g_firstAllocation{true};
std::atomic<LibcurlReleaseFunction> g_release{nullptr};

void release(void* block) {
    const LibcurlReleaseFunction fn = g_release.load();
    if (fn != nullptr) {
        fn(block);
    } else {
        std::free(block);
    }
}

void noteFirstAllocation() {
    if (g_firstAllocation.exchange(false)) DLOG_INFO(kLog, "LibCurl Memory Manager is Initialised OK!");
}

// Caller holds the map's mutex.
void recordLocked(MemoryMap& map, void* block, std::size_t size) {
    auto inserted = map.blocks.emplace(block, size);
    if (!inserted.second) {
        DLOG_ERROR(kLog, "MemoryMap already has an entry at pointer:" << block);
        inserted.first->second = size;
    }
}

void record(void* block, std::size_t size) {
    MemoryMap& map = memoryMap();
    ScopedLock lock(map.mutex);
    recordLocked(map, block, size);
}

void logUnknownBlock(const void* block) {
    DLOG_ERROR(kLog, "LibCurl gave us a pointer that wasn't in the Memory Map. Can't zero the memory at:" << block);
}

}  // namespace

void* libcurl_malloc_callback(size_t size) {
    void* block = std::malloc(size);
    if (block != nullptr) {
        record(block, size);
    } else {
        DLOG_ERROR(kLog, "malloc returned NULL for size:" << size);
    }
    noteFirstAllocation();
    return block;
}

void* libcurl_calloc_callback(size_t count, size_t size) {
    void* block = std::calloc(count, size);
    if (block != nullptr) {
        record(block, count * size);
    } else {
        DLOG_ERROR(kLog, "calloc returned NULL for nmemb:" << count << " size:" << size);
    }
    return block;
}

char* libcurl_strdup_callback(const char* text) {
    char* copy = text != nullptr ? strdup(text) : nullptr;
    if (copy != nullptr) {
        record(copy, std::strlen(copy) + 1);
    } else {
        // The text may be a secret: only its length is logged.
        DLOG_ERROR(kLog, "strdup returned NULL for const char*: length " << (text != nullptr ? std::strlen(text) : 0));
    }
    return copy;
}

void libcurl_free_callback(void* block) {
    if (block == nullptr) return;
    MemoryMap& map = memoryMap();
    ScopedLock lock(map.mutex);
    auto found = map.blocks.find(block);
    if (found == map.blocks.end()) {
        logUnknownBlock(block);
        release(block);
        return;
    }
    SecureStringUtils::DraxelZeroMemory(block, found->second);
    map.blocks.erase(found);
    release(block);
}

void* libcurl_realloc_callback(void* block, size_t size) {
    if (block == nullptr) return libcurl_malloc_callback(size);
    MemoryMap& map = memoryMap();
    ScopedLock lock(map.mutex);
    auto found = map.blocks.find(block);
    if (found == map.blocks.end()) {
        // Not ours: its size is unknown, so only the C library can move it
        // without losing what it holds.
        logUnknownBlock(block);
        void* moved = std::realloc(block, size);
        if (moved == nullptr) {
            DLOG_ERROR(kLog, "malloc returned NULL for size:" << size);
            return nullptr;
        }
        recordLocked(map, moved, size);
        return moved;
    }
    const std::size_t oldSize = found->second;
    void* fresh = std::malloc(size);
    if (fresh == nullptr) {
        DLOG_ERROR(kLog, "malloc returned NULL for size:" << size);
        return nullptr;
    }
    map.blocks.erase(found);
    recordLocked(map, fresh, size);
    std::memcpy(fresh, block, oldSize < size ? oldSize : size);
    SecureStringUtils::DraxelZeroMemory(block, oldSize);
    release(block);
    return fresh;
}

std::size_t libcurlRecordedBlockSize(const void* block) {
    MemoryMap& map = memoryMap();
    ScopedLock lock(map.mutex);
    auto found = map.blocks.find(block);
    return found == map.blocks.end() ? 0 : found->second;
}

void setLibcurlReleaseFunctionForTesting(LibcurlReleaseFunction fn) { g_release.store(fn); }

bool libcurlRecordedBlocksContain(const std::string& needle) {
    if (needle.empty()) return false;
    MemoryMap& map = memoryMap();
    ScopedLock lock(map.mutex);
    for (const auto& block : map.blocks) {
        const char* begin = static_cast<const char*>(block.first);
        const char* end = begin + block.second;
        if (std::search(begin, end, needle.begin(), needle.end()) != end) return true;
    }
    return false;
}

std::size_t libcurlRecordedBlockCount() {
    MemoryMap& map = memoryMap();
    ScopedLock lock(map.mutex);
    return map.blocks.size();
}

}  // namespace netutils
}  // namespace draxel
