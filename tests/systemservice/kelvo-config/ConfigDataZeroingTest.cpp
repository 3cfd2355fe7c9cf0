// What a ConfigData leaves in freed memory. Its own executable: it replaces
// the global operator new and delete to look at each block before it is
// freed.

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "kelvo-config/ConfigData.h"

namespace {

constexpr char kSecret[] = "value-held-in-a-configuration-file-0123456789";

std::atomic<bool> watching{false};
std::atomic<bool> secretFreed{false};

void inspect(void* block) {
    if (block == nullptr || !watching.load()) return;
    const std::size_t size = malloc_usable_size(block);
    const std::size_t length = sizeof(kSecret) - 1;
    const char* bytes = static_cast<const char*>(block);
    for (std::size_t at = 0; at + length <= size; ++at) {
        if (std::memcmp(bytes + at, kSecret, length) == 0) secretFreed = true;
    }
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    inspect(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    inspect(block);
    std::free(block);
}

TEST(ConfigDataZeroing, ValuesAreZeroedBeforeTheStoreGoes) {
    // The check itself sees a plain map's value in freed memory.
    auto* plain = new std::map<std::string, std::string>{{"key", kSecret}};
    watching = true;
    delete plain;
    watching = false;
    ASSERT_TRUE(secretFreed.load());

    secretFreed = false;
    auto* data = new draxel::kelvo90::ConfigData();
    data->setValue("key", kSecret);
    data->setValue("other", kSecret);
    watching = true;
    data->setValue("key", "replaced");  // the replaced value goes too
    delete data;
    watching = false;
    EXPECT_FALSE(secretFreed.load());
}
