// Test entry point: every test process gets its own data directory before
// any library code asks for a path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport.h"

int main(int argc, char** argv) {
    zarviktest::TempDir appDir("zarvik-test");
    zarviktest::setProcessDirectories(appDir.path());
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
