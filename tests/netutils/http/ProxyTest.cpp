// Proxy choice: the proxy record's text form, getProxyFromList, the bypass
// table, the environment-driven platform proxy, the never-use policy and the
// moment a request takes it, and
// requests sent through a real forward proxy (tinyproxy) whose log shows
// which requests went through it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sstream>

#include "ForwardProxy.h"
#include "HttpTestEnvironment.h"
#include "HttpsTestServer.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/http/Proxy.h"
#include "draxelnetutils/http/Request.h"
#include "draxelnetutils/http/SystemProxyUsagePolicy.h"

using namespace draxel::http;

namespace {

template <typename T>
std::string printed(T value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

struct CountingReader : HttpProxyConfigurationReader {
    mutable std::atomic<int> calls{0};
    std::shared_ptr<Proxy> getHttpProxyForUrl(const std::string& url) const override {
        ++calls;
        auto proxy = std::make_shared<Proxy>();
        proxy->setProxyServer("proxy.test:8080 for " + url, ProxyType::HTTP);
        return proxy;
    }
};

// The proxy libcurl is to use for the request, as the request configuration
// decides it: none for an empty URL or a host on the bypass list.
std::string proxyFor(const Request& request) {
    const std::shared_ptr<Proxy> proxy = request.getProxy();
    if (!proxy || proxy->getURL().empty()) return std::string();
    ProxyBypassReader bypass(proxy->getBypassList());
    return bypass.isProxyRequired(HttpUtils::extractHostFromHttpUrl(request.getOptions()->url)) ? proxy->getURL()
                                                                                                : std::string();
}

void clearProxyEnvironment() {
    unsetenv("http-proxy");
    unsetenv("http-proxy-bypass");
    unsetenv("proxy-pac");
}

}  // namespace

TEST(Proxy, SerializeHidesCredentialsAndPrintersNameTheTypes) {
    Proxy proxy;
    EXPECT_EQ(proxy.serialize(), "[proxy]\n\t[bypass list]: \n");
    EXPECT_FALSE(proxy.isProxyServerSet());
    proxy.setProxyServer("http://proxy.test:3128", ProxyType::SOCKS5);
    proxy.setAuthentication("bob", draxel::SecureString(std::string("hunter2")), ProxyAuthentication::NTLM);
    proxy.setBypassList("a.test;b.test");
    EXPECT_TRUE(proxy.isProxyServerSet());
    const std::string text = proxy.serialize();
    EXPECT_EQ(text,
              "[proxy]\nServer: http://proxy.test:3128\nUsername: *****\nPassword: *****\n\t[bypass list]: "
              "a.test;b.test\n");
    EXPECT_EQ(text.find("bob"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(proxy.getUsername(), "bob");
    EXPECT_EQ(proxy.getPassword(), draxel::SecureString(std::string("hunter2")));
    EXPECT_EQ(proxy.getProxyAuthenticationType(), ProxyAuthentication::NTLM);

    // Credentials inside the URL are hidden too.
    Proxy inUrl;
    inUrl.setProxyServer("http://bob:hunter2@proxy.test:3128", ProxyType::HTTP);
    EXPECT_EQ(inUrl.serialize(), "[proxy]\nServer: http://*****@proxy.test:3128\n\t[bypass list]: \n");
    EXPECT_EQ(loggableProxyUrl("proxy.test:3128"), "proxy.test:3128");
    EXPECT_EQ(loggableProxyUrl("u@proxy.test"), "*****@proxy.test");

    EXPECT_EQ(printed(ProxyType::HTTP_1_0), "HTTP 1.0");
    EXPECT_EQ(printed(ProxyType::SOCKS5_HOSTNAME), "SOCKS 5 HOSTNAME");
    EXPECT_EQ(printed(static_cast<ProxyType::Type>(9)), "9");
    EXPECT_EQ(printed(ProxyAuthentication::DIGEST), "DIGEST");
    EXPECT_EQ(printed(static_cast<ProxyAuthentication::Type>(7)), "7");
}

TEST(Proxy, ProxyFromListBySchemeAndPrefix) {
    EXPECT_EQ(HttpUtils::getProxyFromList("", {"ftp=ftp.test:21", "plain.test:80"}), "plain.test:80");
    EXPECT_EQ(HttpUtils::getProxyFromList("https", {"https=http://wrong.test:1", "https=https://right.test:2"}),
              "https://right.test:2");
    EXPECT_EQ(HttpUtils::getProxyFromList("https", {"http=p.test:1", "https=p.test:1"}), "p.test:1");
    EXPECT_EQ(HttpUtils::getProxyFromList("https", {}), "");
    EXPECT_EQ(HttpUtils::getProxyFromList("HTTPS", {"https=p.test:1"}), "");
}

TEST(Proxy, BypassTable) {
    ProxyBypassReader reader("intranet; *.corp.test ,10.1.2.*");
    EXPECT_EQ(reader.getBypassListTokens(), (std::vector<std::string>{"intranet", "*.corp.test", "10.1.2.*"}));
    struct Case {
        std::string host;
        bool proxyRequired;
    };
    for (const Case& c : std::vector<Case>{{"INTRANET", false},
                                           {"intranet", false},
                                           {"a.corp.test", false},
                                           {"deep.b.CORP.test", false},
                                           {"10.1.2.7", false},
                                           {"10.1.3.7", true},
                                           {"corp.test", true},
                                           {"www.example.test", true},
                                           {"notintranet", true},
                                           {"", true}}) {
        EXPECT_EQ(reader.isProxyRequired(c.host), c.proxyRequired) << c.host;
    }
    // Stars inside a token: the texts around them must begin and end the host
    // and may not share characters.
    ProxyBypassReader starred("ab*ba;x*y*z.test");
    for (const Case& c : std::vector<Case>{{"aba", true},
                                           {"abba", false},
                                           {"ab-ba", false},
                                           {"abab", true},
                                           {"xyz.test", false},
                                           {"x1y2z.test", false},
                                           {"xzy.test", true},
                                           {"xyz.tes", true}}) {
        EXPECT_EQ(starred.isProxyRequired(c.host), c.proxyRequired) << c.host;
    }
    // A domain token matches every host below it, not the domain itself nor a
    // host whose last label merely ends with its text; the match ends the scan.
    ProxyBypassReader legacy("corp.test,nomatch");
    EXPECT_FALSE(legacy.isProxyRequired("www.corp.test"));
    EXPECT_TRUE(legacy.isProxyRequired("xcorp.test"));
    ProxyBypassReader empty("");
    draxellogger::LogCapture capture;
    EXPECT_TRUE(empty.isProxyRequired("a.test"));
    EXPECT_TRUE(capture.contains("Bypass List is empty, default to using the proxy"));
    // A token that is no valid pattern is skipped with a warning.
    ProxyBypassReader broken("(unclosed;b.test");
    EXPECT_TRUE(broken.isProxyRequired("a.test"));
    EXPECT_TRUE(capture.contains("Regex failed: "));
    EXPECT_FALSE(broken.isProxyRequired("b.test"));
}

TEST(Proxy, SystemProxyFromTheEnvironment) {
    clearProxyEnvironment();
    HttpProxyConfigurationReader reader;
    auto none = reader.getHttpProxyForUrl("https://a.test/");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->getURL(), "");

    setenv("http-proxy", "proxy.test:3128", 1);
    setenv("http-proxy-bypass", "local.test", 1);
    for (const char* url : {"https://a.test/", "http://a.test/", "a.test/no-scheme"}) {
        auto proxy = reader.getHttpProxyForUrl(url);
        EXPECT_EQ(proxy->getURL(), "proxy.test:3128") << url;
        EXPECT_EQ(proxy->getProxyType(), ProxyType::HTTP);
        EXPECT_EQ(proxy->getBypassList(), "local.test");
    }
    EXPECT_EQ(reader.getHttpProxyForUrl("ftp://a.test/")->getURL(), "");
    setenv("http-proxy", "", 1);
    EXPECT_EQ(reader.getHttpProxyForUrl("https://a.test/")->getURL(), "");

    // Under auto-configuration the Java side answers; without a VM none.
    setenv("http-proxy", "proxy.test:3128", 1);
    setenv("proxy-pac", "1", 1);
    EXPECT_EQ(reader.getHttpProxyForUrl("https://a.test/")->getURL(), "");
    clearProxyEnvironment();
}

TEST(Proxy, RequestChoosesItsOwnProxyThenTheSystemProxy) {
    auto reader = std::make_shared<CountingReader>();
    auto resolver = std::make_shared<SystemProxyResolver>();
    resolver->setHttpProxyConfigurationReader(reader);
    Request request("https://a.test/");
    request.setSystemProxyResolver(resolver);
    EXPECT_EQ(request.getProxy(), nullptr);
    EXPECT_EQ(reader->calls, 0);

    request.useSystemProxy(true);
    ASSERT_NE(request.getProxy(), nullptr);
    EXPECT_EQ(request.getProxy()->getURL(), "proxy.test:8080 for https://a.test/");
    EXPECT_EQ(reader->calls, 1);  // one platform look-up per URL
    request.getOptions()->url = "https://b.test/";
    EXPECT_EQ(request.getProxy()->getURL(), "proxy.test:8080 for https://b.test/");
    EXPECT_EQ(reader->calls, 2);

    auto own = std::make_shared<Proxy>();
    own->setProxyServer("own.test:1", ProxyType::HTTP);
    request.setProxy(own);
    EXPECT_EQ(request.getProxy(), own);
    EXPECT_EQ(reader->calls, 2);
}

TEST(Proxy, NeverUsePolicyHidesTheCachedSystemProxy) {
    auto reader = std::make_shared<CountingReader>();
    SystemProxyResolver resolver;
    resolver.setHttpProxyConfigurationReader(reader);
    EXPECT_NE(resolver.resolveSystemProxy("https://a.test/"), nullptr);
    resolver.addPolicy(SystemProxyUsagePolicy::NEVER_USE_SYSTEM_PROXY_POLICY);
    EXPECT_EQ(resolver.resolveSystemProxy("https://a.test/"), nullptr);
    resolver.addPolicy(SystemProxyUsagePolicy::USE_SYSTEM_PROXY_WHEN_REQUESTED_POLICY);
    auto back = resolver.resolveSystemProxy("https://a.test/");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getURL(), "proxy.test:8080 for https://a.test/");
    EXPECT_EQ(reader->calls, 1);

    resolver.removePolicy(draxel::common::Policy::PolicyNature::SYSTEM_PROXY_USAGE);
    draxellogger::LogCapture capture;
    EXPECT_NE(resolver.resolveSystemProxy("https://a.test/"), nullptr);
    EXPECT_TRUE(capture.contains("System Proxy Usage policy not available.") ||
                capture.contains("SystemProxyUsagePolicy is null and has not been enforced."));
}

TEST(Proxy, RequestObeysTheUsagePolicyOfTheMomentItWasMade) {
    using draxel::common::DefaultPoliciesStore;
    const std::shared_ptr<SystemProxyUsagePolicy> never = SystemProxyUsagePolicy::NEVER_USE_SYSTEM_PROXY_POLICY;
    const std::shared_ptr<SystemProxyUsagePolicy> use = SystemProxyUsagePolicy::USE_SYSTEM_PROXY_WHEN_REQUESTED_POLICY;
    struct Case {
        std::shared_ptr<SystemProxyUsagePolicy> whenMade;  // null: no default of that nature
        std::shared_ptr<SystemProxyUsagePolicy> whenAsked;
        bool proxied;
    };
    const Case cases[] = {{never, use, false}, {use, never, true}, {nullptr, never, true}};
    clearProxyEnvironment();
    setenv("http-proxy", "proxy.test:3128", 1);
    for (const Case& c : cases) {
        DefaultPoliciesStore::reset();
        if (c.whenMade) DefaultPoliciesStore::setPolicy(c.whenMade);
        Request request("https://a.test/");
        request.useSystemProxy(true);
        DefaultPoliciesStore::setPolicy(c.whenAsked);
        const std::shared_ptr<Proxy> proxy = request.getProxy();
        EXPECT_EQ(proxy != nullptr, c.proxied) << (c.whenMade ? c.whenMade->getName() : "none");
        if (proxy) {
            EXPECT_EQ(proxy->getURL(), "proxy.test:3128");
        }
        // Asked again for the same URL: the same answer, without a new look-up.
        EXPECT_EQ(request.getProxy(), proxy);
    }
    // A resolver set on the request answers instead; a null one means none.
    Request request("https://a.test/");
    request.useSystemProxy(true);
    request.setSystemProxyResolver(nullptr);
    EXPECT_EQ(request.getProxy(), nullptr);
    DefaultPoliciesStore::reset();
    clearProxyEnvironment();
}

TEST(Proxy, SystemProxyMatchesTheSchemeListForm) {
    // The platform reader's answer is getProxyFromList over "http=" and
    // "https=" entries of the configured server.
    clearProxyEnvironment();
    HttpProxyConfigurationReader reader;
    for (const char* server : {"p.test:1", "http://p.test:1", "https://p.test:1", "socks5://p.test:1", "://p.test"}) {
        setenv("http-proxy", server, 1);
        for (const char* url : {"https://a.test/", "http://a.test/", "a.test/", "ftp://a.test/", "HTTP://a.test/"}) {
            const std::string scheme = HttpUtils::extractProtocolFromHttpUrl(url);
            const std::string expected =
                HttpUtils::getProxyFromList(scheme, {std::string("http=") + server, std::string("https=") + server});
            EXPECT_EQ(reader.getHttpProxyForUrl(url)->getURL(), expected) << server << " " << url;
        }
    }
    clearProxyEnvironment();
}

// ---- through a real forward proxy ----

class ProxyWire : public ::testing::Test {
protected:
    void SetUp() override {
        clearProxyEnvironment();
        server_.reset(new zarviktest::HttpsTestServer(httptest::workDirectory(), {}));
        proxy_.reset(new zarviktest::ForwardProxy(httptest::workDirectory()));
    }
    void TearDown() override { clearProxyEnvironment(); }

    std::unique_ptr<zarviktest::HttpsTestServer> server_;
    std::unique_ptr<zarviktest::ForwardProxy> proxy_;
};

TEST_F(ProxyWire, EnvironmentProxyCarriesTheRequestAndTheBypassListGoesDirect) {
    setenv("http-proxy", proxy_->address().c_str(), 1);
    Request viaProxy(server_->url("/through-proxy"));
    viaProxy.useSystemProxy(true);
    const std::string chosen = proxyFor(viaProxy);
    EXPECT_EQ(chosen, proxy_->address());
    auto out = httptest::curlGet(viaProxy.getOptions()->url, "", chosen);
    EXPECT_EQ(out.code, CURLE_OK) << curl_easy_strerror(out.code);
    EXPECT_EQ(out.status, 200);
    EXPECT_TRUE(proxy_->sawRequestFor("GET " + server_->url("/through-proxy"))) << proxy_->logText();

    // Bypass by IPv4 prefix: the same server, reached directly.
    setenv("http-proxy-bypass", "localhost;127.0.0.*", 1);
    Request bypassed(server_->url("/bypassed"));
    bypassed.useSystemProxy(true);
    EXPECT_EQ(proxyFor(bypassed), "");
    out = httptest::curlGet(bypassed.getOptions()->url, "", proxyFor(bypassed));
    EXPECT_EQ(out.status, 200);

    // A request that did not ask for the system proxy goes direct too.
    unsetenv("http-proxy-bypass");
    Request plain(server_->url("/no-system-proxy"));
    EXPECT_EQ(proxyFor(plain), "");
    out = httptest::curlGet(plain.getOptions()->url, "", proxyFor(plain));
    EXPECT_EQ(out.status, 200);

    ASSERT_TRUE(server_->waitForRequests(3));
    EXPECT_FALSE(proxy_->sawRequestFor("/bypassed"));
    EXPECT_FALSE(proxy_->sawRequestFor("/no-system-proxy"));
    EXPECT_EQ(proxy_->requestLines().size(), 1u);
}

TEST_F(ProxyWire, NeverUsePolicySendsDirect) {
    setenv("http-proxy", proxy_->address().c_str(), 1);
    auto resolver = std::make_shared<SystemProxyResolver>();
    resolver->addPolicy(SystemProxyUsagePolicy::NEVER_USE_SYSTEM_PROXY_POLICY);
    Request request(server_->url("/never"));
    request.useSystemProxy(true);
    request.setSystemProxyResolver(resolver);
    EXPECT_EQ(proxyFor(request), "");
    const auto out = httptest::curlGet(request.getOptions()->url, "", proxyFor(request));
    EXPECT_EQ(out.status, 200);
    ASSERT_TRUE(server_->waitForRequests(1));
    EXPECT_TRUE(proxy_->requestLines().empty());
}

TEST_F(ProxyWire, HttpsGoesThroughTheProxyAsATunnel) {
    auto& ca = httptest::authority();
    zarviktest::HttpsTestServer tls(httptest::workDirectory(), zarviktest::HttpsServerOptions::withCertificate(
                                                                   ca.leaf().certificate, ca.leaf().key));
    setenv("http-proxy", proxy_->address().c_str(), 1);
    Request request(tls.url("/tunnel"));
    request.useSystemProxy(true);
    const auto out = httptest::curlGet(request.getOptions()->url, ca.rootCertificate(), proxyFor(request));
    EXPECT_EQ(out.code, CURLE_OK) << curl_easy_strerror(out.code);
    EXPECT_EQ(out.body, "hello");
    EXPECT_TRUE(proxy_->sawRequestFor("CONNECT 127.0.0.1:" + std::to_string(tls.port()))) << proxy_->logText();
}

TEST(ProxyWireAuthentication, CredentialsOfTheRequestProxyAreAccepted) {
    zarviktest::HttpsTestServer server(httptest::workDirectory(), {});
    zarviktest::ForwardProxy proxy(httptest::workDirectory(), "proxyuser", "proxypass");
    auto own = std::make_shared<Proxy>();
    own->setProxyServer(proxy.address(), ProxyType::HTTP);
    own->setAuthentication("proxyuser", draxel::SecureString(std::string("proxypass")), ProxyAuthentication::BASIC);
    Request request(server.url("/authenticated"));
    request.setProxy(own);
    ASSERT_EQ(proxyFor(request), proxy.address());

    draxel::SecureStringReader password;
    own->getPassword().getUnsecureString(password);
    auto out =
        httptest::curlGet(request.getOptions()->url, "", proxyFor(request), own->getUsername(), password.c_str());
    EXPECT_EQ(out.status, 200);
    out = httptest::curlGet(request.getOptions()->url, "", proxyFor(request));
    EXPECT_EQ(out.status, 407);
    EXPECT_EQ(server.received().size(), 1u);
}
