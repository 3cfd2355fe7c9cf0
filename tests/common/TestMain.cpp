// Test entry point: every test process gets its own data directory before
// any library code asks for a path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "draxel/MemoryManager.h"

int main(int argc, char** argv) {
    zarviktest::TempDir appDir("zarvik-test");
    zarviktest::setProcessDirectories(appDir.path());
    // As the library does when it is loaded: libxml2 set up once, before any
    // test thread reaches it.
    draxel::memorymanager::initialiseXmlLibrary();
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
