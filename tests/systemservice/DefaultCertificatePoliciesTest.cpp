// The system service's start-up stores the default certificate policies and
// registers its invalid-certificate handler: an HTTPS request to a server
// whose authority the platform verifier does not trust then prompts through
// the handler's callbacks on the dispatcher, and an acceptance for the
// session lets the next request through. In FIPS mode the stored policy
// only notifies and fails.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpClientTestKit.h"
#include "HttpsTestServer.h"
#include "TestCertificateAuthority.h"
#include "TestSupport.h"
#include "draxel/ThreadPool.h"
#include "draxelnetutils/cert/CertVerifier.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/InvalidCertManagementPolicy.h"
#include "draxelnetutils/cert/InvalidCertNotificationManager.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "draxelnetutils/http/BasicHttpClient.h"
#include "draxelnetutils/netutils/GlobalInit.h"
#include "draxelnetutils/netutils/HttpCertAdapter.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/InvalidCertificateHandler.h"
#include "systemservice/records/InvalidCertificateCallback.h"
#include "systemservice/service/SystemServiceImpl.h"

using namespace DraxelUnified;
using draxel::cert::UserInteractingInvalidCertManagementPolicy;
using draxel::common::DefaultPoliciesStore;
using draxel::common::Policy;
using draxel::http::HttpClientResult;

namespace {

// Runs the certificate policies end to end with real GET requests against a local HTTPS server.
// The fixture makes a test authority's root the platform verifier's trust file, and each test then
// starts the system service on a fresh factory. A request runs on a second thread while the test
// thread pumps the factory's dispatcher, so a prompt posted there can be answered while the
// request is still waiting. The trust file, validity cache, notification manager and policy store
// are process-wide, so teardown undoes what could leak into the next test. startService has to
// precede get, which dereferences the factory.
zarviktest::TempDir& directory() {
    static auto* dir = new zarviktest::TempDir("defaultcertpolicies");
    return *dir;
}

// Built once per process and kept until exit, so every test shares one root and one set of leaf
// files. The call to directory() creates the parent directory first.
zarviktest::TestCertificateAuthority& authority() {
    static auto* ca = new zarviktest::TestCertificateAuthority(directory().path() + "/ca");
    return *ca;
}

// Accepts every prompt for the session and counts them (dispatcher thread).
class AcceptingCallback : public InvalidCertificateCallback {
public:
    void OnInvalidCert(std::string, std::string, std::string, std::string,
                       std::shared_ptr<std::vector<InvalidCertReasonEnum::InvalidCertReason>>, std::string,
                       std::shared_ptr<std::vector<std::string>>, bool decisionRequired, bool,
                       std::shared_ptr<InvalidCertificateCallbackResponse> response) override {
        ++prompts;
        // The count rises before this check, so a call that merely notifies is counted too, while
        // the response is used just when a decision is asked for.
        if (decisionRequired) {
            response->AcceptInvalidCert(
                std::make_shared<std::vector<AcceptInvalidCertOptionEnum::AcceptInvalidCertOption>>(
                    1, AcceptInvalidCertOptionEnum::ACCEPT_FOR_SESSION));
        }
    }
    std::atomic<int> prompts{0};
};

class DefaultCertificatePolicies : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(draxel::netutils::GlobalInit(), 0);
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile(authority().rootCertificate());
        // A validity result left by an earlier test could otherwise answer for the certificate and
        // no prompt would come.
        draxel::cert::CertificateValidityCache::clear();
    }
    void TearDown() override {
        draxel::cert::InvalidCertNotificationManager::getInstance()->clearForTesting();
        draxel::cert::CertificateValidityCache::clear();
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile("");
        // The service was built on the factory, so it is released before the factory is reset.
        // Both pointers are empty if setup failed or startService was not called, which reset()
        // tolerates and the guard below covers.
        system.reset();
        if (factory) factory->Reset();
    }
    // Kept out of SetUp so that a test can change process settings, such as the FIPS default,
    // before the service picks its policies. Init runs before the service is constructed on the
    // factory.
    void startService() {
        factory = std::make_shared<UnifiedFactory>();
        factory->Init();
        system = std::make_shared<SystemServiceImpl>(factory);
    }
    // A GET on its own thread while the test thread pumps the dispatcher.
    HttpClientResult::Result get(const std::string& url) {
        auto verifier = draxel::cert::CertVerifierFactory::createCertVerifier();
        auto pool = std::make_shared<draxel::ThreadPool>(0, 4, "AsyncHttpReq", 60);
        auto client = draxel::http::BasicHttpClientImpl::buildBasicHttpClientImpl(
            std::make_shared<httptest::PassThroughTransformer>(),
            std::make_shared<draxel::netutils::adapters::HttpCertAdapter>(verifier), pool,
            std::make_shared<httptest::RecordingReporter>());
        // -1 marks a request that has not finished. A result code equal to -1 would look
        // unfinished and keep the wait below going until its timeout.
        std::atomic<int> result{-1};
        std::thread requester([&] {
            auto request = std::make_shared<draxel::http::Request>(url);
            request->getOptions()->connectionTimeout = 20000;
            request->getOptions()->transferTimeout = 60000;
            draxel::http::Response response;
            result = static_cast<int>(client->execute(request, response));
        });
        // Each poll first runs the queued dispatcher work on this thread, then looks at the
        // result; without the pump the prompt would stay queued and the request would wait for an
        // answer. EXPECT is used because a fatal assertion cannot return from a function with a
        // value, and because a timeout must still reach the join.
        EXPECT_TRUE(zarviktest::waitFor(
            [&] {
                factory->getServicesDispatcher()->pumpAll();
                return result.load() != -1;
            },
            std::chrono::seconds(60)));
        // The thread refers to locals of this function by reference, and destroying a joinable
        // std::thread ends the process, so the join comes before every return.
        requester.join();
        return static_cast<HttpClientResult::Result>(result.load());
    }

    std::shared_ptr<UnifiedFactory> factory;
    std::shared_ptr<SystemServiceImpl> system;
};

TEST_F(DefaultCertificatePolicies, AnUntrustedServerPromptsThroughTheServiceAndAnAcceptanceLetsTheNextRequestIn) {
    startService();
    auto callback = std::make_shared<AcceptingCallback>();
    system->getInvalidCertificateHandler()->RegisterInvalidCertificateCallback(callback);
    const auto& untrusted = authority().untrustedLeaf();
    zarviktest::HttpsTestServer server(
        directory().path(), zarviktest::HttpsServerOptions::withCertificate(untrusted.certificate, untrusted.key));
    EXPECT_EQ(get(server.url("/first", "localhost")), HttpClientResult::SUCCESS);
    EXPECT_EQ(callback->prompts.load(), 1);
    // get builds a new verifier, pool and client each time, so the acceptance must live outside
    // them. The first request takes the count from 0 to 1; the second succeeds with the count
    // still 1.
    EXPECT_EQ(get(server.url("/second", "localhost")), HttpClientResult::SUCCESS);
    EXPECT_EQ(callback->prompts.load(), 1);
    EXPECT_EQ(server.received().size(), 2u);
}

TEST_F(DefaultCertificatePolicies, InFipsModeTheStoredPolicyNotifiesAndFails) {
    // The switch acts on OpenSSL's default library context, for the whole process. It is on just
    // while the service starts and is turned off before the checks, so the policy read below is
    // the one chosen at start-up.
    ASSERT_EQ(EVP_default_properties_enable_fips(nullptr, 1), 1);
    startService();
    ASSERT_EQ(EVP_default_properties_enable_fips(nullptr, 0), 1);
    const auto stored = DefaultPoliciesStore::getPolicy(Policy::PolicyNature::INVALID_CERT_MANAGEMENT);
    ASSERT_TRUE(stored);
    const auto notifying = UserInteractingInvalidCertManagementPolicy::
                               NotifyingFailingAvoidableUserInteractingInvalidCertManagementPolicyBuilder()
                                   .build();
    const auto prompting = UserInteractingInvalidCertManagementPolicy::
                               PromptingAvoidableUserInteractingInvalidCertManagementPolicyBuilder()
                                   .build();
    // Comparing with both builders shows that equals tells the two policies apart, so the first
    // match is not empty.
    EXPECT_TRUE(stored->equals(*notifying));
    EXPECT_FALSE(stored->equals(*prompting));
    EXPECT_TRUE(DefaultPoliciesStore::getPolicy(Policy::PolicyNature::IGNORE_INVALID_CERT_CONDITION));
    EXPECT_TRUE(DefaultPoliciesStore::getPolicy(Policy::PolicyNature::PERSIST_INVALID_CERT_DECISION));
}

}  // namespace
