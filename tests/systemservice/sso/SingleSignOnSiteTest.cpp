// Whole on-premises sign-ons against the call-control site: the scripted
// browser loads the SSO routes over real HTTPS and reports to the real
// listener; the engine follows with the real exchange and who-am-I client
// and stores into the user profile manager of the real system service.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CallControlSite.h"
#include "ExchangeTestSupport.h"
#include "ScriptedBrowser.h"
#include "SsoEngineFixture.h"
#include "TestSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"
#include "system/Postman.h"
#include "system/SingleSignOnClientSettings.h"
#include "system/WhoAmI.h"
#include "systemservice/Credentials.h"

namespace ssoengine {

namespace {

using zarviktest::CallControlSite;
using zarviktest::SiteRoute;

// The single server of the site carries this name. The tests register their routes under it, and
// authorize() builds the URL from it, so all three have to agree.
const char kServer[] = "sso1.cc.lan";
const std::string kRedirect = "https://app.redirect.lan/cb";
// Each secret is a run of its own letter, so a hit in the log checks points to one secret and
// can't be a piece of another.
const std::string kAccess(64, 'c');
const std::string kRefresh(64, 'b');
const std::string kCode(48, 'a');

// Plays the sign-on page granting access at once: a 302 whose Location carries the result, an
// access token after "#" for the implicit grant or a code after "?" for the code grant.
SiteRoute redirect(const std::string& location) {
    SiteRoute route;
    route.status = 302;
    route.headers.emplace_back("Location", location);
    return route;
}

class OnPremSignOn : public SingleSignOnTest {
protected:
    void SetUp() override {
        // A failed assertion leaves SetUp early, yet gtest still calls TearDown, which is why the
        // engine pointer is tested there before use.
        ASSERT_TRUE(CallControlSite::nameWrapperActive()) << "nss_wrapper is not active";
        SingleSignOnTest::SetUp();
        // A profile address: the credentials are written to its encrypted file.
        setUser("", "jane@corp.example");
        // The site's certificate comes from this same authority, so its root has to be trusted
        // before the first HTTPS request. Trust file and validity cache are static state: the
        // cache is emptied after the switch so that no verdict reached under other roots is
        // reused.
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile(
            ssoexchange::authority().rootCertificate());
        draxel::cert::CertificateValidityCache::clear();
        zarviktest::SiteOptions options;
        options.servers = {zarviktest::SiteServerSetup::named(kServer)};
        site_ = std::make_unique<CallControlSite>(siteDir_.path(), ssoexchange::authority(), options);
        browser_ = std::make_shared<zarviktest::ScriptedBrowser>(factory_, ssoexchange::authority().rootCertificate(),
                                                                 kRedirect);
        sso_ = makeEngine();
        sso_->setPostman(std::make_shared<Postman>(factory_));
        sso_->setWhoAmI(std::make_shared<WhoAmI>(factory_));
        sso_->setOAuthTimer(std::make_shared<RecordingTimer>(factory_));
        sso_->setSSOBrowser(browser_);
    }
    void TearDown() override {
        // Drop queued work and timers first, then pump, so that tasks already posted run while
        // engine, browser and site still exist. The engine is released before the browser and the
        // site it talks to.
        if (sso_) sso_->clearAuthQueueAndTimers();
        pump();
        sso_.reset();
        browser_.reset();
        site_.reset();
        // Undoes the static changes of SetUp, so a later test in this process doesn't inherit this
        // authority or its cached verdicts.
        draxel::cert::CertificateValidityCache::clear();
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile("");
        SingleSignOnTest::TearDown();
    }
    std::string authorize() const { return site_->url(kServer, 8443, "/ssosp/oauth/authorize"); }
    // Pumps on each poll because the test thread is the dispatcher: merely sleeping here would
    // leave the posted tasks, and so the answers, undelivered. The number n counts answered
    // requests, not the codes inside an answer.
    bool waitForAnswers(std::size_t n) {
        return zarviktest::waitFor(
            [&] {
                pump();
                return answers_.size() >= n;
            },
            std::chrono::seconds(30));
    }
    std::shared_ptr<Credentials> creds(unsigned int id) { return profiles_->getCredentialsForAuthenticator(id); }

    zarviktest::TempDir siteDir_{"ssosite"};
    std::unique_ptr<CallControlSite> site_;
    std::shared_ptr<zarviktest::ScriptedBrowser> browser_;
    std::shared_ptr<SingleSignOn> sso_;
    // One inner list per answered request, holding its error codes. An empty inner list means
    // success.
    std::vector<std::vector<std::uint32_t>> answers_;
};

}  // namespace

// The token arrives in the redirect itself. No token route is registered, so the sign-on has to
// finish with the who-am-I request alone.
TEST_F(OnPremSignOn, ImplicitGrantIsVerifiedByTheLegacyWhoAmIAndStoredInMode2) {
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    site_->route(kServer, "/ssosp/oauth/authorize",
                 redirect(kRedirect + "#access_token=" + kAccess + "&token_type=Bearer&expires_in=3600"));
    site_->route(kServer, CallControlSite::kWhoAmIPath, CallControlSite::whoAmIAnswer("jane", kAccess));
    store_->addSSOEnabledServicesInfo(1000, true, false, false, {authorize()});
    sso_->authenticatePrimaryCredential(1000, recorder(answers_), [](bool) {});
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(answers_[0], std::vector<std::uint32_t>{});
    EXPECT_EQ(creds(1000)->getUsername(), "jane");
    EXPECT_EQ(ssoexchange::plain(creds(1000)->getSecureOAuthToken()), kAccess);
    EXPECT_EQ(creds(1000)->getAuthorizationMode(), CredentialsAuthorizationModeEnum::OAuth_SSO);
    EXPECT_TRUE(creds(1000)->getVerified());
    for (const auto& m : capture.messages()) EXPECT_EQ(m.find(kAccess), std::string::npos) << m;
}

// The redirect brings just a code, which the engine trades at the token route for an access and a
// refresh token before it asks who the user is.
TEST_F(OnPremSignOn, CodeGrantExchangesAsksWhoAndKeepsTheRefreshToken) {
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    site_->route(kServer, "/ssosp/oauth/authorize", redirect(kRedirect + "?code=" + kCode));
    site_->route(kServer, CallControlSite::kOnPremTokenPath, CallControlSite::onPremTokenAnswer(kAccess, kRefresh));
    SiteRoute who = SiteRoute::answer(200, "{\"user_id\":\"jane\"}", "application/json");
    // Ties the who-am-I route to the token handed out by the exchange, so the request has to carry
    // that token and not the code.
    who.bearer = kAccess;
    site_->route(kServer, CallControlSite::kWhoAmIPath, who);
    // The third argument, false in the implicit test, marks the service for token reuse.
    store_->addSSOEnabledServicesInfo(1000, true, true, false, {authorize()});
    sso_->authenticatePrimaryCredential(1000, recorder(answers_), [](bool) {});
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(answers_[0], std::vector<std::uint32_t>{});
    EXPECT_EQ(creds(1000)->getUsername(), "jane");
    EXPECT_EQ(ssoexchange::plain(creds(1000)->getSecureOAuthToken()), kAccess);
    // The two tokens live apart: the access token as the OAuth token of 1000, the refresh token as
    // the password of 1901.
    EXPECT_EQ(ssoexchange::plain(creds(1901)->getSecurePassword()), kRefresh);
    EXPECT_EQ(profiles_->getExpiresIn(1901), 86400);
    EXPECT_NE(sso_->getImpl()->getPromptTimeMgr(), nullptr);
    for (const auto& m : capture.messages()) {
        EXPECT_EQ(m.find(kAccess), std::string::npos) << m;
        EXPECT_EQ(m.find(kRefresh), std::string::npos) << m;
        EXPECT_EQ(m.find(kCode), std::string::npos) << m;
    }
}

}  // namespace ssoengine
