#pragma once
// What the guest-call transport tests share: one test authority per process
// (made once, it takes a while), the real certificate verifier trusting it,
// the network layer started, and a waitable record of completions.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestCertificateAuthority.h"
#include "TestSupport.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"
#include "draxelnetutils/netutils/GlobalInit.h"

namespace guestcalltest {

inline zarviktest::TempDir& loopbackDirectory() {
    static auto* dir = new zarviktest::TempDir("guestcall");  // lives as long as the process
    return *dir;
}

inline zarviktest::TestCertificateAuthority& loopbackAuthority() {
    static auto* ca = new zarviktest::TestCertificateAuthority(loopbackDirectory().path() + "/ca");
    return *ca;
}

class LoopbackFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(draxel::netutils::GlobalInit(), 0);
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile(loopbackAuthority().rootCertificate());
        draxel::cert::CertificateValidityCache::clear();
    }
    void TearDown() override {
        draxel::cert::CertificateValidityCache::clear();
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile("");
    }
};

// One completion of a REST request.
struct Completion {
    std::uint32_t id = 0;
    std::uint32_t code = 0;
    std::string text;
    bool failed = false;
    bool onCallingThread = false;
};

// Collects completions from any thread; the test waits for them.
class Completions {
public:
    explicit Completions(std::thread::id testThread = std::this_thread::get_id()) : testThread_(testThread) {}

    // A callback for the helper that records into this collector.
    std::function<void(std::uint32_t, std::uint32_t, const std::string&, bool)> callback() {
        return [this](std::uint32_t id, std::uint32_t code, const std::string& text, bool failed) {
            Completion c{id, code, text, failed, std::this_thread::get_id() == testThread_};
            std::lock_guard<std::mutex> lock(mutex_);
            all_.push_back(c);
            changed_.notify_all();
        };
    }
    bool waitFor(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(40)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return all_.size() >= count; });
    }
    std::vector<Completion> all() {
        std::lock_guard<std::mutex> lock(mutex_);
        return all_;
    }

private:
    std::thread::id testThread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Completion> all_;
};

}  // namespace guestcalltest
