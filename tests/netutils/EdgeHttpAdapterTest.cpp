// The edge configuration GET through a factory-made basic client and the real
// certificate verifier, against the loopback edge gateway and an HTTPS server
// holding a certificate for the gateway's names.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EdgeGateway.h"
#include "HttpsTestServer.h"
#include "LoopbackDns.h"
#include "TestCertificateAuthority.h"
#include "TestSupport.h"
#include "draxel/Base64.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"
#include "draxelnetutils/edge/EdgeUtils.h"
#include "draxelnetutils/netutils/GlobalInit.h"
#include "draxelnetutils/netutils/adapters/EdgeHttpAdapter.h"

namespace {

using draxel::edge::EdgeConfigHttpClient;
using draxel::edge::HttpClientParams;
using draxel::edge::HttpClientResponse;
using draxel::netutils::adapters::EdgeHttpAdapter;

// Built on the first call and then shared by the tests. The object is never deleted, so its
// destructor does not run at exit.
zarviktest::TempDir& directory() {
    static auto* dir = new zarviktest::TempDir("edgehttp");  // lives as long as the process
    return *dir;
}

// Asks directory() for its path, so the directory exists before the authority writes there,
// whichever function is called first. One authority serves all the tests, so its root certificate
// stays the same.
zarviktest::TestCertificateAuthority& authority() {
    static auto* ca = new zarviktest::TestCertificateAuthority(directory().path() + "/ca");
    return *ca;
}

std::string base64url(const std::string& text) {
    return draxel::base64url_encode_without_padding(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Points the process-wide verifier at the test authority before each test and resets it
// afterwards. The validity cache is cleared on both sides, so a result from one test cannot decide
// another.
class EdgeHttpAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes the test framework skip the test body, so no request runs
        // without the global set-up.
        ASSERT_EQ(draxel::netutils::GlobalInit(), 0);
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile(authority().rootCertificate());
        draxel::cert::CertificateValidityCache::clear();
    }
    void TearDown() override {
        draxel::cert::CertificateValidityCache::clear();
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile("");
    }

    // Gives a complete set of valid credentials; each test then spoils or adds only the field it
    // is about.
    static HttpClientParams params(const std::string& url, const std::string& domain = "example.com") {
        HttpClientParams p;
        p.url = url;
        p.username = "edgeuser";
        p.password = draxel::SecureString(std::string("edge-pass"));
        p.domain = domain;
        return p;
    }
    // The gateways answer as "localhost", a name their certificates carry
    // beside the service domain's names.
    static zarviktest::EdgeGatewayOptions gatewayOptions(const std::string& names = kGatewayNames) {
        zarviktest::EdgeGatewayOptions options;
        options.names = names;
        return options;
    }
    // The URLs connect to localhost while the service domain is example.com, so the certificate
    // has to carry names for both. Tests that need a narrower certificate pass their own list.
    static constexpr const char* kGatewayNames = "DNS:example.com,DNS:pontra-edge.example.com,DNS:localhost";

    // The first path segment is the service domain in unpadded base64url: example.com becomes
    // ZXhhbXBsZS5jb20, with the one padding character dropped.
    static std::string configUrl(std::uint16_t port) {
        return "https://localhost:" + std::to_string(port) + "/" + base64url("example.com") +
               "/get_edge_config?service_name=_morvane-yelt";
    }

    // The test framework builds a new fixture for each test, so no adapter is shared between
    // tests.
    EdgeHttpAdapter adapter_;
};

TEST_F(EdgeHttpAdapterTest, BasicWithoutTokenAndBearerWithOne) {
    zarviktest::EdgeGatewayOptions options = gatewayOptions();
    options.token = "edge-bearer";
    zarviktest::EdgeGateway gateway(directory().path(), authority(), options);
    gateway.setConfiguration("<getEdgeConfigResponse/>");

    HttpClientParams basic = params(configUrl(gateway.port()));
    // A line in the Netscape cookie file format, with seven fields split by tabs: domain,
    // subdomain flag, path, secure flag, expiry, name and value. An expiry of 0 marks a session
    // cookie.
    basic.cookie = draxel::common::Cookie("localhost\tFALSE\t/\tTRUE\t0\tX-Auth\tprevious");
    HttpClientResponse response;
    ASSERT_EQ(adapter_.doGet(basic, response), EdgeConfigHttpClient::SUCCESS);
    EXPECT_EQ(response.httpCode, 200u);
    EXPECT_EQ(response.body, "<getEdgeConfigResponse/>");
    ASSERT_FALSE(response.cookies.empty());
    EXPECT_EQ(response.cookies.back().getName(), "X-Auth");

    HttpClientParams bearer = params(configUrl(gateway.port()));
    bearer.token = draxel::SecureString(std::string("edge-bearer"));
    // The password is wrong on purpose: success shows that the token is used in its place.
    bearer.password = draxel::SecureString(std::string("wrong"));
    HttpClientResponse second;
    ASSERT_EQ(adapter_.doGet(bearer, second), EdgeConfigHttpClient::SUCCESS);
    EXPECT_EQ(second.httpCode, 200u);

    // Copied before the refused login further down, so exactly two requests are expected.
    const auto received = gateway.received();
    ASSERT_EQ(received.size(), 2u);
    // 18 is the length of the user name, the colon and the password: 8 + 1 + 9.
    EXPECT_EQ(received[0].header("Authorization"),
              "Basic " + draxel::base64_encode(reinterpret_cast<const unsigned char*>("edgeuser:edge-pass"), 18));
    // Searches within the header, so other cookies sent alongside would not break the check.
    EXPECT_NE(received[0].header("Cookie").find("X-Auth=previous"), std::string::npos);
    EXPECT_EQ(received[1].header("Authorization"), "Bearer edge-bearer");
    for (const auto& r : received) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.header("User-Agent"), draxel::edge::EdgeUtils::getInstance()->getHttpUserAgent());
    }

    // A refused login is still an answer: its status comes back with SUCCESS.
    HttpClientParams refused = params(configUrl(gateway.port()));
    refused.password = draxel::SecureString(std::string("wrong"));
    HttpClientResponse unauthorised;
    EXPECT_EQ(adapter_.doGet(refused, unauthorised), EdgeConfigHttpClient::SUCCESS);
    EXPECT_EQ(unauthorised.httpCode, 401u);
}

TEST_F(EdgeHttpAdapterTest, CertificateMustNameTheServiceDomainOrItsEdgeName) {
    zarviktest::EdgeGateway gateway(directory().path(), authority(), gatewayOptions());
    HttpClientResponse response;
    // The URL's host, localhost, is on the certificate, so the rejection comes from the service
    // domain other.test, which is not.
    EXPECT_EQ(adapter_.doGet(params(configUrl(gateway.port()), "other.test"), response),
              EdgeConfigHttpClient::CERTIFICATE_VALIDATION_ERROR);
    // Only the edge name on the certificate is enough.
    zarviktest::EdgeGateway edgeNamed(directory().path(), authority(),
                                      gatewayOptions("DNS:pontra-edge.example.com,DNS:localhost"));
    EXPECT_EQ(adapter_.doGet(params(configUrl(edgeNamed.port())), response), EdgeConfigHttpClient::SUCCESS);
    // The mismatch has to stop the exchange before the request goes out, so no credentials reach
    // the gateway.
    EXPECT_EQ(gateway.received().size(), 0u);
}

TEST_F(EdgeHttpAdapterTest, RedirectsAreNotFollowed) {
    // The certificate carries the usual names, so verification passes and the redirect is the only
    // thing under test.
    const auto files = authority().issue("edgeredirect", kGatewayNames);
    zarviktest::HttpsTestServer server(directory().path(),
                                       zarviktest::HttpsServerOptions::withCertificate(files.certificate, files.key));
    HttpClientResponse response;
    // The redirect is returned as an ordinary answer: SUCCESS with its own status. The single
    // request counted below shows that the target was not fetched.
    EXPECT_EQ(adapter_.doGet(params(server.url("/redirect/1", "localhost")), response), EdgeConfigHttpClient::SUCCESS);
    EXPECT_EQ(response.httpCode, 302u);
    EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(EdgeHttpAdapterTest, TransportFailuresMapToTheirResults) {
    HttpClientResponse response;
    // Nothing is expected to listen on a port just reported as free, so the connection is refused
    // before any TLS exchange.
    const std::string closed = "https://127.0.0.1:" + std::to_string(zarviktest::freePort()) + "/x/get_edge_config";
    EXPECT_EQ(adapter_.doGet(params(closed), response), EdgeConfigHttpClient::CONNECTION_FAILED);
    // The .invalid top-level domain is reserved and never resolves in public DNS.
    EXPECT_EQ(adapter_.doGet(params("https://no-such-edge.invalid/x/get_edge_config"), response),
              EdgeConfigHttpClient::FAILED_TO_RESOLVE_HOST);
    // An empty URL gives INTERNAL_ERROR, distinct from the two network failures above.
    EXPECT_EQ(adapter_.doGet(params(""), response), EdgeConfigHttpClient::INTERNAL_ERROR);
}

}  // namespace
