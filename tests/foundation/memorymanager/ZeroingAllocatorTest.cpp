// The zeroing allocator on its own and as libxml2's allocator.

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "TestSupport.h"
#include "draxel/MemoryManager.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace mm = draxel::memorymanager;

namespace {

// The strictest alignment of the fundamental types, which callers expect from any malloc. The
// manager also has to record a size for each block, and that record must not push the returned
// address off this boundary.
constexpr std::size_t kAlign = alignof(std::max_align_t);

bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % kAlign == 0; }

// Reads bytes of a block that was just freed. The address is carried as an
// integer so the compiler does not treat the read as a use of freed memory;
// under ASan the region is unpoisoned for the read (its quarantine keeps the
// block unused meanwhile).
bool freedBytesAreZero(std::uintptr_t address, std::size_t n) {
    // The volatile access makes the compiler perform each read instead of reasoning the loop away.
    auto* p = reinterpret_cast<volatile unsigned char*>(address);
#if defined(__SANITIZE_ADDRESS__)
    __asan_unpoison_memory_region(const_cast<unsigned char*>(p), n);
#endif
    bool zero = true;
    for (std::size_t i = 0; i < n; ++i) {
        zero = zero && p[i] == 0;
    }
#if defined(__SANITIZE_ADDRESS__)
    // Poisoned again after the read, so that later stray accesses to the freed block are still
    // reported.
    __asan_poison_memory_region(const_cast<unsigned char*>(p), n);
#endif
    return zero;
}

// Counts what goes through the zeroing manager and checks every block's alignment.
class CountingManager : public mm::GenericZeroingMemoryManager {
public:
    // The override passes its result through note(), so a request that fails with null is not
    // counted.
    void* malloc(unsigned int size) override { return note(GenericZeroingMemoryManager::malloc(size)); }
    void* calloc(unsigned int count, unsigned int size) override {
        return note(GenericZeroingMemoryManager::calloc(count, size));
    }
    // A successful realloc counts as one allocation even when the block stays in place. A block
    // given up by a move is not counted as a free; the totals in EntryPointsUseTheInstalledManager
    // depend on that.
    void* realloc(void* block, unsigned int size) override {
        return note(GenericZeroingMemoryManager::realloc(block, size));
    }
    char* strdup(const char* text) override {
        return static_cast<char*>(note(GenericZeroingMemoryManager::strdup(text)));
    }
    // The ownership question has to come before the base class frees the block, since afterwards
    // the block can no longer be examined. Null is a valid argument and is left out of the counts.
    void free(void* block) override {
        if (block != nullptr) {
            ++frees;
            foreignFrees += mm::GenericZeroingMemoryManagerNS::is_ours(block) ? 0 : 1;
        }
        GenericZeroingMemoryManager::free(block);
    }

    // An installed manager serves the whole process, so the counters can be raised from whichever
    // thread calls the entry points. The first two only show that traffic passed; misaligned and
    // foreignFrees must stay 0.
    std::atomic<int> allocations{0};
    std::atomic<int> frees{0};
    std::atomic<int> misaligned{0};
    std::atomic<int> foreignFrees{0};

private:
    // Hands the pointer back unchanged, so it can wrap a return value. Null means a refused
    // request and is neither counted nor checked for alignment.
    void* note(void* p) {
        if (p != nullptr) {
            ++allocations;
            misaligned += aligned(p) ? 0 : 1;
        }
        return p;
    }
};

}  // namespace

TEST(ZeroingAllocator, RecordsSizesAndKeepsAlignment) {
    mm::GenericZeroingMemoryManager manager;
    void* block = manager.malloc(10);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(aligned(block));
    EXPECT_EQ(manager.get_allocated_size(block), 10u);

    char* text = manager.strdup("abc");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    // Three characters and the terminating zero: the recorded size is that of the whole copy.
    EXPECT_EQ(manager.get_allocated_size(text), 4u);

    auto* zeroed = static_cast<unsigned char*>(manager.calloc(6, 7));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_TRUE(aligned(zeroed));
    // The recorded size is the product, 6 * 7 = 42, and each of those bytes must read as zero.
    EXPECT_EQ(manager.get_allocated_size(zeroed), 42u);
    for (int i = 0; i < 42; ++i) {
        ASSERT_EQ(zeroed[i], 0);
    }

    // A null block makes realloc behave like malloc.
    void* fresh = manager.realloc(nullptr, 8);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(manager.get_allocated_size(fresh), 8u);

    // Ten digits fill the block exactly and leave no room for a terminator, which is why the
    // checks below use memcmp and not string comparison.
    std::memcpy(block, "0123456789", 10);
    // After a successful realloc only the returned pointer may be used; block must not be touched
    // or freed again.
    void* grown = manager.realloc(block, 1000);
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(aligned(grown));
    EXPECT_EQ(manager.get_allocated_size(grown), 1000u);
    EXPECT_EQ(std::memcmp(grown, "0123456789", 10), 0);
    // Shrinking from 1000 to 4 must lower the recorded size as well and keep the first four bytes.
    void* shrunk = manager.realloc(grown, 4);
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(manager.get_allocated_size(shrunk), 4u);
    EXPECT_EQ(std::memcmp(shrunk, "0123", 4), 0);

    // Freeing null does nothing.
    manager.free(nullptr);
    manager.free(shrunk);
    manager.free(text);
    manager.free(zeroed);
    manager.free(fresh);
}

TEST(ZeroingAllocator, RefusesSizesWhoseHeaderSumOverflows) {
    mm::GenericZeroingMemoryManager manager;
    // 0xFFFFFFFF plus a header of any size wraps in 32 bits. Without the refusal the caller would
    // get a tiny block for a 4 GiB request.
    EXPECT_EQ(manager.malloc(0xFFFFFFFFu), nullptr);
    // The boundary itself: the smallest size above the limit must already be refused.
    EXPECT_EQ(manager.malloc(static_cast<unsigned int>(mm::GenericZeroingMemoryManagerNS::kMaxBlockSize + 1)), nullptr);
    EXPECT_EQ(manager.calloc(0x10000u, 0x10000u), nullptr);  // 2^32 does not fit
    // The product is 8589934590; cut to 32 bits it would be 0xFFFFFFFE, so the check has to look
    // at the full product.
    EXPECT_EQ(manager.calloc(0xFFFFFFFFu, 2u), nullptr);

    void* block = manager.malloc(16);
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "keep these bytes", 16);
    // A failed realloc leaves the old block with the caller, who still has to free it.
    EXPECT_EQ(manager.realloc(block, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(std::memcmp(block, "keep these bytes", 16), 0);  // untouched on failure
    manager.free(block);

    // The C entry points take the C library's size_t and refuse what the
    // 32-bit header cannot record.
    EXPECT_EQ(draxel_MemoryManager_malloc(std::size_t(1) << 32), nullptr);
    // Both factors fit in 32 bits, but 2^31 * 4 = 2^33 does not, so checking the factors one by
    // one would not be enough.
    EXPECT_EQ(draxel_MemoryManager_calloc(std::size_t(1) << 31, 4), nullptr);
    // Here the product wraps even in a 64-bit size_t, where it comes out as 1. The overflow must
    // be noticed before the product is used.
    EXPECT_EQ(draxel_MemoryManager_calloc(SIZE_MAX, SIZE_MAX), nullptr);
    EXPECT_EQ(draxel_MemoryManager_realloc(nullptr, SIZE_MAX), nullptr);
}

TEST(ZeroingAllocator, FreedBlocksAreZeroed) {
    mm::GenericZeroingMemoryManager manager;
    auto* secret = static_cast<char*>(manager.malloc(64));
    ASSERT_NE(secret, nullptr);
    std::memset(secret, 'S', 64);
    // The address is saved as an integer before the free. Nothing may be allocated between the
    // free and the check, or the block could be handed out again with new content.
    const auto address = reinterpret_cast<std::uintptr_t>(secret);
    manager.free(secret);
    EXPECT_TRUE(freedBytesAreZero(address, 64));

    // A block that moves on realloc leaves no copy behind.
    auto* moving = static_cast<char*>(manager.malloc(32));
    ASSERT_NE(moving, nullptr);
    std::memset(moving, 'M', 32);
    const auto oldAddress = reinterpret_cast<std::uintptr_t>(moving);
    void* moved = manager.realloc(moving, 4096);
    ASSERT_NE(moved, nullptr);
    // realloc may grow a block in place. The old address then belongs to the live block and still
    // holds the 'M' bytes, so the check applies only after a move.
    if (reinterpret_cast<std::uintptr_t>(moved) != oldAddress) {
        EXPECT_TRUE(freedBytesAreZero(oldAddress, 32));
    }
    manager.free(moved);
}

TEST(ZeroingAllocator, EntryPointsUseTheInstalledManager) {
    auto counting = std::make_shared<CountingManager>();
    // install() returns the manager it replaces.
    std::shared_ptr<mm::MemoryManager> previous = mm::MemoryManager::install(counting);
    // The zeroing manager is installed when the library (here: the test
    // process) is loaded.
    EXPECT_NE(std::dynamic_pointer_cast<mm::GenericZeroingMemoryManager>(previous), nullptr);
    EXPECT_EQ(mm::MemoryManager::get(), counting);

    void* a = draxel_MemoryManager_malloc(12);
    void* b = draxel_MemoryManager_calloc(3, 4);
    char* c = draxel_MemoryManager_strdup("xyz");
    // From here on d stands for the block of a, so a is not freed below.
    void* d = draxel_MemoryManager_realloc(a, 40);
    EXPECT_EQ(counting->get_allocated_size(b), 12u);
    EXPECT_EQ(counting->get_allocated_size(c), 4u);
    EXPECT_EQ(counting->get_allocated_size(d), 40u);
    draxel_MemoryManager_free(b);
    draxel_MemoryManager_free(c);
    draxel_MemoryManager_free(d);
    draxel_MemoryManager_free(nullptr);
    // Four allocations are the malloc, calloc, strdup and realloc calls; three frees are b, c and
    // d. The null free reaches the manager but is not counted.
    EXPECT_EQ(counting->allocations.load(), 4);
    EXPECT_EQ(counting->frees.load(), 3);

    // Installing null hands back the counting manager and leaves none in place.
    EXPECT_EQ(mm::MemoryManager::install(nullptr), counting);
    // With none installed, get() makes a zeroing manager.
    auto made = mm::MemoryManager::get();
    ASSERT_TRUE(made);
    EXPECT_NE(std::dynamic_pointer_cast<mm::GenericZeroingMemoryManager>(made), nullptr);
    // The manager made on demand is kept, so a second get() returns the same one.
    EXPECT_EQ(mm::MemoryManager::get(), made);
}

TEST(ZeroingAllocator, Libxml2ParsesAndWritesThroughIt) {
    auto counting = std::make_shared<CountingManager>();
    // The counting manager goes in before libxml2 allocates anything, so that the blocks libxml2
    // frees later are ones this manager can recognise.
    mm::MemoryManager::install(counting);
    ASSERT_TRUE(mm::installXmlZeroingAllocator());  // before any other libxml2 call
    EXPECT_TRUE(mm::installXmlZeroingAllocator());  // later calls change nothing

    xmlFreeFunc freeFn = nullptr;
    xmlMallocFunc mallocFn = nullptr;
    xmlReallocFunc reallocFn = nullptr;
    xmlStrdupFunc strdupFn = nullptr;
    // xmlMemGet reports the functions libxml2 currently holds, which proves the switch took place
    // and not merely that the call returned true.
    ASSERT_EQ(xmlMemGet(&freeFn, &mallocFn, &reallocFn, &strdupFn), 0);
    EXPECT_EQ(mallocFn, &draxel_MemoryManager_malloc);
    EXPECT_EQ(freeFn, &draxel_MemoryManager_free);

    for (const char* name : {"xml/config.xml", "xml/messages.xml"}) {
        const std::string path = zarviktest::testDataPath(name);
        xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, 0);
        ASSERT_NE(doc, nullptr) << path;
        xmlChar* text = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc, &text, &size);
        ASSERT_NE(text, nullptr);
        EXPECT_GT(size, 0);
        // Copied by length while the dump is still allocated; the next line releases it through
        // the same installed free function.
        const std::string written(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
        xmlFree(text);
        xmlFreeDoc(doc);

        // What was written parses again to the same text.
        xmlDocPtr again = xmlReadMemory(written.data(), static_cast<int>(written.size()), "again.xml", nullptr, 0);
        ASSERT_NE(again, nullptr);
        xmlChar* text2 = nullptr;
        int size2 = 0;
        xmlDocDumpMemory(again, &text2, &size2);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text2), static_cast<std::size_t>(size2)), written);
        xmlFree(text2);
        xmlFreeDoc(again);
    }
    // 20 is a loose lower bound. It shows that libxml2 really went through this manager; without
    // it, the two zero counts below could mean that nothing was counted at all.
    EXPECT_GT(counting->allocations.load(), 20);
    EXPECT_GT(counting->frees.load(), 20);
    EXPECT_EQ(counting->misaligned.load(), 0);
    // No block from another allocator reached free(), which is what a switch made too late would
    // cause.
    EXPECT_EQ(counting->foreignFrees.load(), 0);
}
