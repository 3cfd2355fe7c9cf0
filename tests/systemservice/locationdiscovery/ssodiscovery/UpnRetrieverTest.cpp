// UPN retrieval: one retriever per process, and the UPN discovery switch read
// from the real configuration service.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ManualTestSupport.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"
#include "systemservice/system/UpnRetriever.h"

using namespace DraxelUnified;

// Both threads and the later call from the test thread must end up with the same object, and its
// user name is expected to be empty here.
TEST(UpnRetriever, OneRetrieverPerProcessAlsoWhenTwoThreadsAskFirst) {
    std::atomic<int> ready{0};
    std::shared_ptr<UpnRetriever> first;
    std::shared_ptr<UpnRetriever> second;
    const auto ask = [&](std::shared_ptr<UpnRetriever>& into) {
        ready.fetch_add(1);
        // The spin holds each thread until both have counted themselves in, so the two
        // createRetriever calls overlap as closely as possible. The 2 must match the number of
        // threads running ask; with fewer, the loop would not end.
        while (ready.load() < 2) {
        }
        into = UpnRetriever::createRetriever();
    };
    std::thread a(ask, std::ref(first));
    std::thread b(ask, std::ref(second));
    a.join();
    b.join();
    // Two null pointers would compare equal, so the null check has to come before the comparison.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(UpnRetriever::createRetriever(), first);
    EXPECT_EQ(first->getCurrentUserUpn(), "");
}

class UpnConfigurationTest : public manualtest::ConfigServiceFixture {};

TEST_F(UpnConfigurationTest, UseUpnUnlessTheSwitchIsNegative) {
    const struct {
        const wchar_t* value;  // nullptr: unset
        bool useUpn;
    } cases[] = {
        {nullptr, true}, {L"true", true}, {L"maybe", true},     {L"OFF", false},
        {L"No", false},  {L"0", false},   {L"disabled", false},
    };
    auto provider = std::make_shared<ConfigurationServiceProviderImpl>();
    // One object serves the whole table, so the change from "maybe" to "OFF" also shows that
    // useUpn follows a changed key instead of keeping its first answer.
    UpnConfiguration configuration(provider);
    for (const auto& c : cases) {
        if (c.value == nullptr) {
            provider->removeConfigKey(L"upnDiscoveryEnabled");
            pump();
        } else {
            set(L"upnDiscoveryEnabled", c.value);
        }
        EXPECT_EQ(configuration.useUpn(), c.useUpn) << (c.value ? ZarvikCoreUtils::toString(c.value) : "unset");
    }
}
