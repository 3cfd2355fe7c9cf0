// The scripted browser loading SSO pages of the call-control site over real
// HTTPS and reporting them to the real listener, which tells a recording
// engine what they mean.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BrowserListenerImpl.h"
#include "CallControlSite.h"
#include "ExchangeTestSupport.h"
#include "ScriptedBrowser.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "sso/SingleSignOn.h"
#include "system/NubraToken.h"
#include "system/OAuthToken.h"
#include "systemservice/ServiceEvent.h"

namespace {

using namespace DraxelUnified;
using zarviktest::CallControlSite;
using zarviktest::SiteRoute;

// Both names must resolve to the local site, which is why SetUp insists on the name wrapper. The
// second server presents a certificate for a different host.
const char kServer[] = "sso1.cc.lan";
const char kWrong[] = "wrong.cc.lan";
const std::string kRedirect = "https://app.redirect.lan/cb";

// Turns each report into one line of text, so that a test can compare kind, content and order of
// the reports as a single list.
class SiteEngine : public SingleSignOn {
public:
    // A fixed 1800 with no token reuse selects how the listener reads a page. With these answers a
    // SAMLRequest form is passed over in silence and a result page yields a "zuqal" entry.
    unsigned int getCurrentService() override { return 1800; }
    bool getCurrentServerTokenCanBeReused() override { return false; }
    void gotOAuthTokenInResult(std::shared_ptr<OAuthToken> token) override {
        calls.push_back("token:" + ssoexchange::plain(token->getAccessToken()));
    }
    void gotNubraTokenInResult(std::shared_ptr<NubraToken>) override { calls.push_back("nubra"); }
    void gotZuqalCodeInResult(const draxel::SecureString& code) override {
        calls.push_back("zuqal:" + ssoexchange::plain(code));
    }
    void gotUnifiedCommunicationCodeInResult(const draxel::SecureString& code) override {
        calls.push_back("code:" + ssoexchange::plain(code));
    }
    void noTokenInResult(std::shared_ptr<ServiceEventList> errors) override {
        // The codes are joined without a separator: an empty list gives "none[]", one error gives
        // "none[400]", and two would run together as "none[400603]".
        std::string text = "none[";
        for (const auto& e : *errors) text += std::to_string(e->getCode());
        calls.push_back(text + "]");
    }
    std::vector<std::string> calls;
};

// A 302 answer with only a Location. The location may be a path on the same host or a full URL,
// and both forms are used below.
SiteRoute redirect(const std::string& location) {
    SiteRoute route;
    route.status = 302;
    route.headers.emplace_back("Location", location);
    return route;
}

class BrowserListenerSite : public ssoexchange::ExchangeTest {
protected:
    void SetUp() override {
        // Checked before anything is built: without the wrapper the .lan names would not resolve,
        // and each page would fail for a reason unrelated to the listener.
        ASSERT_TRUE(CallControlSite::nameWrapperActive()) << "nss_wrapper is not active";
        ExchangeTest::SetUp();
        zarviktest::SiteOptions options;
        options.servers = {zarviktest::SiteServerSetup::named(kServer),
                           zarviktest::SiteServerSetup::named(kWrong, zarviktest::SiteServerKind::WrongHost)};
        site = std::make_unique<CallControlSite>(siteDir.path(), ssoexchange::authority(), options);
        const std::string html = "text/html";
        // An ordinary sign-in form. It posts but holds no SAML field, so it counts as a finished
        // page without a token and is reported as "none[]".
        site->route(kServer, "/sso/login",
                    SiteRoute::answer(200,
                                      "<html><body><form method=\"post\" action=\"/sso/login\">"
                                      "<input name=\"username\"><input name=\"password\" type=\"password\">"
                                      "</form></body></html>",
                                      html));
        site->route(kServer, "/sso/missing", SiteRoute::answer(404, "<html>not here</html>", html));
        site->route(kServer, "/sso/broken", SiteRoute::answer(503, "<html>down</html>", html));
        // An error status like the missing page above, but the meta refresh in its body makes the
        // listener stay silent instead of reporting 400.
        site->route(kServer, "/sso/refresh",
                    SiteRoute::answer(
                        403, "<html><head><meta http-equiv=\"refresh\" content=\"0;url=/x\"></head></html>", html));
        site->route(kServer, "/sso/start", redirect("/sso/saml"));
        // The attribute is in capitals here and in small letters in the request form below; both
        // must be recognised as a post.
        site->route(kServer, "/sso/saml",
                    SiteRoute::answer(200,
                                      "<html><body onload=\"document.forms[0].submit()\"><form METHOD=\"POST\">"
                                      "<input type=\"hidden\" name=\"SAMLResponse\" value=\"PHNhbWw+\"></form>"
                                      "</body></html>",
                                      html));
        site->route(kServer, "/sso/samlrequest",
                    SiteRoute::answer(200,
                                      "<html><body><form method=\"post\"><input name=\"SAMLRequest\" value=\"x\">"
                                      "</form></body></html>",
                                      html));
        // The token travels in the fragment of the redirect target, so the listener has to read it
        // from the URL and not from a page.
        site->route(kServer, "/sso/done",
                    redirect(kRedirect + "#access_token=tok42&token_type=Bearer&expires_in=3600"));
        // The code stands in the title and again after "code=" in the body, with line breaks and a
        // &nbsp; around it. Without its tags the text is the code, "code=" and the code again;
        // both sides must come out as Zq0de7 despite the padding.
        site->route(kServer, "/sso/result",
                    SiteRoute::answer(200,
                                      "<html><head><title>Zq0de7</title></head>\r\n<body><div>code=</div>"
                                      "<div>Zq0de7</div>&nbsp;\n</body></html>",
                                      html));
        // The status is 200, so only the title together with FAILURE in the body marks this page
        // as an error.
        site->route(
            kServer, "/sso/messenger-error",
            SiteRoute::answer(200, "<html><title>Pelquin Single Sign On</title><body>FAILURE</body></html>", html));
        browser = std::make_shared<zarviktest::ScriptedBrowser>(factory, ssoexchange::authority().rootCertificate(),
                                                                kRedirect);
        engine = std::make_shared<SiteEngine>();
        // The listener does not keep the engine alive; the fixture's member does. Were it released
        // earlier, reports would be dropped.
        browser->RegisterListener(std::make_shared<BrowserListenerImpl>(factory, engine));
    }
    void TearDown() override {
        // The browser goes before the site it loads from, and the base fixture goes last.
        browser.reset();
        site.reset();
        ExchangeTest::TearDown();
    }
    std::vector<std::string> visit(const std::string& url) {
        // Cleared first, so the result belongs to this visit alone. The pump then runs what the
        // navigation queued on the dispatcher before the list is returned as a copy.
        engine->calls.clear();
        browser->NavigateTo(url);
        factory->getServicesDispatcher()->pumpAll();
        return engine->calls;
    }

    zarviktest::TempDir siteDir{"ssobrowsersite"};
    std::unique_ptr<CallControlSite> site;
    std::shared_ptr<zarviktest::ScriptedBrowser> browser;
    std::shared_ptr<SiteEngine> engine;
};

TEST_F(BrowserListenerSite, PagesOfTheSiteAsTheListenerReadsThem) {
    struct Case {
        std::string path;
        std::vector<std::string> calls;
    };
    // An empty list means the listener must say nothing, which differs from "none[]", a report
    // without an error code. The 404 and the 503 page both come out as 400.
    for (const auto& c : std::vector<Case>{
             {"/sso/login", {"none[]"}},
             {"/sso/missing", {"none[400]"}},
             {"/sso/broken", {"none[400]"}},
             {"/sso/refresh", {}},  // the non-authorized user's redirect
             {"/sso/start", {}},    // redirected to the SAML post, an intermediate page
             {"/sso/samlrequest", {}},
             {"/sso/done", {"token:tok42"}},
             {"/sso/result", {"zuqal:Zq0de7"}},
             {"/sso/messenger-error", {"none[602]"}},
         }) {
        EXPECT_EQ(visit(site->url(kServer, 8443, c.path)), c.calls) << c.path;
    }
    // The certificate names another host.
    EXPECT_EQ(visit(site->url(kWrong, 8443, "/sso/login")), (std::vector<std::string>{"none[603]"}));
    // Every call was recorded on the dispatcher thread.
    ASSERT_FALSE(browser->calls().empty());
    // The assertion above keeps this loop from passing on an empty list.
    for (const auto& call : browser->calls()) EXPECT_EQ(call.thread, std::this_thread::get_id()) << call.what;
    // The redirect URI is not fetched.
    for (const auto& url : browser->fetched()) EXPECT_EQ(url.rfind(kRedirect, 0), std::string::npos) << url;
}

}  // namespace
