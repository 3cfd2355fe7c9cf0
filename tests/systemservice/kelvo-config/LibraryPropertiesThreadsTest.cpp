// Library properties read and written from several threads at once.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kelvo-config/LibraryProperties.h"

using draxel::kelvo90::LibraryProperties;

// Four threads set, clear and read one shared property at once, to show that a reader gets a whole
// value or an empty one and not a mix of two writes.
TEST(LibraryPropertiesThreads, ReadersAndWritersSeeWholeValues) {
    constexpr auto kProperty = LibraryProperties::CUSTOM_DNS_SERVER_ADDRESS;
    const std::vector<std::string> values = {"127.0.0.1@5353", "::1", ""};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &values] {
            for (int i = 0; i < 2000; ++i) {
                // Writes happen where i + t divides by 3, so a thread keeps to one value: t = 1
                // writes at i = 2, 5, 8, where i % 3 is 2, the empty string.
                if ((i + t) % 3 == 0) {
                    LibraryProperties::setValue(kProperty, values[static_cast<std::size_t>(i) % values.size()]);
                } else if (i % 101 == 0) {
                    LibraryProperties::clear();
                } else {
                    const std::string read = LibraryProperties::getValue(kProperty);
                    EXPECT_TRUE(read == values[0] || read == values[1] || read.empty()) << read;
                    (void)LibraryProperties::getBoolValue(kProperty);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
}
