#include "draxel/MemoryManager.h"
#include "draxel/Immortal.h"

#include <libxml/parser.h>
#include <libxml/xmlmemory.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace draxel {
namespace memorymanager {

namespace GenericZeroingMemoryManagerNS {

static_assert(kHeaderSize % alignof(std::max_align_t) == 0, "header keeps malloc alignment");
static_assert(offsetof(BlockHeader, marker) == 4, "marker follows the size word");

BlockHeader* header_of(void* block) {
    return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - kHeaderSize);
}

void* data_of(BlockHeader* header) { return reinterpret_cast<unsigned char*>(header) + kHeaderSize; }

bool is_ours(void* block) {
    if (block == nullptr) {
        return false;
    }
    std::uint32_t marker = 0;
    std::memcpy(&marker, &header_of(block)->marker, sizeof(marker));
    return marker == kMarker;
}

std::uint32_t malloc_size(void* block) { return is_ours(block) ? header_of(block)->size : 0u; }

void* make_header(void* raw, std::uint32_t size) {
    BlockHeader* header = static_cast<BlockHeader*>(raw);
    header->size = size;
    header->marker = kMarker;
    header->reserved = 0;
    return data_of(header);
}

}  // namespace GenericZeroingMemoryManagerNS

namespace {

namespace ns = GenericZeroingMemoryManagerNS;

// A store loop the optimiser must keep: the bytes are about to be freed, so
// an ordinary memset would be removed as a dead store.
void zeroBytes(void* p, std::size_t n) {
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = 0;
    }
}

// Gives a block made here back to the C library, zeroed first.
void releaseOwn(void* block) {
    ns::BlockHeader* header = ns::header_of(block);
    zeroBytes(block, header->size);
    zeroBytes(header, ns::kHeaderSize);
    std::free(header);
}

// The installed manager. It is kept for the whole life of the process:
// libxml2 may still free blocks while static objects are being destroyed, and
// those blocks need the zeroing free, not the C library's.
std::shared_ptr<MemoryManager>& installedSlot() {
    static draxel::Immortal<std::shared_ptr<MemoryManager>> slot;
    return *slot;
}

}  // namespace

std::shared_ptr<MemoryManager> MemoryManager::install(std::shared_ptr<MemoryManager> manager) {
    return std::atomic_exchange(&installedSlot(), std::move(manager));
}

std::shared_ptr<MemoryManager> MemoryManager::get() {
    std::shared_ptr<MemoryManager> current = std::atomic_load(&installedSlot());
    if (current) {
        return current;
    }
    std::shared_ptr<MemoryManager> created = ZeroingMemoryManager::create();
    std::shared_ptr<MemoryManager> expected;
    if (std::atomic_compare_exchange_strong(&installedSlot(), &expected, created)) {
        return created;
    }
    return expected;  // another thread installed one first
}

std::shared_ptr<MemoryManager> ZeroingMemoryManager::create() {
    return std::make_shared<GenericZeroingMemoryManager>();
}

void* GenericZeroingMemoryManager::malloc(unsigned int size) {
    if (size > ns::kMaxBlockSize) {
        return nullptr;
    }
    void* raw = std::malloc(static_cast<std::size_t>(size) + ns::kHeaderSize);
    if (raw == nullptr) {
        return nullptr;
    }
    return ns::make_header(raw, size);
}

void* GenericZeroingMemoryManager::calloc(unsigned int count, unsigned int size) {
    const std::uint64_t total = static_cast<std::uint64_t>(count) * size;
    if (total > ns::kMaxBlockSize) {
        return nullptr;
    }
    void* raw = std::calloc(1, static_cast<std::size_t>(total) + ns::kHeaderSize);
    if (raw == nullptr) {
        return nullptr;
    }
    return ns::make_header(raw, static_cast<std::uint32_t>(total));
}

void* GenericZeroingMemoryManager::realloc(void* block, unsigned int size) {
    if (block == nullptr) {
        return GenericZeroingMemoryManager::malloc(size);
    }
    if (!ns::is_ours(block)) {
        // Not made here: only the C library knows its size.
        return size > ns::kMaxBlockSize ? nullptr : std::realloc(block, size);
    }
    if (size > ns::kMaxBlockSize) {
        return nullptr;
    }
    // A fresh block and a copy, so the old bytes are zeroed whether the block
    // shrinks, grows in place or moves.
    void* fresh = GenericZeroingMemoryManager::malloc(size);
    if (fresh == nullptr) {
        return nullptr;  // the old block stays valid, as with realloc
    }
    const std::uint32_t oldSize = ns::header_of(block)->size;
    std::memcpy(fresh, block, oldSize < size ? oldSize : size);
    releaseOwn(block);
    return fresh;
}

void GenericZeroingMemoryManager::free(void* block) {
    if (block == nullptr) {
        return;
    }
    if (ns::is_ours(block)) {
        releaseOwn(block);
    } else {
        std::free(block);
    }
}

char* GenericZeroingMemoryManager::strdup(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    const std::size_t length = std::strlen(text);
    if (length >= ns::kMaxBlockSize) {
        return nullptr;
    }
    char* copy = static_cast<char*>(GenericZeroingMemoryManager::malloc(static_cast<unsigned int>(length + 1)));
    if (copy != nullptr) {
        std::memcpy(copy, text, length + 1);
    }
    return copy;
}

std::uint32_t GenericZeroingMemoryManager::get_allocated_size(void* block) const { return ns::malloc_size(block); }

bool installXmlZeroingAllocator() {
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] {
        MemoryManager::get();
        installed = xmlMemSetup(draxel_MemoryManager_free, draxel_MemoryManager_malloc, draxel_MemoryManager_realloc,
                                draxel_MemoryManager_strdup) == 0;
    });
    return installed;
}

void initialiseXmlLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        installXmlZeroingAllocator();
        xmlInitParser();
    });
}

namespace {

// At load, before any other code of the library can reach libxml2.
const struct XmlLibraryAtLoad {
    XmlLibraryAtLoad() { initialiseXmlLibrary(); }
} xmlLibraryAtLoad;

}  // namespace

}  // namespace memorymanager
}  // namespace draxel

namespace mm = draxel::memorymanager;

extern "C" {

void* draxel_MemoryManager_malloc(std::size_t size) {
    std::shared_ptr<mm::MemoryManager> manager = mm::MemoryManager::get();
    if (!manager) {
        return std::malloc(size);
    }
    if (size > mm::GenericZeroingMemoryManagerNS::kMaxBlockSize) {
        return nullptr;
    }
    return manager->malloc(static_cast<unsigned int>(size));
}

void* draxel_MemoryManager_calloc(std::size_t count, std::size_t size) {
    std::shared_ptr<mm::MemoryManager> manager = mm::MemoryManager::get();
    if (!manager) {
        return std::calloc(count, size);
    }
    constexpr std::size_t kMax = mm::GenericZeroingMemoryManagerNS::kMaxBlockSize;
    if (count > kMax || size > kMax || (count != 0 && size > kMax / count)) {
        return nullptr;
    }
    return manager->calloc(static_cast<unsigned int>(count), static_cast<unsigned int>(size));
}

void* draxel_MemoryManager_realloc(void* block, std::size_t size) {
    std::shared_ptr<mm::MemoryManager> manager = mm::MemoryManager::get();
    if (!manager) {
        return std::realloc(block, size);
    }
    if (size > mm::GenericZeroingMemoryManagerNS::kMaxBlockSize) {
        return nullptr;
    }
    return manager->realloc(block, static_cast<unsigned int>(size));
}

void draxel_MemoryManager_free(void* block) {
    std::shared_ptr<mm::MemoryManager> manager = mm::MemoryManager::get();
    if (!manager) {
        std::free(block);
        return;
    }
    manager->free(block);
}

char* draxel_MemoryManager_strdup(const char* text) {
    std::shared_ptr<mm::MemoryManager> manager = mm::MemoryManager::get();
    if (!manager) {
        return ::strdup(text);
    }
    return manager->strdup(text);
}

}  // extern "C"
