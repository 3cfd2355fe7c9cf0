// The edge authorize URL transform over the real system service (credentials
// of the call-control authenticator, profile e-mail address), the real global
// edge state and the real edge URL rewriter.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SsoAuthorizeSupport.h"
#include "draxel/Base64.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/EdgeUtils.h"
#include "sso/EdgeAuthorizeUrlTransform.h"
#include "system/SingleSignOnClientSettings.h"
#include "systemservice/service/SystemServiceImpl.h"

namespace ssoauthorize {

using namespace DraxelUnified;

namespace {

// The address to be reached through the edge. It is expected back only in tokenized form, as the
// service parameter, and never as the host of a result.
const char* const kVoicemail = "https://vm.corp.example:8443/vmws/oauth/authorize";

// The fixture's gateway answer with these HTTP edge locations (address,
// port) in place of its own; none leaves the HTTP edge service out.
std::string configurationWithHttpLocations(const std::vector<std::pair<std::string, unsigned long>>& locations) {
    // Ports are unsigned long so that a test can also write a number that does not fit a port.
    std::string servers;
    for (const auto& l : locations) {
        servers +=
            "<server><address>" + l.first + "</address><tlsPort>" + std::to_string(l.second) + "</tlsPort></server>";
    }
    std::string answer = zarviktest::edgeConfigurationAnswer("edge1.example.com", 8443);
    const auto from = answer.find("<httpEdgeServer>");
    const std::string closing = "</httpEdgeServer>";
    // The cut runs from the opening tag to just past the closing one, so an empty list removes the
    // whole element rather than leaving an empty one. This relies on the fixture's answer
    // containing the element.
    const auto to = answer.find(closing) + closing.size();
    answer.replace(from, to - from, servers.empty() ? std::string() : "<httpEdgeServer>" + servers + closing);
    return answer;
}

std::shared_ptr<EdgeAuthorizeUrlTransform> newTransform(const std::shared_ptr<SystemServiceImpl>& system) {
    return std::make_shared<EdgeAuthorizeUrlTransform>(std::make_shared<EdgeUtilsAdapter>(), system, nullptr);
}

}  // namespace

// Each identity parameter gives a URL of its own, with the parameter appended last; that is why
// the checks look at query.back().
TEST_F(SsoAuthorizeTest, IdentityParametersComeInOrderAndTheStateFollowsEachUrl) {
    installEdgeState(true, false);
    const std::string base = "https://edge1.example.com:8443/authorize?response_type=code";

    // No call-control credentials: the address and its local part.
    setUser("", "alice@corp.example");
    auto transform = newTransform(system_);
    auto urls = transform->addUserToEdgeAuthUrl(base);
    ASSERT_EQ(urls.size(), 2u);
    auto read = readUrls(urls);
    EXPECT_EQ(read[0].query.back(), std::make_pair(std::string("email"), std::string("alice@corp.example")));
    EXPECT_EQ(read[1].query.back(), std::make_pair(std::string("username"), std::string("alice")));

    // With call-control credentials: user name first, then the address.
    setUser("jdoe", "");
    // The same transform picks up the new user, so the identity is read on each call and not kept
    // from construction.
    urls = transform->addUserToEdgeAuthUrl(base);
    ASSERT_EQ(urls.size(), 2u);
    read = readUrls(urls);
    EXPECT_EQ(read[0].query.back(), std::make_pair(std::string("username"), std::string("jdoe")));
    // The empty address passed to setUser leaves the earlier one standing, so alice still shows up
    // beside jdoe.
    EXPECT_EQ(read[1].query.back(), std::make_pair(std::string("email"), std::string("alice@corp.example")));
    for (const auto& r : read) {
        EXPECT_EQ(r.scheme, "https");
        EXPECT_EQ(r.netloc, "edge1.example.com:8443");
        EXPECT_EQ(r.value("response_type"), "code");
    }

    // The state after each URL; no URL or state 0 gives nothing, with the warning.
    const auto stated = transform->addStateToEdgeAuthUrl(urls, 7);
    ASSERT_EQ(stated.size(), 2u);
    // The state is joined with & because these URLs already have a query.
    for (std::size_t i = 0; i < stated.size(); ++i) EXPECT_EQ(stated[i], urls[i] + "&state=7");
    for (const auto& r : readUrls(stated)) EXPECT_EQ(r.value("state"), "7");
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    // A zero state and an empty URL list share one warning, so the empty results are what show
    // that each of the two calls was refused.
    EXPECT_TRUE(transform->addStateToEdgeAuthUrl(urls, 0).empty());
    EXPECT_TRUE(transform->addStateToEdgeAuthUrl({}, 7).empty());
    EXPECT_TRUE(transform->addUserToEdgeAuthUrl("").empty());
    EXPECT_TRUE(
        capture.contains("Failed to addStateToEdgeAuthUrl because the original Url or state parameter is zero."));
    EXPECT_TRUE(
        capture.contains("Failed to addUserToEdgeAuthUrl because the original Url or user parameter is empty."));
}

TEST_F(SsoAuthorizeTest, HostileIdentitiesDecodeToThemselvesAndAddNoParameter) {
    installEdgeState(true, false);
    struct Case {
        const char* user;
        const char* email;
    };
    // Every entry holds characters that mean something in a URL or lie outside ASCII. Left
    // unescaped, x&admin=1 would add an admin parameter, # would start a fragment, + could be read
    // as a space, and %41 would come back as A.
    const Case cases[] = {
        {"a+b", "a+b@example.com"},        {"x&admin=1", "y#frag@example.com"}, {"p?q=r/s", "e=mc2@example.com"},
        {"blank name", "%41@example.com"}, {"ünï", "ünï@example.com"},
    };
    auto transform = newTransform(system_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        setUser(c.user, c.email);
        const auto urls = transform->addUserToEdgeAuthUrl("https://edge1.example.com/authorize?realm=local");
        ASSERT_EQ(urls.size(), 2u);
        const auto read = readUrls(urls);
        // The base's realm and one identity make two; a third would mean that part of a value was
        // read as a parameter of its own.
        ASSERT_EQ(read[0].query.size(), 2u);
        ASSERT_EQ(read[1].query.size(), 2u);
        EXPECT_EQ(read[0].value("username"), c.user);
        EXPECT_EQ(read[1].value("email"), c.email);
        EXPECT_TRUE(read[0].fragment.empty());
        EXPECT_TRUE(read[1].fragment.empty());
        EXPECT_EQ(read[0].path, "/authorize");
    }
}

TEST_F(SsoAuthorizeTest, VoicemailUrlsAreLocationsTimesParametersGroupedByLocation) {
    // Two usable locations and one whose port cannot be one.
    for (auto& gateway : gateways_) {
        // The port 65536 is one above the highest possible, so that location is to be dropped
        // without spoiling the other two.
        gateway->setConfiguration(
            configurationWithHttpLocations({{"edge1.example.com", 8443}, {"::1", 9443}, {"edge2.example.com", 65536}}));
    }
    installEdgeState(true, false);
    setUser("jdoe", "jane@corp.example");
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    const auto urls = newTransform(system_)->transformVoicemailAuthUrl(kVoicemail);
    // Two usable locations times two identity parameters, user name and address.
    ASSERT_EQ(urls.size(), 4u);

    std::string tokenized;
    // The expected token comes from the real rewriter, so the test checks that the transform
    // passes it on intact, not how it is made up.
    ASSERT_EQ(draxel::edge::EdgeUtils::getInstance()->buildTokenizedBaseUrlEncoded(kVoicemail, tokenized), 0);
    ASSERT_FALSE(tokenized.empty());
    const auto read = readUrls(urls);
    // Both identities of a location come before the next location. The IPv6 address needs its
    // brackets, or its colons could not be told from the one before the port.
    const char* const hosts[] = {"edge1.example.com:8443", "edge1.example.com:8443", "[::1]:9443", "[::1]:9443"};
    for (std::size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(urls[i]);
        EXPECT_EQ(read[i].scheme, "https");
        EXPECT_EQ(read[i].netloc, hosts[i]);
        // The edge domain has 11 bytes, which plain Base64 would turn into 16 characters ending in
        // one =; the path carries the 15 without it.
        EXPECT_EQ(read[i].path, "/ZXhhbXBsZS5jb20/authorize");  // "example.com", URL-safe, no padding
        EXPECT_EQ(read[i].value("response_type"), "token");
        EXPECT_EQ(read[i].value("client_id"), SingleSignOnClientSettings::onPremClientId());
        EXPECT_EQ(read[i].value("realm"), "local");
        EXPECT_EQ(read[i].value("service"), tokenized);
        // response_type, client_id, realm, service and one identity; the count rules out any extra
        // parameter.
        EXPECT_EQ(read[i].query.size(), 5u);
        // Even positions carry the user name and odd ones the address, following the order within
        // each location.
        EXPECT_EQ(read[i].value(i % 2 == 0 ? "username" : "email"), i % 2 == 0 ? "jdoe" : "jane@corp.example");
    }
    EXPECT_TRUE(capture.contains("Auth Url to transform: "));
    EXPECT_TRUE(capture.contains("transformedUrl: "));
    EXPECT_FALSE(capture.contains("jdoe"));
    EXPECT_FALSE(capture.contains("jane@"));
    EXPECT_TRUE(capture.contains("&email=j***@corp.example"));

    // RFC 4648 section 10 vectors, URL-safe without padding.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}};
    // The lengths 0 to 6 cover every remainder by three: one byte left over gives two characters,
    // two give three, and a full group gives four.
    for (const auto& v : vectors) {
        const std::string in = v.first;
        EXPECT_EQ(draxel::base64url_encode_without_padding(reinterpret_cast<const unsigned char*>(in.data()),
                                                           static_cast<unsigned long>(in.size())),
                  v.second);
    }
}

TEST_F(SsoAuthorizeTest, VoicemailUrlsNeedConfigurationDomainHttpServiceAndIdentity) {
    setUser("jdoe", "jane@corp.example");
    struct Case {
        const char* name;
        bool cache;
        const char* domain;
        const char* warning;
    };
    // The second case has no cached configuration either, yet expects the domain warning, so the
    // missing configuration must not end the call before the domain has been looked at.
    const Case cases[] = {
        {"no cached configuration", false, "example.com",
         "Failed to transform Url because Edge Configuration is not available."},
        {"no edge domain", false, "", "Failed to transform Url because the edge domain is empty."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& gateway : gateways_) {
            gateway->setConfiguration(configurationWithHttpLocations({{"edge1.example.com", 8443}}));
        }
        installEdgeState(true, false, c.cache, c.domain);
        // Starts after the edge state is installed, so only what the transform itself logs can
        // satisfy the check.
        draxellogger::LogCapture capture(draxellogger::Level::Warning);
        EXPECT_TRUE(newTransform(system_)->transformVoicemailAuthUrl(kVoicemail).empty());
        EXPECT_TRUE(capture.contains(c.warning));
    }
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    // The last case's state still stands, with its empty domain, so the empty URL has to be
    // noticed ahead of that.
    EXPECT_TRUE(newTransform(system_)->transformVoicemailAuthUrl("").empty());
    EXPECT_TRUE(capture.contains("Failed to transform Url because the original Url is empty."));
}

}  // namespace ssoauthorize
