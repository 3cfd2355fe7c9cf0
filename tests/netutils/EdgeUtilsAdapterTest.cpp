// The edge request transformer over an edge utility double: URL and failover
// lists, the token, cookie and X-EdgeAuth modes, the user agent, cleared
// identities and the TLS mask; and the NAT64 change adapter over a real
// prefix discovery.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/EdgeUtils.h"
#include "draxelnetutils/http/HttpRequestData.h"
#include "draxelnetutils/ip/Nat64Prefix.h"
#include "draxelnetutils/netutils/adapters/EdgeUtilsAdapter.h"
#include "draxelnetutils/netutils/adapters/Nat64PrefixChangeAdapter.h"

namespace {

using draxel::common::Cookie;
using draxel::edge::EdgeUtils;
using draxel::http::HttpRequestData;
using draxel::http::HttpRequestOptions;
using draxel::http::Request;
using draxel::netutils::adapters::EdgeUtilsAdapter;
using Result = draxel::http::EdgeTransformer::TransformRequestResult;
using UrlResult = EdgeUtils::TransformHttpUrlResult;

// The tab-separated fields are domain, tail match, path, secure, expiration, name and value. So
// cookie("OWN") has the domain cucm.corp.lan, the path /, the name OWN and the value v. A tab
// inside an argument would shift the fields behind it.
Cookie cookie(const std::string& name, const std::string& path = "/") {
    return Cookie("cucm.corp.lan\tFALSE\t" + path + "\tTRUE\t0\t" + name + "\tv");
}

// Copies by length rather than up to the first zero byte, so the whole secret is compared. The
// copy is an ordinary string, which is acceptable here because it only feeds assertions.
std::string plain(const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

// Answers what the test sets; records nothing but what it was asked to remove.
class EdgeUtilsDouble : public EdgeUtils {
public:
    std::deque<std::string> urls = {"https://edge1.example.com:443/TOK/cucm-uds/user"};
    // One switch for three answers: the URL rewriting, the removal of cookies and the building of
    // the tokenized base URL all return it. A test that sets it to a failure must put it back
    // before it looks at later steps.
    UrlResult::Result urlResult = UrlResult::SUCCESS;
    // Returned whatever cookies the request has, even none, so a test that expects no rewritten
    // cookies has to clear this list itself.
    std::vector<Cookie> rewrittenCookies = {cookie("REWRITTEN", "/TOK/app")};
    GetHttpCookiesResult sessionCookies{{cookie("X-Auth")}, GetHttpCookiesResult::SUCCESS};
    std::string token;
    bool verified = true;
    // Mutable because the override that writes it is const.
    mutable std::string removedFor;

    TransformHttpUrlResult transformHttpUrl(const std::string&) const override {
        return TransformHttpUrlResult(urls, "TOK", urlResult);
    }
    TransformHttpUrlResult transformHttpUrl(const std::string& url,
                                            const draxel::edge::EdgeServiceLocation&) const override {
        // The location is ignored, so both overloads give the same URLs and result.
        return transformHttpUrl(url);
    }
    std::vector<Cookie> transformHttpCookies(const std::vector<Cookie>&, const std::string&,
                                             const TransformHttpUrlResult&) const override {
        return rewrittenCookies;
    }
    TransformHttpUrlResult::Result removeTransformedCookies(std::vector<Cookie>& cookies,
                                                            const std::string& url) const override {
        removedFor = url;
        // The list is emptied even when urlResult is a failure, so after a failure only the
        // returned code says something about the adapter.
        cookies.clear();
        return urlResult;
    }
    GetHttpCookiesResult getHttpCookies() const override { return sessionCookies; }
    draxel::SecureString getOAuthToken() const override { return draxel::SecureString(token); }
    bool getVerified() const override { return verified; }
    std::string getHttpUserAgent() const override { return "Quelto-Android-7"; }
    TransformHttpUrlResult::Result buildTokenizedBaseUrlEncoded(const std::string&, std::string& t) const override {
        t = "TOK";
        return urlResult;
    }
};

class EdgeUtilsAdapterTest : public ::testing::Test {
protected:
    // Builds a new request on each call. The transformation changes the request in place, adding
    // cookies and replacing the URL, so tests that transform twice need a fresh one each time.
    std::shared_ptr<HttpRequestData> request(const std::string& url = "https://cucm.corp.lan:8443/cucm-uds/user") {
        auto r = std::make_shared<Request>(url);
        // A cookie the request had beforehand lets the tests see both that it survives and that
        // added cookies come after it.
        r->getOptions()->cookies.push_back(cookie("OWN"));
        return std::make_shared<HttpRequestData>(r, nullptr);
    }
    static std::vector<std::string> cookieNames(const HttpRequestData& data) {
        std::vector<std::string> names;
        for (const auto& c : data.getOptions()->cookies) names.push_back(c.getName());
        return names;
    }
    // Collects each value stored under exactly this name, case included, so a header that was
    // added twice shows up as two entries instead of being hidden.
    static std::vector<std::string> headers(const HttpRequestData& data, const std::string& name) {
        std::vector<std::string> values;
        for (const auto& h : *data.getOptions()->headers) {
            if (h.first == name) values.push_back(h.second);
        }
        return values;
    }
    // The URLs the request would fail over to, in order.
    static std::vector<std::string> failoverUrls(HttpRequestData& data) {
        std::vector<std::string> urls;
        // Uses the request up: each switch makes the next failover URL the current one, and the
        // loop ends when none is left. Check the request's first URL before calling this, since
        // afterwards the options hold the last one.
        while (data.hasFailoverUrl()) {
            data.switchToNextUrl(draxel::http::HttpClientResult::HOST_UNREACHABLE_ERROR);
            urls.push_back(data.getOptions()->url);
        }
        return urls;
    }

    // Must stay declared before adapter_, because members are initialised in declaration order and
    // the adapter is built from this pointer. The tests keep the pointer so that they can change
    // the answers after the adapter exists.
    std::shared_ptr<EdgeUtilsDouble> edge_ = std::make_shared<EdgeUtilsDouble>();
    EdgeUtilsAdapter adapter_{edge_};
};

TEST_F(EdgeUtilsAdapterTest, FirstEdgeUrlIsUsedAndTheOthersBecomeFailoverUrls) {
    edge_->urls = {"https://edge1.example.com:443/TOK/x", "https://edge2.example.com:443/TOK/x",
                   "https://edge3.example.com:443/TOK/x"};
    auto data = request();
    // The TLS mask and the failover list are given values of their own so that the checks below
    // can tell replacing from merely filling in.
    data->getOptions()->acceptableTlsVersions = HttpRequestOptions::TLS_1_2;
    data->setFailoverUrls({"https://cucm2.corp.lan:8443/cucm-uds/user"});
    // Has to exist before the transformation, since the message checked below is logged during
    // that call.
    draxellogger::LogCapture log(draxellogger::Level::Debug);
    ASSERT_EQ(adapter_.transformRequest(data), Result::SUCCESS);
    EXPECT_EQ(data->getOptions()->url, "https://edge1.example.com:443/TOK/x");
    EXPECT_EQ(data->getOptions()->acceptableTlsVersions, 7u);
    // The message counts all 3 rewritten URLs, although the first becomes the request URL and only
    // 2 remain to fail over to.
    EXPECT_TRUE(log.contains("Adding 3 transformed URLs for the backup EDGE servers as failover URLs"));
    // The list set on the request is replaced, not extended: cucm2.corp.lan no longer appears.
    // This check comes last because reading the failover URLs moves the request along them.
    EXPECT_EQ(failoverUrls(*data),
              (std::vector<std::string>{"https://edge2.example.com:443/TOK/x", "https://edge3.example.com:443/TOK/x"}));
}

TEST_F(EdgeUtilsAdapterTest, AnAnswerWithoutUrlsLeavesTheRequestUrl) {
    // Success with an empty list is not treated as an error: the adapter reports success and has
    // no first URL to put in place of the request's own.
    edge_->urls.clear();
    auto data = request();
    EXPECT_EQ(adapter_.transformRequest(data), Result::SUCCESS);
    EXPECT_EQ(data->getOptions()->url, "https://cucm.corp.lan:8443/cucm-uds/user");
}

TEST_F(EdgeUtilsAdapterTest, FailuresComeBackMappedAndLeaveTheRequestUnchanged) {
    // Each pair is the edge utility's code and the adapter result expected for it. Codes 1, 2 and
    // 3 all become 3, while 4 becomes 2; the out-of-table value 42 ends at 8, the same as 9.
    const std::vector<std::pair<int, int>> urlCodes = {{1, 3}, {2, 3}, {3, 3}, {4, 2}, {5, 4},
                                                       {6, 5}, {7, 6}, {8, 7}, {9, 8}, {42, 8}};
    for (const auto& c : urlCodes) {
        SCOPED_TRACE(c.first);
        edge_->urlResult = static_cast<UrlResult::Result>(c.first);
        // A fresh request for each code, so a change left by one pass cannot be mistaken for the
        // work of the next.
        auto data = request();
        EXPECT_EQ(adapter_.transformRequest(data), c.second);
        EXPECT_EQ(data->getOptions()->url, "https://cucm.corp.lan:8443/cucm-uds/user");
        EXPECT_EQ(cookieNames(*data), std::vector<std::string>{"OWN"});
        draxel::http::Response response;
        // Removing cookies goes through the same mapping as transforming, so one table serves both
        // calls.
        EXPECT_EQ(adapter_.removeTransformedCookies(response, "https://cucm.corp.lan/x"), c.second);
    }
    // The loop left the URL result at 42. Without this reset the URL step would fail first and the
    // session cookie codes below would not decide the outcome.
    edge_->urlResult = UrlResult::SUCCESS;
    // Session cookie failures have their own code set: 2 becomes 8 here but 3 in the URL table
    // above. They matter because the double has no token, which makes the adapter ask for session
    // cookies.
    for (const auto& c : std::vector<std::pair<int, int>>{{1, 3}, {2, 8}}) {
        edge_->sessionCookies = {{}, static_cast<EdgeUtils::GetHttpCookiesResult::Result>(c.first)};
        EXPECT_EQ(adapter_.transformRequest(request()), c.second);
    }
    // A request whose options pointer is null has to be turned down with a result code before
    // anything reads the URL or the cookies.
    auto noOptions =
        std::make_shared<HttpRequestData>(std::make_shared<Request>(std::shared_ptr<HttpRequestOptions>()), nullptr);
    EXPECT_EQ(adapter_.transformRequest(noOptions), Result::INVALID_PARAMETERS);
}

TEST_F(EdgeUtilsAdapterTest, TokenOrSessionCookiesAuthenticateAtTheEdge) {
    // No edge token: the rewritten cookies and the edge session cookies follow the request's own.
    auto data = request();
    ASSERT_EQ(adapter_.transformRequest(data), Result::SUCCESS);
    EXPECT_EQ(cookieNames(*data), (std::vector<std::string>{"OWN", "REWRITTEN", "X-Auth"}));
    EXPECT_EQ(data->getOptions()->authType, 0);

    // An edge token becomes the bearer credentials instead of the session cookies.
    edge_->token = "edge-token";
    // The first request already carries the rewritten and session cookies, so the token case needs
    // a new one to show that X-Auth is left out.
    data = request();
    ASSERT_EQ(adapter_.transformRequest(data), Result::SUCCESS);
    EXPECT_EQ(cookieNames(*data), (std::vector<std::string>{"OWN", "REWRITTEN"}));
    EXPECT_EQ(data->getOptions()->authType, 3);
    // Stops the test on a null pointer, which the next line would dereference.
    ASSERT_TRUE(data->getOptions()->credentials);
    EXPECT_EQ(plain(data->getOptions()->credentials->token), "edge-token");

    // The request's own OAuth token stays untouched.
    auto own = request();
    // The edge token is still set at this point, so finding user-token afterwards proves that the
    // edge token did not overwrite the request's credentials.
    own->getOptions()->authType = 3;
    own->getOptions()->credentials = std::make_shared<draxel::http::Credentials>();
    own->getOptions()->credentials->token = draxel::SecureString(std::string("user-token"));
    ASSERT_EQ(adapter_.transformRequestUsingRequestOAuthToken(own), Result::SUCCESS);
    EXPECT_EQ(plain(own->getOptions()->credentials->token), "user-token");
    EXPECT_EQ(cookieNames(*own), (std::vector<std::string>{"OWN", "REWRITTEN"}));
}

TEST_F(EdgeUtilsAdapterTest, AnUnverifiedEdgeTokenIsReportedExpired) {
    edge_->token = "edge-token";
    // The double still hands out the token; only getVerified differs. An adapter that looked at
    // the token alone would report success here.
    edge_->verified = false;
    EXPECT_EQ(adapter_.transformRequest(request()), 5);
    EXPECT_EQ(adapter_.transformRequestUsingRequestOAuthToken(request()), 5);
    // The voicemail-server mode with cookies on the request.
    EXPECT_EQ(adapter_.transformRequestUsingEdgeTokenAndPellanCookie(request()), 6);
}

TEST_F(EdgeUtilsAdapterTest, XEdgeAuthCarriesTheEdgeTokenOrFallsBackToSessionCookies) {
    edge_->token = "edge-token";
    auto data = request();
    ASSERT_EQ(adapter_.transformRequestUsingXEdgeAuth(data), Result::SUCCESS);
    // The header value is the word Bearer, a space and the token, and it appears once. The
    // authentication type checked below stays 0, so the request's own credentials are not taken
    // over in this mode.
    EXPECT_EQ(headers(*data, "X-EdgeAuth"), std::vector<std::string>{"Bearer edge-token"});
    EXPECT_EQ(cookieNames(*data), (std::vector<std::string>{"OWN", "REWRITTEN"}));
    EXPECT_EQ(data->getOptions()->authType, 0);

    // Voicemail-server mode without cookies: the header, and nothing else.
    auto bare = std::make_shared<HttpRequestData>(std::make_shared<Request>("https://vm.corp.lan/x"), nullptr);
    // Needed because the double returns this list even for a request without cookies. It stays
    // empty for the rest of the test.
    edge_->rewrittenCookies.clear();
    ASSERT_EQ(adapter_.transformRequestUsingEdgeTokenAndPellanCookie(bare), Result::SUCCESS);
    EXPECT_EQ(headers(*bare, "X-EdgeAuth"), std::vector<std::string>{"Bearer edge-token"});
    EXPECT_TRUE(cookieNames(*bare).empty());

    edge_->token.clear();
    data = request();
    ASSERT_EQ(adapter_.transformRequestUsingXEdgeAuth(data), Result::SUCCESS);
    EXPECT_TRUE(headers(*data, "X-EdgeAuth").empty());
    // The session cookie takes over once the token is empty. REWRITTEN is missing only because the
    // list was cleared above, not because this mode skips rewriting.
    EXPECT_EQ(cookieNames(*data), (std::vector<std::string>{"OWN", "X-Auth"}));
}

TEST_F(EdgeUtilsAdapterTest, UserAgentIsAddedOnceAndIdentitiesGiveWayToTheEdgeHost) {
    auto data = request();
    data->getOptions()->headers->emplace_back("User-Agent", "Quelto-Android-7");
    // A reference into the request's own data, so the checks after the transformation read what
    // the adapter changed.
    auto& ssl = data->getSSLData();
    ssl.identifierToDisplay = "cucm.corp.lan";
    ssl.displayFromUrl = true;
    ssl.referenceIdentifier = "cucm.corp.lan";
    // The identity fields name the original host. Once the URL points to an edge server, a
    // certificate check against them would look for the wrong name, so all five must be reset.
    ssl.customReferenceIdentifiers = {"cucm.corp.lan", "corp.lan"};
    ssl.referenceFromUrl = true;
    ASSERT_EQ(adapter_.transformRequest(data), Result::SUCCESS);
    EXPECT_EQ(headers(*data, "User-Agent"), std::vector<std::string>{"Quelto-Android-7"});
    EXPECT_TRUE(ssl.identifierToDisplay.empty());
    EXPECT_FALSE(ssl.displayFromUrl);
    EXPECT_TRUE(ssl.referenceIdentifier.empty());
    EXPECT_TRUE(ssl.customReferenceIdentifiers.empty());
    EXPECT_FALSE(ssl.referenceFromUrl);

    auto other = request();
    other->getOptions()->headers->emplace_back("User-Agent", "curl");
    ASSERT_EQ(adapter_.transformRequest(other), Result::SUCCESS);
    // The duplicate check looks at the value, not just the header name: a different User-Agent is
    // kept and the edge one is appended after it, whereas the equal value above was not repeated.
    EXPECT_EQ(headers(*other, "User-Agent"), (std::vector<std::string>{"curl", "Quelto-Android-7"}));
}

TEST_F(EdgeUtilsAdapterTest, RequestCountsAsTransformedOnceItsUrlEmbedsTheOriginalPath) {
    // The capital U matters: the edge URL set below has /cucm-uds/user in lower case and still
    // counts, so the path comparison ignores case.
    auto data = request("https://cucm.corp.lan:8443/cucm-uds/User");
    EXPECT_FALSE(adapter_.isRequestTransformed(data->getRequestWrapper()));
    data->getOptions()->url = "https://edge1.example.com:443/TOK/cucm-uds/user";
    EXPECT_TRUE(adapter_.isRequestTransformed(data->getRequestWrapper()));
    // A changed URL alone is not enough. This one differs from the original but lacks its path, so
    // the request does not count as transformed.
    data->getOptions()->url = "https://cucm2.corp.lan:8443/other";
    EXPECT_FALSE(adapter_.isRequestTransformed(data->getRequestWrapper()));

    draxel::http::Response response;
    response.cookies = {cookie("A")};
    EXPECT_EQ(adapter_.removeTransformedCookies(response, "https://cucm.corp.lan/x"), 0);
    EXPECT_EQ(edge_->removedFor, "https://cucm.corp.lan/x");
    EXPECT_TRUE(response.cookies.empty());
}

// Counts the AAAA lookups of the NAT64 discovery name and answers one prefix.
class CountingNat64Dns : public draxel::dns::DnsUtilsInterface {
public:
    using Result = draxel::dns::DnsQueryResult::Result;
    int lookups = 0;

    Result executeAAAARecordQuery(const std::string&, std::vector<draxel::dns::AAAARecord>& out) override {
        ++lookups;
        out.emplace_back("ipv4only.arpa", "64:ff9b::c000:aa", 3600);
        return draxel::dns::DnsQueryResult::SUCCESS;
    }
    Result executePtrRecordQuery(const std::string&, std::vector<draxel::dns::PointerRecord>&) override {
        // The remaining query kinds fail or return null, so a prefix can only come from the
        // counted AAAA lookup.
        return draxel::dns::DnsQueryResult::QUERY_FAILED;
    }
    Result executeARecordQuery(const std::string&, std::vector<draxel::dns::ARecord>&) override {
        return draxel::dns::DnsQueryResult::QUERY_FAILED;
    }
    Result executeSRVRecordQuery(const std::string&, std::vector<draxel::dns::ServiceResourceRecord>&) override {
        return draxel::dns::DnsQueryResult::QUERY_FAILED;
    }
    Result executeTXTRecordQuery(const std::string&, std::vector<draxel::dns::TXTRecord>&) override {
        return draxel::dns::DnsQueryResult::QUERY_FAILED;
    }
    std::shared_ptr<draxel::dns::DnsQuery> createDnsQuery(const std::vector<std::string>&,
                                                          draxel::dns::DnsQueryType) override {
        return nullptr;
    }
    std::shared_ptr<draxel::dns::DnsRequest> createDnsRequest(
        const std::vector<std::shared_ptr<draxel::dns::DnsQuery>>&) override {
        return nullptr;
    }
    std::shared_ptr<draxel::dns::DnsResponse> excuteDnsQueriesInParallel(
        const std::shared_ptr<draxel::dns::DnsRequest>&, int) override {
        return nullptr;
    }
};

TEST(Nat64PrefixChangeAdapter, ClearsThePrefixCacheOnAnIpInterfaceChangeOnly) {
    auto dns = std::make_shared<CountingNat64Dns>();
    auto prefix = draxel::ip::Nat64Prefix::buildNat64Prefix(dns, true);
    auto adapter = draxel::netutils::adapters::Nat64PrefixChangeAdapter::buildNat64PrefixChangeAdapter(prefix);
    const draxel::ip::Ipv4Address ipv4("192.0.2.1");
    EXPECT_EQ(prefix->getSynthesisedIpv6Address(ipv4).size(), 1u);
    EXPECT_EQ(prefix->getSynthesisedIpv6Address(ipv4).size(), 1u);
    // Two address requests but one lookup: the second was answered from the cached prefix. The
    // later counts build on this 1.
    EXPECT_EQ(dns->lookups, 1);

    // Two flags are set in this event, yet the cache survives and the count stays at 1. The event
    // further down has no flag set and still clears it.
    adapter->onNetworkSensingEvent(draxel::edge::NetworkSensingEvent(true, false, true, false, "TimerExpiry"));
    EXPECT_EQ(prefix->getSynthesisedIpv6Address(ipv4).size(), 1u);
    EXPECT_EQ(dns->lookups, 1);

    adapter->onNetworkSensingEvent(draxel::edge::NetworkSensingEvent(false, false, false, false, "IpInterfaceChanged"));
    EXPECT_EQ(prefix->getSynthesisedIpv6Address(ipv4).size(), 1u);
    // The cleared cache shows up through the next address request, which has to look the prefix up
    // again and raises the count from 1 to 2.
    EXPECT_EQ(dns->lookups, 2);

    // The process-wide form adapts the process-wide discovery.
    EXPECT_NE(draxel::netutils::adapters::Nat64PrefixChangeAdapter::buildNat64PrefixChangeAdapter(), nullptr);
}

}  // namespace
