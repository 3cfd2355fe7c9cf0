// The counter of submitted sign-in records as the host reaches it: a data
// symbol of libZarvik.so found through dlopen and dlsym.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(LifeCycleTelemetryExport, TheRecordCounterIsAnExportedDataSymbol) {
    void* library = dlopen(ZARVIK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto* counter =
        static_cast<const std::int32_t*>(dlsym(library, "_ZN13DraxelUnified26LifeCycleTelemetryRecordIdE"));
    ASSERT_NE(counter, nullptr) << dlerror();
    // Nothing was submitted in this process.
    EXPECT_EQ(*counter, 0);
    // Not closed: the library's process-wide objects stay reachable.
}

}  // namespace
