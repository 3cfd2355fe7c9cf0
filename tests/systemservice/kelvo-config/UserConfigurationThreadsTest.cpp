// One user configuration filled and read from several threads at once: no
// server and no entry is lost, and readers see whole entries.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "draxel/SecureString.h"
#include "kelvo-config/KelvoUserConfiguration.h"

using namespace draxel::kelvo90;

TEST(KelvoUserConfigurationThreads, WritersLoseNothingAndReadersSeeWholeEntries) {
    KelvoUserConfiguration configuration("12.5");
    // Set before the threads start, so that each entry they add has its short host completed:
    // "s2-17" is stored as "s2-17.corp.test".
    configuration.setKelvoDomain("corp.test");
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    // All threads share just two types, so entries are constantly replaced while other threads
    // read them.
    const ConfigurationType::Type types[] = {ConfigurationType::DEVICE_XML, ConfigurationType::SERVICE_PROFILE_XML};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&configuration, &types, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Unique for each thread and round, so a lost server lowers the final count.
                const std::string name = "s" + std::to_string(t) + "-" + std::to_string(i);
                configuration.addServerList(ServerType::TFTP_SERVERS, {name, "shared"});
                XmlConfiguration entry;
                entry.xml = draxel::SecureString(name);
                entry.urls = {"http://" + name + ":6970/" + name + ".xml"};
                configuration.addXmlConfiguration(types[i % 2], entry);
                XmlConfiguration read;
                // Each round reads the type it did not write. Early on no thread may have added
                // that one yet, so a miss is allowed.
                if (configuration.getConfiguration(types[(i + 1) % 2], read)) {
                    // A failed assertion leaves only this thread's lambda; it protects the [0]
                    // accesses below.
                    ASSERT_EQ(read.urls.size(), 1U);
                    ASSERT_EQ(read.hosts.size(), 1U);
                    // The host was derived from the URL of the same entry. A read mixing two
                    // writers, say host "s1-3.corp.test" with the URL of "s2-8", would fail here.
                    EXPECT_EQ(read.urls[0].find("http://" + read.hosts[0] + ":6970/"), 0U) << read.urls[0];
                }
                if (i % 50 == 0) (void)configuration.toString();
            }
        });
    }
    for (auto& thread : threads) thread.join();

    std::vector<std::string> servers;
    ASSERT_TRUE(configuration.getServerList(ServerType::TFTP_SERVERS, servers));
    // 4 threads times 300 rounds give 1200 names, and "shared" adds one more although it was
    // offered 1200 times: 1201.
    EXPECT_EQ(servers.size(), static_cast<std::size_t>(kThreads * kRounds + 1));
    EXPECT_EQ(std::count(servers.begin(), servers.end(), "shared"), 1);
    KelvoXmlFileSet set;
    EXPECT_TRUE(configuration.convertToKelvoXmlFileSet(set));
    EXPECT_TRUE(set.contains(FileType::DEVICE_CONFIGURATION));
    EXPECT_TRUE(set.contains(FileType::SERVICE_PROFILE));
}
