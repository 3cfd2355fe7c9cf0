// The configuration library's start-up and shut-down functions as the
// embedding application reaches them: through dlopen of libZarvik.so.

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(ConfigLibraryLoad, TheStartUpFunctionsAreExportedAndAnswer) {
    void* library = dlopen(ZARVIK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Init = int (*)();
    using Cleanup = void (*)();
    const auto init = reinterpret_cast<Init>(dlsym(library, "KELVO90ConfigGlobalInit"));
    const auto cleanup = reinterpret_cast<Cleanup>(dlsym(library, "KELVO90ConfigGlobalCleanup"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(cleanup, nullptr);
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(init(), 0);
    cleanup();
    // Nothing else of the configuration library is visible.
    EXPECT_EQ(dlsym(library, "_ZN6draxel7kelvo9010GlobalInitEv"), nullptr);
    // Not closed: the library's process-wide objects stay reachable (a
    // closed library's would read as leaks under the leak checker).
}

}  // namespace
