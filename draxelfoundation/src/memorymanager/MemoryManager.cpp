#include "draxel/MemoryManager.h"
#include "draxel/FastMutex.h"
#include "draxel/Immortal.h"
#include "draxel/ThreadAnnotations.h"

#include <libxml/parser.h>
#include <libxml/xmlmemory.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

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

// Gives a block made here back to the C library, zeroed first over the size
// its header recorded (explicit_bzero is never removed as a dead store).
void releaseOwn(void* block) {
    ns::BlockHeader* header = ns::header_of(block);
    explicit_bzero(header, ns::kHeaderSize + header->size);
    std::free(header);
}

// The installed manager. Every manager ever installed is kept for the whole
// life of the process: libxml2 may still free blocks while static objects are
// being destroyed, those blocks need the zeroing free, not the C library's,
// and the allocation entry points call the current one through a plain
// pointer, without a lock or a reference count.
struct Installed {
    draxel::FastMutex mutex;  // taken by install() and the first get()
    std::vector<std::shared_ptr<MemoryManager>> everInstalled GUARDED_BY(mutex);
    std::shared_ptr<MemoryManager> current GUARDED_BY(mutex);
    std::atomic<MemoryManager*> fast{nullptr};  // current.get(), for the entry points
};

Installed& installed() {
    static draxel::Immortal<Installed> state;
    return *state;
}

// The manager the entry points use: the installed one, else a zeroing one made
// and installed now.
MemoryManager* currentManager() {
    MemoryManager* manager = installed().fast.load(std::memory_order_acquire);
    return manager != nullptr ? manager : MemoryManager::get().get();
}

}  // namespace

std::shared_ptr<MemoryManager> MemoryManager::install(std::shared_ptr<MemoryManager> manager) {
    Installed& state = installed();
    draxel::FastScopedLock lock(state.mutex);
    if (manager) state.everInstalled.push_back(manager);
    state.fast.store(manager.get(), std::memory_order_release);
    state.current.swap(manager);
    return manager;
}

std::shared_ptr<MemoryManager> MemoryManager::get() {
    Installed& state = installed();
    draxel::FastScopedLock lock(state.mutex);
    if (!state.current) {
        state.current = ZeroingMemoryManager::create();
        state.everInstalled.push_back(state.current);
        state.fast.store(state.current.get(), std::memory_order_release);
    }
    return state.current;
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
    if (size > mm::GenericZeroingMemoryManagerNS::kMaxBlockSize) {
        return nullptr;
    }
    return mm::currentManager()->malloc(static_cast<unsigned int>(size));
}

void* draxel_MemoryManager_calloc(std::size_t count, std::size_t size) {
    constexpr std::size_t kMax = mm::GenericZeroingMemoryManagerNS::kMaxBlockSize;
    if (count > kMax || size > kMax || (count != 0 && size > kMax / count)) {
        return nullptr;
    }
    return mm::currentManager()->calloc(static_cast<unsigned int>(count), static_cast<unsigned int>(size));
}

void* draxel_MemoryManager_realloc(void* block, std::size_t size) {
    if (size > mm::GenericZeroingMemoryManagerNS::kMaxBlockSize) {
        return nullptr;
    }
    return mm::currentManager()->realloc(block, static_cast<unsigned int>(size));
}

void draxel_MemoryManager_free(void* block) { mm::currentManager()->free(block); }

char* draxel_MemoryManager_strdup(const char* text) { return mm::currentManager()->strdup(text); }

}  // extern "C"
