/*
 * Runs edge configuration requests over real TLS against a loopback gateway, and feeds handmade
 * bodies straight to the response parser. In the gateway tests, parameters become a URL, the HTTP
 * client carries it to the gateway, and the answer comes back both as raw XML and as a filled
 * EdgeConfig. The parser tests skip the transport, so they need no fixture. The last test passes a
 * fetched configuration and its XML on to the cache of recently used servers, with a clock moved
 * by hand and an encrypted file on disk.
 */
#include "draxelnetutils/edge/EdgeConfigRequest.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EdgeGateway.h"
#include "LoopbackEdgeHttpClient.h"
#include "TestSupport.h"
#include "draxel/TimeSource.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/RecentlyUsedServers.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "zarvikcoreutils/FileUtils.h"

namespace {

using namespace draxel::edge;

// The tests' own HTTP port over a bare libcurl handle (HTTPS against the
// test authority, Basic or bearer authentication, every name connected to
// 127.0.0.1, Set-Cookie answers back as cookie lines).
using TestEdgeHttpClient = zarviktest::LoopbackEdgeHttpClient;

// The answer is uneven on purpose: locations out of priority order, one known and one unknown
// error text, a service with its address directly inside, an empty service, ports mixed with
// letters, and no TURN section. Changing it shifts the expected values in
// ConfigurationFromTheGateway and the point where the truncated parser case is cut.
const char* const kAnswer = R"(<?xml version="1.0"?>
<getEdgeConfigResponse>
  <version>1.0</version>
  <serviceConfig>
    <service>
      <name>_morvane-yelt</name>
      <server><priority>20</priority><weight>5</weight><port>8443</port><address>cm-backup.example.com</address></server>
      <server><priority>10</priority><weight>5</weight><port>8443</port><address>cm-primary.example.com</address></server>
    </service>
    <service><name>_lorviklogin</name><error>NameError</error></service>
    <service><name>_morvane-phone-tftp</name><error>Whatever</error></service>
    <service><name>_sip</name><address>sip.example.com</address><port>5061</port></service>
    <service/>
  </serviceConfig>
  <edgeConfig>
    <sipEdgeServer><server><address>edge1.example.com</address><tlsPort>5061</tlsPort></server></sipEdgeServer>
    <xmppEdgeServer><server><address>edge1.example.com</address><tlsPort>5222x</tlsPort></server></xmppEdgeServer>
    <httpEdgeServer><server><address>edge1.example.com</address><tlsPort>8443</tlsPort></server>
                    <server><address>edge2.example.com</address><tlsPort>x8443</tlsPort></server></httpEdgeServer>
    <sipRequest><route>&lt;sip:edge1.example.com:5061;transport=tls;lr&gt;</route></sipRequest>
  </edgeConfig>
</getEdgeConfigResponse>
)";

// Members are destroyed in reverse order, so request and client go first, then the gateway, then
// the authority it was built with, and last the directory that holds their files. Keep dir_
// declared first.
class EdgeConfigRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The key manager and the configuration directory are prepared before anything else, since
        // the cache test writes and reads an encrypted file.
        draxel::storage::EncryptFileUtils::initializeEncryptKeyManager("edge-test");
        ZarvikCoreUtils::FileUtils::createDirectoryStructure(ZarvikCoreUtils::FileUtils::getConfigDirectory());
        authority_ = std::make_unique<zarviktest::TestCertificateAuthority>(dir_.path() + "/ca");
        gateway_ = std::make_unique<zarviktest::EdgeGateway>(dir_.path() + "/gw", *authority_);
        gateway_->setConfiguration(kAnswer);
        // The client trusts the root of the authority that the gateway was built with; other
        // clients in these tests are given another root to make the handshake fail.
        http_ = std::make_shared<TestEdgeHttpClient>(authority_->rootCertificate());
        request_ = std::make_unique<EdgeConfigRequestImpl>(http_);
    }

    EdgeConfigParams params() const {
        EdgeConfigParams p;
        p.host = "pontra-edge.example.com";
        p.port = gateway_->port();
        p.username = "edgeuser";
        p.password = std::string("edge-pass");
        p.domain = "example.com";
        p.serviceNames = {"_morvane-yelt", "_lorviklogin"};
        return p;
    }

    zarviktest::TempDir dir_;
    std::unique_ptr<zarviktest::TestCertificateAuthority> authority_;
    std::unique_ptr<zarviktest::EdgeGateway> gateway_;
    std::shared_ptr<TestEdgeHttpClient> http_;
    std::unique_ptr<EdgeConfigRequestImpl> request_;
};

// The same parameters are changed step by step, so refresh and ttlZero stay in force for every URL
// after the line that sets them. The domain goes into the path as Base64 without its padding.
TEST(EdgeConfigRequestUrl, UrlsAndValidation) {
    EdgeConfigParams p;
    p.host = "edge.example.com";
    p.port = 8443;
    p.domain = "ab";  // "YWI=" padded
    EXPECT_EQ(EdgeConfigRequestImpl::createRequestUrl(p), "https://edge.example.com:8443/YWI/get_edge_config");
    p.serviceNames = {"_morvane-yelt", "_lorviklogin"};
    EXPECT_EQ(EdgeConfigRequestImpl::createRequestUrl(p),
              "https://edge.example.com:8443/YWI/get_edge_config?service_name=_morvane-yelt&service_name=_lorviklogin");
    // Refresh changes the last path element and leaves the service names in the query.
    p.refresh = true;
    EXPECT_EQ(
        EdgeConfigRequestImpl::createRequestUrl(p),
        "https://edge.example.com:8443/YWI/get_edge_refresh?service_name=_morvane-yelt&service_name=_lorviklogin");
    // ttl=0 takes the first place in the query, so the service names after it are joined with an
    // ampersand.
    p.ttlZero = true;
    EXPECT_EQ(EdgeConfigRequestImpl::createRequestUrl(p),
              "https://edge.example.com:8443/YWI/get_edge_refresh?ttl=0&service_name=_morvane-yelt"
              "&service_name=_lorviklogin");
    p.serviceNames.clear();
    // An IPv6 address needs brackets, or its colons could not be told from the one before the
    // port.
    p.host = "2001:db8::1";
    p.domain = "a";  // "YQ==" padded twice
    EXPECT_EQ(EdgeConfigRequestImpl::createRequestUrl(p), "https://[2001:db8::1]:8443/YQ/get_edge_refresh?ttl=0");
    // Without a port the whole front of the URL is dropped, scheme, host and domain included, and
    // the reason is logged. What remains is the path and query, not an exception.
    p.port = 0;
    draxellogger::LogCapture capture;
    EXPECT_EQ(EdgeConfigRequestImpl::createRequestUrl(p), "/get_edge_refresh?ttl=0");
    EXPECT_TRUE(capture.contains("Unable to append the port to this hostname: 2001:db8::1"));

    // Each row spoils one field of an otherwise valid set, so the logged text can be tied to that
    // field.
    const struct {
        void (*change)(EdgeConfigParams&);
        const char* logged;
    } invalid[] = {
        {[](EdgeConfigParams& q) { q.host.clear(); }, "host not set"},
        {[](EdgeConfigParams& q) { q.port = 0; }, "port not set"},
        {[](EdgeConfigParams& q) { q.domain.clear(); }, "domain not set"},
        {[](EdgeConfigParams& q) { q.username.clear(); }, "username not set"},
        {[](EdgeConfigParams& q) { q.password = draxel::SecureString(); }, "password not set"},
    };
    // The call counter of this client shows whether a request got as far as the transport. It must
    // stay at 0 for the rejected sets.
    auto never = std::make_shared<TestEdgeHttpClient>("");
    EdgeConfigRequestImpl request(never);
    for (const auto& c : invalid) {
        EdgeConfigParams q;
        q.host = "edge";
        q.port = 443;
        q.domain = "example.com";
        q.username = "u";
        q.password = std::string("p");
        c.change(q);
        // A new capture for each row, so a message from an earlier row cannot satisfy the check.
        draxellogger::LogCapture log;
        EdgeConfig config;
        std::string xml;
        EXPECT_EQ(request.execute(q, config, xml), EdgeConfigRequest::ILLEGAL_ARGUMENT) << c.logged;
        EXPECT_TRUE(log.contains(c.logged));
    }
    EXPECT_EQ(never->calls.load(), 0);
    // A token stands in for user name and password.
    EdgeConfigParams tokenOnly;
    tokenOnly.host = "edge";
    tokenOnly.port = 443;
    tokenOnly.domain = "example.com";
    tokenOnly.token = std::string("token");
    EdgeConfig config;
    std::string xml;
    // The exact result is left open, because it depends on whether something listens on port 443
    // of this machine. Passing validation is the point, and the counter going from 0 to 1 confirms
    // it.
    EXPECT_NE(request.execute(tokenOnly, config, xml), EdgeConfigRequest::ILLEGAL_ARGUMENT);
    EXPECT_EQ(never->calls.load(), 1);
}

// The steps depend on each other: the first request obtains the cookie, the refresh sends it, and
// the last refresh goes to a gateway that no longer issues one. received() keeps growing, so index
// 0 is the first request and index 1 the refresh.
TEST_F(EdgeConfigRequestTest, ConfigurationFromTheGateway) {
    EdgeConfig config;
    std::string xml;
    ASSERT_EQ(request_->execute(params(), config, xml), EdgeConfigRequest::SUCCESS);
    EXPECT_EQ(xml, kAnswer);
    const auto received = gateway_->received();
    ASSERT_EQ(received.size(), 1u);
    // The domain has 11 bytes, which Base64 turns into 16 characters with one padding sign; the
    // path carries the 15 without it.
    EXPECT_EQ(received[0].target,
              "/ZXhhbXBsZS5jb20/get_edge_config?service_name=_morvane-yelt&service_name=_lorviklogin");
    EXPECT_EQ(received[0].header("User-Agent"), EdgeUtils::getInstance()->getHttpUserAgent());
    EXPECT_EQ(EdgeUtils::getInstance()->getHttpUserAgent().rfind("Quelto-Android-", 0), 0u);

    const OnPremService yelt = config.getOnPremService("_morvane-yelt");
    EXPECT_EQ(yelt.error, 0);
    ASSERT_EQ(yelt.locations.size(), 2u);
    EXPECT_EQ(yelt.locations[0].address, "cm-primary.example.com");  // priority 10 first
    EXPECT_EQ(yelt.locations[1].address, "cm-backup.example.com");
    const OnPremService lorvik = config.getOnPremService("_lorviklogin");
    // NameError maps to 3. The service still has one location, with default values, so an empty
    // list is not the sign of an error.
    EXPECT_EQ(lorvik.error, 3);
    ASSERT_EQ(lorvik.locations.size(), 1u);
    EXPECT_EQ(lorvik.locations[0], draxel::edge::OnPremServiceLocation());
    // An error text that is not recognised gives 6, the same code as a service that is absent.
    EXPECT_EQ(config.getOnPremService("_morvane-phone-tftp").error, 6);
    const OnPremService sip = config.getOnPremService("_sip");
    ASSERT_EQ(sip.locations.size(), 1u);
    EXPECT_EQ(sip.locations[0].address, "sip.example.com");
    EXPECT_EQ(sip.locations[0].port, 5061u);
    // The answer has five service elements; the empty one is left out.
    EXPECT_EQ(config.getOnPremServices().size(), 4u);

    // "5222x" is read up to the letter and gives 5222, while "x8443" below has no leading digit
    // and gives 0. The server with port 0 is still kept in the list.
    EXPECT_EQ(config.getXmppEdgeService().locations.at(0).tlsPort, 5222u);  // digits then letters
    ASSERT_EQ(config.getHttpEdgeService().locations.size(), 2u);
    EXPECT_EQ(config.getHttpEdgeService().locations[1].tlsPort, 0u);  // begins with a letter
    EXPECT_FALSE(config.getTurnEdgeService().isServiceAvailable());
    EXPECT_EQ(config.getSipRoutes(), std::vector<std::string>{"<sip:edge1.example.com:5061;transport=tls;lr>"});
    ASSERT_EQ(config.getCookies().size(), 1u);
    EXPECT_EQ(config.getCookies()[0].getName(), "X-Auth");

    // xmllint reads the same addresses from the same document.
    const std::string file = dir_.path() + "/answer.xml";
    zarviktest::writeFile(file, kAnswer);
    // XPath counts from 1, so server[2] is locations[1] here. The newline is added because xmllint
    // ends its output with one.
    EXPECT_EQ(zarviktest::commandOutput("xmllint --xpath 'string(/getEdgeConfigResponse/edgeConfig/httpEdgeServer/"
                                        "server[2]/address)' '" +
                                        file + "'"),
              config.getHttpEdgeService().locations[1].address + "\n");

    // A refresh carries the cookie and answers a fresh one.
    EdgeConfigParams refresh = params();
    refresh.refresh = true;
    refresh.serviceNames.clear();
    refresh.cookie = config.getCookies()[0];
    // Starts as a copy that already holds a cookie, so a count of one after the refresh means the
    // old cookie was replaced, not joined by a second.
    EdgeConfig refreshed = config;
    std::string none;
    ASSERT_EQ(request_->execute(refresh, refreshed, none), EdgeConfigRequest::SUCCESS);
    // A successful refresh yields a cookie and no configuration text.
    EXPECT_TRUE(none.empty());
    ASSERT_EQ(refreshed.getCookies().size(), 1u);
    EXPECT_NE(refreshed.getCookies()[0].getValue(), config.getCookies()[0].getValue());
    EXPECT_NE(gateway_->received().at(1).header("Cookie").find("X-Auth="), std::string::npos);
    EXPECT_EQ(gateway_->received().at(1).target, "/ZXhhbXBsZS5jb20/get_edge_refresh");

    // The gateway now answers the refresh without a new cookie. That is a failure even though the
    // exchange itself worked, and the configuration passed in must come back as it was.
    gateway_->setRefreshCookie(false);
    EdgeConfig unchanged = refreshed;
    EXPECT_EQ(request_->execute(refresh, unchanged, none), EdgeConfigRequest::FAILED_TO_REFRESH_COOKIE);
    EXPECT_EQ(unchanged, refreshed);
}

// Maps what can go wrong to distinct results: HTTP statuses, a refused password, a peer that does
// not speak TLS, and a certificate from another root.
TEST_F(EdgeConfigRequestTest, StatusesAndTransportFailures) {
    const struct {
        int status;
        EdgeConfigRequest::Result expected;
    } statuses[] = {
        {401, EdgeConfigRequest::AUTHENTICATION_FAILED}, {403, EdgeConfigRequest::AUTHENTICATION_FAILED},
        {429, EdgeConfigRequest::TOO_MANY_REQUESTS},     {404, EdgeConfigRequest::UNSUCCESSFUL_RESPONSE},
        {500, EdgeConfigRequest::UNSUCCESSFUL_RESPONSE},
    };
    for (const auto& s : statuses) {
        gateway_->setStatus(s.status);
        EdgeConfig config;
        std::string xml;
        EXPECT_EQ(request_->execute(params(), config, xml), s.expected) << s.status;
        EXPECT_TRUE(xml.empty());
    }
    // The forced status stays until it is changed. Without this line the gateway would go on
    // answering 500, the last row of the table, and the wrong password would not be what decides.
    gateway_->setStatus(200);
    EdgeConfigParams wrong = params();
    wrong.password = std::string("wrong");
    EdgeConfig config;
    std::string xml;
    EXPECT_EQ(request_->execute(wrong, config, xml), EdgeConfigRequest::AUTHENTICATION_FAILED);

    // A plain HTTP server where TLS is expected: the handshake fails.
    zarviktest::HttpsTestServer plain(dir_.path() + "/plain", zarviktest::HttpsServerOptions());
    auto plainHttp = std::make_shared<TestEdgeHttpClient>(authority_->rootCertificate());
    EdgeConfigRequestImpl toPlain(plainHttp);
    EdgeConfigParams p = params();
    // Changing the port is enough to reach the other server, as every name leads to 127.0.0.1.
    p.port = plain.port();
    EXPECT_EQ(toPlain.execute(p, config, xml), EdgeConfigRequest::SSL_CONNECTION_ERROR);

    // A certificate the client does not trust.
    auto untrusting = std::make_shared<TestEdgeHttpClient>(authority_->untrustedRootCertificate());
    // The same gateway with a client that trusts a different root. A refused certificate has its
    // own result, apart from the SSL_CONNECTION_ERROR of a handshake that broke down.
    EXPECT_EQ(EdgeConfigRequestImpl(untrusting).execute(params(), config, xml),
              EdgeConfigRequest::CERTIFICATE_VALIDATION_ERROR);
}

// Separates text that is not usable XML (PARSING_FAILURE) from well-formed XML lacking a required
// section (ELEMENT_DOES_NOT_EXIST). SIP, XMPP and HTTP servers and sipRequest are required;
// services and the TURN server are not.
TEST(EdgeConfigResponseParse, DamagedAnswersFailCleanly) {
    // The three required server sections in their shortest form, so that a case using them turns
    // on what surrounds them.
    const std::string servers =
        "<sipEdgeServer><server><address>s</address></server></sipEdgeServer>"
        "<xmppEdgeServer><server><address>x</address></server></xmppEdgeServer>"
        "<httpEdgeServer><server><address>h</address></server></httpEdgeServer>";
    // The binary case gives its length, 6, because the literal begins with a zero byte and would
    // otherwise become an empty string. The case with 17 MiB of blanks is well-formed and fails
    // for its size alone.
    const struct {
        std::string body;
        EdgeConfigResponse::Result expected;
    } cases[] = {
        {"", EdgeConfigResponse::PARSING_FAILURE},
        {"not xml at all", EdgeConfigResponse::PARSING_FAILURE},
        {std::string(kAnswer).substr(0, 300), EdgeConfigResponse::PARSING_FAILURE},
        {std::string("\0\1\2<x>", 6), EdgeConfigResponse::PARSING_FAILURE},
        {"<getEdgeConfigResponse>" + std::string(17 * 1024 * 1024, ' ') + "</getEdgeConfigResponse>",
         EdgeConfigResponse::PARSING_FAILURE},
        {"<getEdgeConfigResponse/>", EdgeConfigResponse::ELEMENT_DOES_NOT_EXIST},
        {"<getEdgeConfigResponse><edgeConfig>" + servers + "</edgeConfig></getEdgeConfigResponse>",
         EdgeConfigResponse::ELEMENT_DOES_NOT_EXIST},  // no sipRequest
        {"<getEdgeConfigResponse><edgeConfig>" + servers +
             "<sipRequest><!-- none --></sipRequest>"
             "</edgeConfig></getEdgeConfigResponse>",
         EdgeConfigResponse::SUCCESS},  // a comment passes with no routes
        {"<getEdgeConfigResponse><edgeConfig><sipEdgeServer><server><address>s</address></server></sipEdgeServer>"
         "<xmppEdgeServer><server><address>x</address></server></xmppEdgeServer><sipRequest><r>a</r></sipRequest>"
         "</edgeConfig></getEdgeConfigResponse>",
         EdgeConfigResponse::ELEMENT_DOES_NOT_EXIST},  // no httpEdgeServer
        {"<getEdgeConfigResponse><edgeConfig>" + servers +
             "<sipRequest><r>a</r></sipRequest>"
             "</edgeConfig></getEdgeConfigResponse>",
         EdgeConfigResponse::SUCCESS},  // no services, no TURN
        {"<getEdgeConfigResponse><edgeConfig><sipEdgeServer><server/></sipEdgeServer></edgeConfig>"
         "</getEdgeConfigResponse>",
         EdgeConfigResponse::ELEMENT_DOES_NOT_EXIST},
        {"<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><getEdgeConfigResponse>"
         "<edgeConfig>" +
             servers + "<sipRequest><r>&x;</r></sipRequest></edgeConfig></getEdgeConfigResponse>",
         EdgeConfigResponse::SUCCESS},
    };
    for (const auto& c : cases) {
        HttpClientResponse response;
        response.httpCode = 200;
        response.body = c.body;
        EdgeConfig config;
        // The message is cut to 200 characters because one of the bodies is 17 MiB long.
        EXPECT_EQ(EdgeConfigResponse(response).parse(config), c.expected) << c.body.substr(0, 200);
        // The last case declares an entity that points to /etc/passwd, whose root entry begins
        // with "root:". Parsing succeeds, but none of that file's content may turn up in a route.
        for (const auto& route : config.getSipRoutes()) EXPECT_EQ(route.find("root:"), std::string::npos);
    }
}

// Leading white space and a sign are accepted, and reading stops at the first character that is
// not a digit, so "5061;x" gives 5061. Text without a number gives 0, and so does a negative
// value. Too large a value is held at 2147483647, the greatest 32-bit int, instead of wrapping
// around.
TEST(EdgeConfigResponseParse, NumbersReadAsAStreamReadsAnInt) {
    const struct {
        const char* text;
        unsigned int expected;
    } cases[] = {{"5061", 5061},
                 {" \t\n5061", 5061},
                 {"+5061", 5061},
                 {"5061;x", 5061},
                 {"-5061", 0},
                 {"", 0},
                 {"x1", 0},
                 {"+", 0},
                 {"2147483647", 2147483647u},
                 {"99999999999", 2147483647u},
                 {"-99999999999", 0}};
    for (const auto& c : cases) {
        HttpClientResponse response;
        response.httpCode = 200;
        // Parsed twice on one thread: the second answer sees nothing of the first.
        for (int pass = 0; pass < 2; ++pass) {
            // The same text goes into port and priority, so both fields are held to the same
            // rules.
            response.body = std::string("<getEdgeConfigResponse><serviceConfig><service><name>_sip</name>") +
                            "<address>a</address><port>" + c.text + "</port><priority>" + c.text +
                            "</priority></service></serviceConfig></getEdgeConfigResponse>";
            EdgeConfig config;
            // The result is not checked: this body has no edgeConfig section. The services are
            // filled in all the same, which the assertion on locations confirms.
            EdgeConfigResponse(response).parse(config);
            const OnPremService sip = config.getOnPremService("_sip");
            ASSERT_EQ(sip.locations.size(), 1u) << c.text;
            EXPECT_EQ(sip.locations[0].port, c.expected) << c.text;
            EXPECT_EQ(sip.locations[0].priority, c.expected) << c.text;
        }
    }
}

// The body has every required section, so the absent TURN server is the one thing to report. It
// must not raise the level above Debug or be logged twice.
TEST(EdgeConfigResponseParse, MissingTurnServerIsOneDebugRecord) {
    HttpClientResponse response;
    response.httpCode = 200;
    response.body =
        "<getEdgeConfigResponse><edgeConfig>"
        "<sipEdgeServer><server><address>s</address></server></sipEdgeServer>"
        "<xmppEdgeServer><server><address>x</address></server></xmppEdgeServer>"
        "<httpEdgeServer><server><address>h</address></server></httpEdgeServer>"
        "<sipRequest><r>a</r></sipRequest></edgeConfig></getEdgeConfigResponse>";
    // Captures from Trace upwards, so that the Debug record is not filtered out and a stray Trace
    // record would be counted as well.
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    EdgeConfig config;
    ASSERT_EQ(EdgeConfigResponse(response).parse(config), EdgeConfigResponse::SUCCESS);
    std::vector<draxellogger::LogRecord> turn;
    for (const auto& record : capture.records()) {
        if (record.message.find("turnEdgeServer") != std::string::npos) turn.push_back(record);
    }
    ASSERT_EQ(turn.size(), 1u);
    EXPECT_EQ(turn[0].level, draxellogger::Level::Debug);
    EXPECT_EQ(turn[0].message, "Failed to find turnEdgeServer in response. Result is : ELEMENT_DOES_NOT_EXIST");
}

// Follows one cache through failure, success, expiry and reload. Later steps use the entries, the
// timeout and the file left by earlier ones, so they cannot be reordered freely.
TEST_F(EdgeConfigRequestTest, RecentlyUsedServersExpireAndTheCacheFileIsEncrypted) {
    // Time moves by advance() alone, so the expiry checks need no waiting and do not depend on the
    // speed of the machine.
    auto time = std::make_shared<draxel::ManualTimeSource>();
    RecentlyUsedServers servers(time);
    EXPECT_TRUE(servers.isEmpty());
    // An empty server name and an error code of 0 are both refused; 0 is also what getErrorCode
    // returns when there is no entry.
    EXPECT_FALSE(servers.addFailedServer("", 4));
    EXPECT_FALSE(servers.addFailedServer("edge1", 0));
    EXPECT_TRUE(servers.addFailedServer("edge1", EdgeConfigRequest::CONNECTION_FAILED));
    // 119 seconds is still within the default timeout and 121 is past it, so the two checks
    // enclose the limit.
    time->advance(std::chrono::seconds(119));
    EXPECT_TRUE(servers.isRecentlyFailed("edge1"));
    EXPECT_FALSE(servers.isRecentlySucceeded("edge1"));
    EXPECT_EQ(servers.getErrorCode("edge1"), 4);
    time->advance(std::chrono::seconds(2));  // 121 seconds
    EXPECT_FALSE(servers.isRecentlyFailed("edge1"));
    EXPECT_EQ(servers.getErrorCode("edge1"), 0);  // removed
    servers.setTimeoutInSec(0);                   // refused
    // This value is in force from here on: the success entered below is gone after 11 seconds.
    servers.setTimeoutInSec(10);

    EdgeConfig config;
    std::string xml;
    ASSERT_EQ(request_->execute(params(), config, xml), EdgeConfigRequest::SUCCESS);
    // A default configuration is not accepted as a success, so nothing is stored for edge1 until
    // the next line.
    EXPECT_FALSE(servers.addSuccessfulServer("edge1", EdgeConfig(), xml));
    ASSERT_TRUE(servers.addSuccessfulServer("edge1", config, xml));
    EXPECT_TRUE(servers.isRecentlySucceeded("edge1"));
    EXPECT_EQ(servers.getEdgeConfig("edge1"), config);
    const std::string path = RecentlyUsedServers::cacheFilePath();
    const std::string onDisk = zarviktest::readFile(path);
    ASSERT_FALSE(onDisk.empty());
    EXPECT_EQ(onDisk.find("getEdgeConfigResponse"), std::string::npos) << "stored encrypted";
    // Reading through the cache gives back the exact answer text, so the missing element name
    // above comes from encryption and not from an incomplete write.
    EXPECT_EQ(servers.readFromFile(), xml);

    // The same configuration again: the file is not rewritten (a rewrite
    // renames a new file into place: another inode and change time).
    const auto before = zarviktest::commandOutput("stat -c %i:%z '" + path + "'");
    // A new server name is accepted although the configuration is the same. The comparison is made
    // on the configuration, so the file stays untouched.
    EXPECT_TRUE(servers.addSuccessfulServer("edge2", config, xml));
    EXPECT_EQ(zarviktest::commandOutput("stat -c %i:%z '" + path + "'"), before);

    // A changed configuration with no answer text: memory updated, write refused, old file kept.
    EdgeConfig changed = config;
    changed.addSipRoute("extra");
    // False reports the refused write, not a refused entry: the cached configuration is already
    // the changed one. From here memory and file differ by the extra route.
    EXPECT_FALSE(servers.addSuccessfulServer("edge3", changed, ""));
    EdgeConfig cached;
    ASSERT_TRUE(servers.getCachedEdgeConfig(cached));
    EXPECT_EQ(cached, changed);
    EXPECT_EQ(zarviktest::readFile(path), onDisk);

    time->advance(std::chrono::seconds(11));
    EXPECT_FALSE(servers.isRecentlySucceeded("edge1"));
    servers.clearSuccessfulServers();
    EXPECT_TRUE(servers.isEmpty());

    // A new instance reads the cached file (without cookies) ...
    RecentlyUsedServers reread(time);
    ASSERT_TRUE(reread.getCachedEdgeConfig(cached));
    EXPECT_EQ(cached.getHttpEdgeService(), config.getHttpEdgeService());
    // The file holds the XML body, whereas cookies arrive in Set-Cookie headers, so they cannot be
    // restored from it.
    EXPECT_TRUE(cached.getCookies().empty());
    // ... and a damaged one gives an empty cache.
    zarviktest::writeFile(path, "garbage that is not a ciphertext");
    // The copy in memory has to go first, or the configuration loaded a moment ago could still be
    // returned and hide the damaged file.
    reread.clearAll();
    reread.initiateCachedEdgeConfig();
    EXPECT_FALSE(reread.getCachedEdgeConfig(cached));
    // writeToFile takes any text and does not check that it is an answer. This gives a file that
    // decrypts properly but does not hold a configuration, a different failure from the garbage
    // above, and a new instance must start empty with it too.
    ASSERT_TRUE(reread.writeToFile("<not-an-answer/>"));
    RecentlyUsedServers invalid;
    EXPECT_FALSE(invalid.getCachedEdgeConfig(cached));
}

}  // namespace
