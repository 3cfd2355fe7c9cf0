#pragma once
// Zeroing allocator for parsing libraries: every block remembers its size in
// a header placed before the caller's bytes, and is overwritten with zeros
// before it goes back to the C library.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace draxel {
namespace memorymanager {

class MemoryManager {
public:
    virtual ~MemoryManager() = default;
    virtual void* malloc(unsigned int size) = 0;
    virtual void* calloc(unsigned int count, unsigned int size) = 0;
    virtual void* realloc(void* block, unsigned int size) = 0;
    virtual void free(void* block) = 0;
    virtual char* strdup(const char* text) = 0;

    // Makes `manager` the installed one; answers the one it replaces.
    static std::shared_ptr<MemoryManager> install(std::shared_ptr<MemoryManager> manager);
    // The installed manager; installs a zeroing one when none is.
    static std::shared_ptr<MemoryManager> get();
};

namespace GenericZeroingMemoryManagerNS {

constexpr std::uint32_t kMarker = 0xA110C8EDu;

// The header in front of each block. Its fields are the recorded size, the
// marker and a reserved word; it is padded so that the caller's bytes keep
// the alignment the C library gives.
struct alignas(alignof(std::max_align_t)) BlockHeader {
    std::uint32_t size;
    std::uint32_t marker;
    std::uint32_t reserved;
};

constexpr std::size_t kHeaderSize = sizeof(BlockHeader);
// Largest caller size: the size plus the header must fit the 32-bit field.
constexpr std::size_t kMaxBlockSize = 0xFFFFFFFFu - kHeaderSize;

BlockHeader* header_of(void* block);
void* data_of(BlockHeader* header);
bool is_ours(void* block);
// Recorded size of a block made here, 0 for any other block.
std::uint32_t malloc_size(void* block);
// Writes the header at `raw` and answers the caller's address behind it.
void* make_header(void* raw, std::uint32_t size);

}  // namespace GenericZeroingMemoryManagerNS

class GenericZeroingMemoryManager : public MemoryManager {
public:
    void* malloc(unsigned int size) override;
    void* calloc(unsigned int count, unsigned int size) override;
    void* realloc(void* block, unsigned int size) override;
    void free(void* block) override;
    char* strdup(const char* text) override;

    std::uint32_t get_allocated_size(void* block) const;
};

class ZeroingMemoryManager {
public:
    static std::shared_ptr<MemoryManager> create();
};

// Routes every libxml2 allocation through the installed manager
// (xmlMemSetup). Must run before any other libxml2 call; later calls do
// nothing. Answers whether the allocator is in place.
bool installXmlZeroingAllocator();

// Sets libxml2 up for the whole process, once: the zeroing allocator first
// (libxml2 must allocate through one allocator for its whole life), then
// libxml2's own global set-up, which is not thread-safe when left to happen
// lazily on whichever thread parses first. Runs at library load; later calls
// return at once.
void initialiseXmlLibrary();

}  // namespace memorymanager
}  // namespace draxel

extern "C" {
void* draxel_MemoryManager_malloc(std::size_t size);
void* draxel_MemoryManager_calloc(std::size_t count, std::size_t size);
void* draxel_MemoryManager_realloc(void* block, std::size_t size);
void draxel_MemoryManager_free(void* block);
char* draxel_MemoryManager_strdup(const char* text);
}
