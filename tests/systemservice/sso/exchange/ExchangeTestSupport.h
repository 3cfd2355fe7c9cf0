#pragma once
// Shared pieces of the exchange tests: one test authority per process, a
// pumped factory, recorders for the answers (with the name of the task
// that delivered them) and the certificate listener of the notify-and-fail
// case.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "TestCertificateAuthority.h"
#include "TestSupport.h"
#include "draxel/Mutex.h"
#include "draxel/SecureString.h"
#include "draxel/ThreadAnnotations.h"
#include "draxelnetutils/cert/InvalidCertListener.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"

namespace ssoexchange {

zarviktest::TempDir& directory();
zarviktest::TestCertificateAuthority& authority();

std::string plain(const draxel::SecureString& secret);
// Standard Base64 of the text (RFC 7617's user-pass).
std::string base64(const std::string& text);

// One delivered answer.
struct Answer {
    std::string body;
    bool authorizationFailed = false;
    std::string task;  // the dispatcher task that delivered it
    bool onDispatcher = false;
};

// Records answers on the dispatcher of the factory.
class Answers {
public:
    explicit Answers(std::shared_ptr<DraxelUnified::UnifiedFactory> factory) : factory_(std::move(factory)) {}
    std::function<void(const draxel::SecureString&)> callback();
    std::function<void(const draxel::SecureString&, bool)> refreshCallback();
    // Pumps the dispatcher until `count` answers are in.
    bool waitFor(std::size_t count);
    std::vector<Answer> all();

private:
    void add(const draxel::SecureString& body, bool failed);
    const std::shared_ptr<DraxelUnified::UnifiedFactory> factory_;
    draxel::Mutex mutex_;
    std::vector<Answer> answers_ GUARDED_BY(mutex_);
};

// Counts what the notification manager tells it.
class CountingCertListener : public draxel::cert::InvalidCertListener {
public:
    void promptUserForAction(const draxel::cert::InvalidCertInfo&) override { ++told; }
    void OnRejectedInvalidCert(std::string, std::string, std::string, std::set<draxel::cert::CertStatus::Status>,
                               std::string, std::vector<std::string>) override {
        ++told;
    }
    std::atomic<int> told{0};
};

// A factory, trust in the test authority and a clean certificate cache.
class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<DraxelUnified::UnifiedFactory> factory;
};

}  // namespace ssoexchange
