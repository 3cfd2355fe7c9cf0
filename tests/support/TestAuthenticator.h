#pragma once
// A password authenticator for sign-in tests, registered with a unified
// factory the way a service library's Inject entry registers its own (id,
// name, display name, object). Authenticate() reads the stored credentials
// of its id through the system service on the services dispatcher (it
// waits for the test thread to pump) and succeeds when they are the
// expected user name and password; otherwise it answers one event with
// `failureCode` (severity error, service 1000). A failure may also be
// forced for the next calls.
//
// Threads: Authenticate and AuthenticatorCleanup run on the authentication
// handler's background thread; the settings and counters are atomic or
// guarded, so the test thread may read and change them at any time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "draxel/Mutex.h"
#include "draxel/SecureString.h"
#include "draxel/ThreadAnnotations.h"
#include "servicesframework/Authenticator.h"

namespace DraxelUnified {
class UnifiedFactory;
}

namespace zarviktest {

class TestAuthenticator : public DraxelUnified::Authenticator {
public:
    static constexpr std::uint32_t kDefaultFailureCode = 1002;

    TestAuthenticator(std::weak_ptr<DraxelUnified::UnifiedFactory> factory, std::uint32_t id, std::string user,
                      draxel::SecureString password);

    DraxelUnified::ServiceEventVectorPtr Authenticate() override;
    DraxelUnified::ServiceEventVectorPtr AuthenticatorCleanup() override;
    std::vector<DraxelUnified::AuthenticatorKeyInfo> GetAuthenticatorKeys() override { return {}; }

    // Every later Authenticate fails with this code (0: decide by the
    // credentials again).
    void forceFailure(std::uint32_t code) { forcedFailure_ = code; }
    void setFailureCode(std::uint32_t code) { failureCode_ = code; }
    // Also accepts the user's single sign-on credentials (OAuth mode with a
    // token, no password) from then on.
    void acceptSingleSignOn() { acceptSingleSignOn_ = true; }

    int authenticated() const { return authenticated_.load(); }
    int succeeded() const { return succeeded_.load(); }
    int cleanedUp() const { return cleanedUp_.load(); }
    // The user name of the last Authenticate (never the password).
    std::string lastUser() const;

private:
    DraxelUnified::ServiceEventVectorPtr failure(std::uint32_t code) const;

    const std::weak_ptr<DraxelUnified::UnifiedFactory> factory_;
    const std::uint32_t id_;
    const std::string user_;
    const draxel::SecureString password_;
    std::atomic<std::uint32_t> forcedFailure_{0};
    std::atomic<std::uint32_t> failureCode_{kDefaultFailureCode};
    std::atomic<bool> acceptSingleSignOn_{false};
    std::atomic<int> authenticated_{0};
    std::atomic<int> succeeded_{0};
    std::atomic<int> cleanedUp_{0};
    mutable draxel::Mutex mutex_;
    std::string lastUser_ GUARDED_BY(mutex_);
};

// Registers a TestAuthenticator under `id` as a service library does
// ("TESTAUTH<id>" unless `name` is given, display name "Test <id>") and
// returns it. Any thread.
std::shared_ptr<TestAuthenticator> injectTestAuthenticator(
    const std::shared_ptr<DraxelUnified::UnifiedFactory>& factory, std::uint32_t id, const std::string& user,
    const draxel::SecureString& password, const std::string& name = std::string());

}  // namespace zarviktest
