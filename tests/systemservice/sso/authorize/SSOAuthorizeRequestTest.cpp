// The authorize request over a real discovery source and store; callbacks
// through the real system service's services dispatcher.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ServiceEventImpl.h"
#include "SsoAuthorizeSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "sso/EdgeAuthorizeUrlTransform.h"
#include "sso/SSOAuthorizeRequest.h"
#include "sso/SSODiscoverySource.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"
#include "systemservice/service/SystemServiceImpl.h"

namespace ssoauthorize {

using namespace DraxelUnified;
using Type = SsoRequestTypeEnum;

// Supplies three authenticators: 1000 with two URLs, 1404 with one, and 1001, which goes through
// the edge and whose token may be reused.
class SSOAuthorizeRequestTest : public SsoAuthorizeTest {
protected:
    void SetUp() override {
        SsoAuthorizeTest::SetUp();
        // The edge is not reachable in this state, so 1001 yields no URLs unless a test installs
        // another state.
        installEdgeState(false, true);
        source_ = std::make_shared<SSODiscoverySource>(
            store_, std::make_shared<EdgeAuthorizeUrlTransform>(std::make_shared<EdgeUtilsAdapter>(), system_, nullptr),
            std::make_shared<EdgeUtilsAdapter>(), std::make_shared<ConfigurationServiceProviderImpl>());
        store_->addSSOEnabledServicesInfo(1000, true, false, false,
                                          {"https://cc1.corp.example/a", "https://cc2.corp.example/a"});
        store_->addSSOEnabledServicesInfo(1404, true, false, false, {"https://vm.corp.example/a"});
        store_->addSSOEnabledServicesInfo(1001, true, true, false, {"https://edge1.example.com/idp/authorize/x"});
    }
    // The order in which a request works its authenticators.
    std::vector<unsigned int> order(std::vector<unsigned int> ids) {
        SSOAuthorizeRequest request(std::move(ids), source_, Type::PRIMARY);
        std::vector<unsigned int> worked;
        // An id of 0 means nothing is left. Selecting alone does not advance, so without
        // finishedCurrentService the loop would get the same id for ever.
        for (unsigned int id = request.getServiceIDToProcess(); id != 0; id = request.getServiceIDToProcess()) {
            worked.push_back(id);
            request.finishedCurrentService();
        }
        EXPECT_TRUE(request.isFinished());
        return worked;
    }
    std::shared_ptr<SSODiscoverySource> source_;
};

// Its own ctest entry, so this is the first request of the process.
TEST_F(SSOAuthorizeRequestTest, TheFirstRequestOfAProcessIsNumberZero) {
    // The line checked below is logged by the constructor, so the capture has to exist before the
    // request does.
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    SSOAuthorizeRequest first({1000, 1001}, source_, Type::TIMED);
    EXPECT_EQ(first.getRequestId(), "SsoAuthRequest #0");
    EXPECT_TRUE(capture.contains("Constructed SsoAuthRequest #0 with RequestType: TIMED and serviceIds [1000, 1001]"));
    // The number is counted per process and not per list of authenticators: a request with none
    // still takes the next one.
    EXPECT_EQ(SSOAuthorizeRequest({}, source_, Type::TIMED).getRequestId(), "SsoAuthRequest #1");
}

TEST_F(SSOAuthorizeRequestTest, EdgeFirstThenFromTheBackAndTheCursorOverUrls) {
    // 1001 is taken from the middle because it is the edge; the rest go from the back, 1404 and
    // then 1000.
    EXPECT_EQ(order({1000, 1001, 1404}), (std::vector<unsigned int>{1001, 1404, 1000}));
    EXPECT_EQ(order({1000, 1404}), (std::vector<unsigned int>{1404, 1000}));
    EXPECT_EQ(order({}), std::vector<unsigned int>{});

    SSOAuthorizeRequest request({1000}, source_, Type::PRIMARY);
    ASSERT_EQ(request.getServiceIDToProcess(), 1000u);
    const std::string first = request.getAuthorizeUrl();
    // rfind with position 0 can only match at the start, so this is a prefix test. The authorize
    // URL is the host followed by a query.
    EXPECT_EQ(first.rfind("https://cc1.corp.example/a?", 0), 0u);
    EXPECT_EQ(request.getHost(), "https://cc1.corp.example/a");
    // Selecting while URLs remain changes nothing.
    EXPECT_EQ(request.getServiceIDToProcess(), 1000u);
    EXPECT_EQ(request.getAuthorizeUrl(), first);
    // Finishing a URL moves the host along.
    request.finishedCurrentUrl();
    EXPECT_EQ(request.getAuthorizeUrl().rfind("https://cc2.corp.example/a?", 0), 0u);
    EXPECT_EQ(request.getHost(), "https://cc2.corp.example/a");
    EXPECT_FALSE(request.haveTriedAllUrlsForCurrentService());
    request.finishedCurrentUrl();
    EXPECT_TRUE(request.haveTriedAllUrlsForCurrentService());
    EXPECT_EQ(request.getAuthorizeUrl(), "");
    // Using up the URLs does not drop the authenticator; it stays in the request until
    // finishedCurrentService is called.
    EXPECT_TRUE(request.containsServiceId(1000));
    request.finishedCurrentService();
    EXPECT_EQ(request.getHost(), "");
    EXPECT_FALSE(request.containsServiceId(1000));
    EXPECT_TRUE(request.isFinished());

    // No URLs (edge not reachable here): tried them all at once; the next
    // selection takes the same authenticator again.
    SSOAuthorizeRequest edge({1001}, source_, Type::PRIMARY);
    ASSERT_EQ(edge.getServiceIDToProcess(), 1001u);
    EXPECT_TRUE(edge.haveTriedAllUrlsForCurrentService());
    // A caller that only selects again would stay on 1001 for ever; it has to check for used-up
    // URLs and finish the authenticator itself.
    EXPECT_EQ(edge.getServiceIDToProcess(), 1001u);
    EXPECT_FALSE(edge.isFinished());
}

TEST_F(SSOAuthorizeRequestTest, TheEdgeHostIsCutAfterAuthorizeOnlyWithTokenReuse) {
    // Replaces the fixture's state with one where the edge can be reached, so that 1001 gets URLs
    // from the identities set next.
    installEdgeState(true, false);
    setUser("jdoe", "jane@corp.example");
    struct Case {
        bool reuse;
        const char* base;
        const char* host;
    };
    // With reuse, everything after /authorize goes, here /x?y=1, so differing tails give the same
    // host. Without reuse, or without /authorize in the path, the address stays whole.
    const Case cases[] = {
        {true, "https://edge1.example.com/idp/authorize/x?y=1", "https://edge1.example.com/idp/authorize"},
        {false, "https://edge1.example.com/idp/authorize/x?y=1", "https://edge1.example.com/idp/authorize/x?y=1"},
        {true, "https://edge1.example.com/idp/login", "https://edge1.example.com/idp/login"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        // Adding 1001 again takes the place of the fixture's entry, which is how each case brings
        // in its own address and reuse flag.
        store_->addSSOEnabledServicesInfo(1001, true, c.reuse, false, {c.base});
        SSOAuthorizeRequest request({1001}, source_, Type::PRIMARY);
        ASSERT_EQ(request.getServiceIDToProcess(), 1001u);
        EXPECT_EQ(request.getCurrentServerTokenCanBeReused(), c.reuse);
        EXPECT_EQ(request.getHost(), c.host);
        EXPECT_FALSE(request.haveTriedAllUrlsForCurrentService());
    }
}

TEST_F(SSOAuthorizeRequestTest, CallbacksArePostedToTheDispatcherWithTheirTaskNames) {
    auto dispatcher = factory_->getServicesDispatcher();
    std::vector<std::string> seen;
    std::vector<std::size_t> counts;
    auto done = [&](std::shared_ptr<SSOAuthorizeRequest::ServiceEventList> errors) {
        seen.push_back(dispatcher->getLastTaskName());
        // The 99 stands for a null list, so that null and empty can be told apart.
        counts.push_back(errors ? errors->size() : 99);
    };
    auto shown = [&](bool displayed) { seen.push_back(dispatcher->getLastTaskName() + (displayed ? " yes" : " no")); };
    SSOAuthorizeRequest request({1000}, source_, Type::SECONDARY, done, shown, factory_);

    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    request.releaseSsoDoneCallback();  // no errors: no log line
    request.releaseBrowserDisplayedCallback(true);
    EXPECT_TRUE(seen.empty());  // never on the caller's stack
    pump();
    EXPECT_EQ(seen, (std::vector<std::string>{"singleSignOnCallback", "browserDisplayedCallback yes"}));
    // With no error stored, the callback gets an empty list and not null.
    EXPECT_EQ(counts, std::vector<std::size_t>{0});
    EXPECT_FALSE(capture.contains("Releasing ssoDoneCallback"));

    auto errors = std::make_shared<SSOAuthorizeRequest::ServiceEventList>();
    errors->push_back(std::make_shared<ServiceEventImpl>(
        factory_, 8, 1000, static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(3), false, true));
    request.storeAuthorizationErrors(errors);
    request.releaseSsoDoneCallback();
    // Added before the pump, so the first release is still queued. Its expected count of 1 holds
    // only if the request does not share this list with the test.
    errors->push_back(std::make_shared<ServiceEventImpl>(
        factory_, 9, 1000, static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(3), false, true));
    // A list passed in is handed over instead of the stored one; adding the two together would
    // give 3 and not 2.
    request.releaseSsoDoneCallback(errors);
    pump();
    EXPECT_EQ(counts, (std::vector<std::size_t>{0, 1, 2}));
    // A single error is written out in the log line, while several are only counted.
    EXPECT_TRUE(capture.contains("Releasing ssoDoneCallback for " + request.getRequestId() +
                                 ", RequestType: SECONDARY, with error: "));
    EXPECT_TRUE(capture.contains("Releasing ssoDoneCallback for " + request.getRequestId() +
                                 ", RequestType: SECONDARY, with 2 errors."));

    // Without callbacks: the done release does nothing, the browser one warns.
    SSOAuthorizeRequest primary({1000}, source_, Type::PRIMARY);
    // Neither request gets callbacks or a factory, so releasing must cope without a dispatcher to
    // post to.
    SSOAuthorizeRequest timed({1000}, source_, Type::TIMED);
    primary.releaseSsoDoneCallback();
    primary.releaseBrowserDisplayedCallback(false);
    timed.releaseBrowserDisplayedCallback(false);
    // Only the wording depends on the type: a missing browser callback is out of order for PRIMARY
    // but normal for TIMED, which runs without the user.
    EXPECT_TRUE(capture.contains("No browserDisplayedCallback set, this is NOT EXPECTED for requestType: PRIMARY"));
    EXPECT_TRUE(capture.contains("No browserDisplayedCallback set, this is EXPECTED for requestType: TIMED"));
}

// Needs no fixture: with no authenticators to look up, the request gets by with a null source.
TEST(SSOAuthorizeRequestTypes, NamesAndFlowTests) {
    struct Case {
        unsigned int type;
        const char* name;
        bool unattended, primary, raise, expire, early;
    };
    // Each of the last three flags belongs to one type only. The value 9 has no name and counts as
    // unattended, so 0, 2 and 5 are the only attended ones here.
    const Case cases[] = {
        {0, "REESTABLISH", false, false, false, false, false},
        {1, "TIMED", true, false, false, false, false},
        {2, "PRIMARY", false, true, false, false, false},
        {3, "SECONDARY", true, false, true, false, false},
        {4, "UNVERIFIED_TOKEN", true, false, false, true, false},
        {5, "EARLY_RENEWAL", false, false, false, false, true},
        {9, "", true, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const auto type = static_cast<SsoRequestTypeEnum::SsoRequestType>(c.type);
        SSOAuthorizeRequest request({}, nullptr, type);
        EXPECT_EQ(SSOAuthorizeRequest::requestTypeToString(type), c.name);
        EXPECT_EQ(request.isAutomaticUserUnattendedFlow(), c.unattended);
        EXPECT_EQ(request.isFirstPrimaryAuthenticationFlow(), c.primary);
        EXPECT_EQ(request.shouldRaiseServiceEventOnFail(), c.raise);
        EXPECT_EQ(request.shouldMarkStateExpiredOnFail(), c.expire);
        EXPECT_EQ(request.isEarlyRenewOAuthRefreshToken(), c.early);
        // A request without authenticators is finished from the start and gives 0, the id for
        // nothing left.
        EXPECT_EQ(request.getServiceIDToProcess(), 0u);
        EXPECT_TRUE(request.isFinished());
    }
    // The brackets are there even for an empty list, so a log line shows that there were no ids.
    EXPECT_EQ(SSOAuthorizeRequest::getConcatStringFromVector({}), "[]");
    EXPECT_EQ(SSOAuthorizeRequest::getConcatStringFromVector({1000, 1404}), "[1000, 1404]");
}

}  // namespace ssoauthorize
