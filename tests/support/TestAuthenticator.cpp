/*
 * Checks stored credentials against an expected user and answers with a list of events: empty for
 * success, one event for a failure. Authenticate runs on a background thread, fetches the
 * credentials in a blocking task on the services dispatcher, and then records the user and the
 * outcome. Whoever owns the dispatcher's thread must keep it running meanwhile, or the call waits.
 */
#include "TestAuthenticator.h"

#include "ServiceEventImpl.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/Credentials.h"
#include "systemservice/service/SystemServiceImpl.h"

namespace zarviktest {

using namespace DraxelUnified;

// The factory is held weakly because injectTestAuthenticator hands this object to the same
// factory; strong pointers both ways could keep the two alive for good.
TestAuthenticator::TestAuthenticator(std::weak_ptr<UnifiedFactory> factory, std::uint32_t id, std::string user,
                                     draxel::SecureString password)
    : factory_(std::move(factory)), id_(id), user_(std::move(user)), password_(std::move(password)) {}

ServiceEventVectorPtr TestAuthenticator::Authenticate() {
    ++authenticated_;
    const auto factory = factory_.lock();
    if (!factory) {
        return failure(failureCode_);
    }
    // Read once, so the code tested is the code reported even if the test thread changes it
    // meanwhile. A forced failure leaves lastUser_ as it was.
    if (const std::uint32_t forced = forcedFailure_) {
        return failure(forced);
    }
    std::string user;
    bool match = false;
    // The credentials live on the services dispatcher.
    factory->getServicesDispatcher()->enqueueBlock(
        [&] {
            auto system = std::dynamic_pointer_cast<SystemServiceImpl>(factory->getService<SystemService>());
            auto credentials = system ? system->GetCredentialsForService(id_) : nullptr;
            // Without credentials `user` stays empty and `match` false, so the call fails with
            // failureCode_.
            if (credentials) {
                user = credentials->getUsername();
                const bool signedOn =
                    acceptSingleSignOn_ &&
                    credentials->getAuthorizationMode() == CredentialsAuthorizationModeEnum::OAuth_SSO &&
                    !credentials->getSecureOAuthToken().empty();
                // The user name must agree either way; a single sign-on with a token only replaces
                // the password comparison.
                match = user == user_ && (signedOn || credentials->getSecurePassword() == password_);
            }
        },
        "TestAuthenticator::Authenticate");
    {
        draxel::ScopedLock lock(mutex_);
        // Stored before the outcome is examined, so a test can also see which user was refused.
        lastUser_ = user;
    }
    if (!match) {
        return failure(failureCode_);
    }
    ++succeeded_;
    return std::make_shared<ServiceEventVector>();
}

ServiceEventVectorPtr TestAuthenticator::AuthenticatorCleanup() {
    ++cleanedUp_;
    return std::make_shared<ServiceEventVector>();
}

std::string TestAuthenticator::lastUser() const {
    draxel::ScopedLock lock(mutex_);
    return lastUser_;
}

ServiceEventVectorPtr TestAuthenticator::failure(std::uint32_t code) const {
    auto events = std::make_shared<ServiceEventVector>();
    if (auto factory = factory_.lock()) {
        events->push_back(std::make_shared<ServiceEventImpl>(
            factory, code, 1000, static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(3), true, true));
    }
    return events;
}

std::shared_ptr<TestAuthenticator> injectTestAuthenticator(const std::shared_ptr<UnifiedFactory>& factory,
                                                           std::uint32_t id, const std::string& user,
                                                           const draxel::SecureString& password,
                                                           const std::string& name) {
    auto authenticator = std::make_shared<TestAuthenticator>(factory, id, user, password);
    const std::string number = std::to_string(id);
    // With id 7 and no name this registers "TESTAUTH7", shown as "Test 7". The returned pointer is
    // the registered object, so the test can change its settings and read its counters later.
    factory->setAuthenticator(id, name.empty() ? "TESTAUTH" + number : name, "Test " + number, authenticator);
    return authenticator;
}

}  // namespace zarviktest
