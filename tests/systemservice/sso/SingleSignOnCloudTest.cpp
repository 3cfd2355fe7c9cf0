// A whole cloud sign-on with the real exchange against the npm OAuth 2.0
// server on loopback: code grant, user query, messenger exchange, the
// credentials stored in the user profile manager; then a timed refresh
// through the stored refresh token, and a refused refresh token that sends
// the next turn to the browser. A trace-level log capture of it all holds
// no code, token or unmasked identity.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppDirFiles.h"
#include "HeadlessBrowser.h"
#include "OAuthServer.h"
#include "SsoEngineFixture.h"
#include "TestSupport.h"
#include "draxel/AtomicFileWriter.h"
#include "draxel/CoalescedFileWriter.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"
#include "system/Postman.h"
#include "system/SingleSignOnClientSettings.h"
#include "systemservice/Credentials.h"

namespace ssoengine {

namespace {

const zarviktest::OAuthClients kClients{"C1111111111111111111111111111111111111111111111111111111111111111",
                                        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                        "C2222222222222222222222222222222222222222222222222222222222222222",
                                        "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
                                        "C3333333333333333333333333333333333333333333333333333333333333333"};

class CloudSignOn : public SingleSignOnTest {
protected:
    void SetUp() override {
        SingleSignOnTest::SetUp();
        // A profile address: the credentials are written to its encrypted file.
        setUser("", "jane@corp.example");
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile(authority_->rootCertificate());
        draxel::cert::CertificateValidityCache::clear();
        const auto& leaf = authority_->leaf();
        server_ = std::make_unique<zarviktest::OAuthServer>(dir_.path(), leaf.certificate, leaf.key, kClients);
        SingleSignOnClientSettings::setTest({kClients.testId, draxel::SecureString(kClients.testSecret), authorizeUrl(),
                                             server_->url("/test/identity/scim/v1/Users/me")});
        SingleSignOnClientSettings::setMessengerLoginUrl(server_->url("/messenger/login"));
        browser_ = std::make_shared<RecordingBrowser>();
    }
    void TearDown() override {
        if (impl_) impl_->clearAuthQueueAndTimers();
        pump();
        impl_.reset();
        sso_.reset();
        server_.reset();
        SingleSignOnClientSettings::useDefaults();
        draxel::cert::CertificateValidityCache::clear();
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile("");
        SingleSignOnTest::TearDown();
    }
    std::string authorizeUrl() const { return server_->url("/test/oxv/oauth2/v1/authorize"); }
    std::shared_ptr<SingleSignOn::Impl> engine() {
        impl_ = makeImpl(5, 120000);
        impl_->setPostman(std::make_shared<Postman>(factory_));
        timer_ = std::make_shared<RecordingTimer>(factory_);
        impl_->setOAuthTimer(timer_);
        sso_ = makeEngine();
        impl_->setSSOBrowser(browser_, sso_);
        return impl_;
    }
    // Pumps until the log holds one of the texts.
    bool waitForLog(draxellogger::LogCapture& capture, const std::vector<std::string>& texts) {
        return zarviktest::waitFor(
            [&] {
                pump();
                for (const auto& text : texts) {
                    if (capture.contains(text)) return true;
                }
                return false;
            },
            std::chrono::seconds(30));
    }
    // The targets the server received whose path contains `piece`.
    std::vector<std::string> targetsWith(const std::string& piece) const {
        std::vector<std::string> out;
        for (const auto& r : server_->received()) {
            if (r.target.find(piece) != std::string::npos) out.push_back(r.target);
        }
        return out;
    }
    // Pumps the dispatcher until the answers are in.
    bool waitForAnswers(std::size_t n) {
        return zarviktest::waitFor(
            [&] {
                pump();
                return answers_.size() >= n;
            },
            std::chrono::seconds(30));
    }
    std::shared_ptr<Credentials> creds(unsigned int id) { return profiles_->getCredentialsForAuthenticator(id); }

    std::unique_ptr<zarviktest::OAuthServer> server_;
    std::shared_ptr<RecordingBrowser> browser_;
    std::shared_ptr<RecordingTimer> timer_;
    std::shared_ptr<SingleSignOn::Impl> impl_;
    std::shared_ptr<SingleSignOn> sso_;
    std::vector<std::vector<std::uint32_t>> answers_;
};

}  // namespace

TEST_F(CloudSignOn, CodeToUuidToMessengerTokenThenRefreshThenARefusedRefreshToken) {
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    store_->addSSOEnabledServicesInfo(1800, true, false, false, {authorizeUrl()});
    auto impl = engine();
    impl->authenticatePrimaryCredential(1800, recorder(answers_), [](bool) {});
    ASSERT_EQ(browser_->navigations.size(), 1u);
    const std::string code = server_->issueCode(kClients.testId, authority_->rootCertificate());
    ASSERT_EQ(code.size(), 64u);
    impl->gotZuqalCodeInResult(draxel::SecureString(code));
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(answers_[0], std::vector<std::uint32_t>{});
    EXPECT_EQ(creds(1800)->getUsername(), "f1e2d3c4-uuid");
    const std::string access = plain(creds(1800)->getSecureOAuthToken());
    const std::string refresh = plain(creds(1801)->getSecurePassword());
    EXPECT_EQ(access.size(), 64u);
    EXPECT_EQ(refresh.size(), 64u);
    EXPECT_EQ(profiles_->getExpiresIn(1801), 86400 / 4 * 3);
    EXPECT_EQ(creds(1201)->getUsername(), "jane@example.com");
    EXPECT_TRUE(creds(1201)->getVerified());
    EXPECT_EQ(profiles_->getExpiresIn(1201), 2700);
    EXPECT_EQ(ConfigurationServiceProviderImpl().getConfigValue(L"BoshURL"), "https://bosh.example/http-bind");

    // A timed refresh goes through the stored refresh token, not the browser.
    profiles_->setCredentialsNeedsToBeRefreshed(1800, true);
    impl->appendAndAuthenticate(1800, Type::TIMED);
    ASSERT_TRUE(zarviktest::waitFor(
        [&] {
            pump();
            return plain(creds(1800)->getSecureOAuthToken()) != access;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(browser_->navigations.size(), 1u);
    EXPECT_TRUE(capture.contains("Nubra Credential not due for renewal"));

    // A refresh token the server does not know is dropped; the browser is next.
    profiles_->updateCredentials("f1e2d3c4-uuid", draxel::SecureString(std::string(64, 'f')),
                                 CredentialsAuthorizationModeEnum::Password, 1801, true);
    profiles_->setCredentialsNeedsToBeRefreshed(1800, true);
    impl->appendAndAuthenticate(1800, Type::TIMED);
    ASSERT_TRUE(zarviktest::waitFor(
        [&] {
            pump();
            return browser_->navigations.size() == 2u;
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(creds(1801)->getSecurePassword().empty());
    EXPECT_FALSE(creds(1801)->getVerified());

    for (const auto& m : capture.messages()) {
        EXPECT_EQ(m.find(code), std::string::npos) << m;
        EXPECT_EQ(m.find(access), std::string::npos) << m;
        EXPECT_EQ(m.find(refresh), std::string::npos) << m;
        EXPECT_EQ(m.find(kClients.testSecret), std::string::npos) << m;
        EXPECT_EQ(m.find("jane@example.com"), std::string::npos) << m;
    }
}

namespace {

using zarviktest::changedFiles;
using zarviktest::filesBelowAppDir;

}  // namespace

// A cloud sign-on driven by the engine alone (no life cycle around it)
// stores three credentials, their lifetimes and four configuration values:
// each file they change is put in place once, with one fsync of its
// content, and it reaches the disk by itself shortly after the done
// callback (the engine holds nothing once it is idle).
TEST_F(CloudSignOn, ACodeSignOnPutsEachChangedFileInPlaceOnceAfterItsDoneCallback) {
    store_->addSSOEnabledServicesInfo(1800, true, false, false, {authorizeUrl()});
    auto impl = engine();
    impl->authenticatePrimaryCredential(1800, recorder(answers_), [](bool) {});
    ASSERT_EQ(browser_->navigations.size(), 1u);
    const std::string code = server_->issueCode(kClients.testId, authority_->rootCertificate());
    ASSERT_EQ(code.size(), 64u);
    draxel::flushPendingFileWrites();
    const auto files = filesBelowAppDir();
    const auto counts = draxel::atomicWriteCounts();

    impl->gotZuqalCodeInResult(draxel::SecureString(code));
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(answers_[0], std::vector<std::uint32_t>{});
    // Written by the writer's own timer, without a flush from here.
    ASSERT_TRUE(zarviktest::waitFor(
        [&] {
            pump();
            return draxel::CoalescedFileWriter::process().pendingCount() == 0;
        },
        std::chrono::seconds(30)));

    const auto after = draxel::atomicWriteCounts();
    const std::size_t changed = changedFiles(files, filesBelowAppDir());
    const std::size_t replaced = after.replacements - counts.replacements;
    const std::size_t synced = after.fileSyncs - counts.fileSyncs;
    std::printf("cloud sign-on: %zu files changed, %zu replaced, fsyncs %zu of files and %zu of directories\n", changed,
                replaced, synced, after.directorySyncs - counts.directorySyncs);
    EXPECT_GT(changed, 0u);
    EXPECT_LE(replaced, changed) << "files put in place";
    EXPECT_LE(synced, changed) << "fsyncs of file contents";
    // What was stored reads back, from the disk as from the process.
    EXPECT_EQ(creds(1800)->getUsername(), "f1e2d3c4-uuid");
    EXPECT_EQ(plain(creds(1801)->getSecurePassword()).size(), 64u);
    EXPECT_TRUE(creds(1201)->getVerified());
    EXPECT_EQ(ConfigurationServiceProviderImpl().getConfigValue(L"BoshURL"), "https://bosh.example/http-bind");
}

}  // namespace ssoengine

namespace ssoengine {

// The same sign-on through a real headless browser: the sign-in form is
// shown (the engine asks for it), the user signs in, the out-of-band code
// page ends the browser step.
TEST_F(CloudSignOn, ARealHeadlessBrowserSignsInThroughTheFormAndTheCodePage) {
    ASSERT_TRUE(zarviktest::HeadlessBrowser::available())
        << "chromium, chromium-driver and python3-selenium are needed (scripts/install-deps.sh)";
    store_->addSSOEnabledServicesInfo(1800, true, false, false, {authorizeUrl()});
    auto browser = std::make_shared<zarviktest::HeadlessBrowser>(factory_, authority_->leaf().certificate, dir_.path(),
                                                                 "jane", "secret");
    // Through the facade: the listener reports to it.
    sso_ = makeEngine();
    impl_ = sso_->getImpl();
    sso_->setPostman(std::make_shared<Postman>(factory_));
    sso_->setOAuthTimer(std::make_shared<RecordingTimer>(factory_));
    sso_->setSSOBrowser(browser);
    std::vector<bool> displayed;
    sso_->authenticatePrimaryCredential(1800, recorder(answers_), [&](bool shown) { displayed.push_back(shown); });
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(answers_[0], std::vector<std::uint32_t>{});
    EXPECT_EQ(browser->calls, (std::vector<std::string>{"NavigateTo", "Show", "Hide"}));
    EXPECT_EQ(displayed, (std::vector<bool>{true, false}));
    EXPECT_EQ(creds(1800)->getUsername(), "f1e2d3c4-uuid");
    EXPECT_EQ(plain(creds(1801)->getSecurePassword()).size(), 64u);
    EXPECT_EQ(creds(1201)->getUsername(), "jane@example.com");
}

}  // namespace ssoengine

namespace ssoengine {

// The edge code grant against the npm server's edge grant: the code is
// traded through the gateway's token path, no identity is asked, and the
// answer's user id signs the edge credentials in; then the edge refresh
// through the stored refresh token.
TEST_F(CloudSignOn, EdgeCodeGrantThroughTheGatewayAsksNoIdentity) {
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    installEdgeState(true, false);
    setUser("jdoe", "jane@corp.example");
    SingleSignOnClientSettings::setOnPremClientId(kClients.edgeId);
    store_->addSSOEnabledServicesInfo(1001, true, true, false, {server_->url("/edge/oauth/authorize/x")});
    auto impl = engine();
    impl->authenticatePrimaryCredential(1001, recorder(answers_), [](bool) {});
    ASSERT_EQ(browser_->navigations.size(), 1u);
    const std::string code = server_->issueCode(kClients.edgeId, authority_->rootCertificate());
    ASSERT_EQ(code.size(), 64u);
    const std::size_t before = server_->received().size();
    impl->gotUnifiedCommunicationCodeInResult(draxel::SecureString(code));
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(answers_[0], std::vector<std::uint32_t>{});
    const auto received = server_->received();
    ASSERT_EQ(received.size(), before + 1);  // the grant only
    EXPECT_EQ(received.back().target, "/edge/oauth/access_token");
    const std::string access = plain(creds(1001)->getSecureOAuthToken());
    EXPECT_EQ(access.size(), 64u);
    EXPECT_EQ(creds(1001)->getUsername(), "jane@example.com");  // the answer's user_id
    const std::string refresh = plain(creds(1901)->getSecurePassword());
    EXPECT_EQ(refresh.size(), 64u);

    // The next sign-on goes through the refresh token on the gateway's token
    // path (its refresh grant), no browser; the request ends on the
    // dispatcher with the new access token stored.
    profiles_->setCredentialsNeedsToBeRefreshed(1001, true);
    impl->authenticatePrimaryCredential(1001, recorder(answers_), [](bool) {});
    ASSERT_TRUE(waitForAnswers(2));
    EXPECT_EQ(answers_[1], std::vector<std::uint32_t>{});
    EXPECT_EQ(browser_->navigations.size(), 1u);
    const auto refreshed = server_->received();
    ASSERT_EQ(refreshed.size(), received.size() + 1);
    EXPECT_EQ(refreshed.back().target, "/edge/oauth/access_token");
    EXPECT_NE(refreshed.back().body.find("grant_type=refresh_token"), std::string::npos);
    const std::string renewed = plain(creds(1001)->getSecureOAuthToken());
    EXPECT_EQ(renewed.size(), 64u);
    EXPECT_NE(renewed, access);
    EXPECT_EQ(creds(1001)->getUsername(), "jane@example.com");
    for (const auto& m : capture.messages()) {
        EXPECT_EQ(m.find(code), std::string::npos) << m;
        EXPECT_EQ(m.find(access), std::string::npos) << m;
        EXPECT_EQ(m.find(renewed), std::string::npos) << m;
        EXPECT_EQ(m.find(refresh), std::string::npos) << m;
        EXPECT_EQ(m.find("jane@example.com"), std::string::npos) << m;
    }
}

}  // namespace ssoengine

namespace ssoengine {

namespace {
const char kDropped[] = "arrived after its request was cancelled, dropped or left";
}  // namespace

// A cloud sign-on has traded its code when the user cancels and signs in
// on-premises: the cloud answer, arriving while the on-premises sign-on waits
// for its page, is dropped. Nothing of the cloud (its user, token, lifetime)
// reaches the on-premises authenticator, and the on-premises sign-on answers
// nothing until its own page comes.
TEST_F(CloudSignOn, ACodeAnswerAfterACancelLandsOnNoOtherSignOn) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    // Both environments on the loopback server: nothing leaves it whichever
    // the engine picks.
    SingleSignOnClientSettings::setProduction({kClients.productionId, draxel::SecureString(kClients.productionSecret),
                                               server_->url("/prod/oxv/oauth2/v1/authorize"),
                                               server_->url("/prod/identity/scim/v1/Users/me")});
    store_->addSSOEnabledServicesInfo(1800, true, false, false, {authorizeUrl()});
    store_->addSSOEnabledServicesInfo(1000, true, false, false, {server_->url("/siteb/oauth/authorize")});
    auto impl = engine();
    std::vector<std::vector<std::uint32_t>> cloud;
    impl->authenticatePrimaryCredential(1800, recorder(cloud), [](bool) {});
    const std::string code = server_->issueCode(kClients.testId, authority_->rootCertificate());
    ASSERT_EQ(code.size(), 64u);
    impl->gotZuqalCodeInResult(draxel::SecureString(code));
    impl->cancelSingleSignOn(601);
    impl->authenticatePrimaryCredential(1000, recorder(answers_), [](bool) {});
    ASSERT_EQ(browser_->navigations.size(), 2u);
    ASSERT_TRUE(waitForLog(capture, {"In getOAuthResponceUsingCodeDone", kDropped}));
    pump();
    EXPECT_FALSE(capture.contains("In getOAuthResponceUsingCodeDone"));
    EXPECT_EQ(timer_->ms(1000), -1);  // no refresh armed with the cloud token's lifetime
    EXPECT_TRUE(plain(creds(1000)->getSecureOAuthToken()).empty());
    EXPECT_EQ(cloud, (std::vector<std::vector<std::uint32_t>>{{601}}));
    EXPECT_TRUE(answers_.empty());
    EXPECT_TRUE(targetsWith("/Users/me").empty());
}

// An on-premises code is being traded when the life cycle signs in again
// for another authenticator on another site: the late answer is dropped, so
// its bearer token is never sent to the next request's site, and the next
// request goes on with its own page.
TEST_F(CloudSignOn, ALateOnPremisesCodeAnswerNeverTakesTheNextRequestsHost) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    SingleSignOnClientSettings::setOnPremClientId(kClients.edgeId);
    store_->addSSOEnabledServicesInfo(1000, true, false, false, {server_->url("/sitea/oauth/authorize")});
    store_->addSSOEnabledServicesInfo(2100, true, false, false, {server_->url("/siteb/oauth/authorize")});
    auto impl = engine();
    std::vector<std::vector<std::uint32_t>> first;
    impl->authenticatePrimaryCredential(1000, recorder(first), [](bool) {});
    const std::string code = server_->issueCode(kClients.edgeId, authority_->rootCertificate());
    ASSERT_EQ(code.size(), 64u);
    impl->gotUnifiedCommunicationCodeInResult(draxel::SecureString(code));
    impl->authenticatePrimaryCredential(2100, recorder(answers_), [](bool) {});
    ASSERT_EQ(browser_->navigations.size(), 2u);
    ASSERT_TRUE(waitForLog(capture, {"In getUCWhoAmIDoneWithCode", kDropped}));
    pump();
    EXPECT_EQ(targetsWith("/sitea/token/access_token").size(), 1u);
    EXPECT_TRUE(targetsWith("/whoami").empty());
    EXPECT_EQ(timer_->ms(2100), -1);
    EXPECT_TRUE(plain(creds(2100)->getSecureOAuthToken()).empty());
    EXPECT_EQ(first, (std::vector<std::vector<std::uint32_t>>{{601}}));
    EXPECT_TRUE(answers_.empty());

    // The next request's own code goes through its own site.
    const std::string second = server_->issueCode(kClients.edgeId, authority_->rootCertificate());
    impl->gotUnifiedCommunicationCodeInResult(draxel::SecureString(second));
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(answers_[0], std::vector<std::uint32_t>{});
    EXPECT_EQ(targetsWith("/whoami"), std::vector<std::string>{"/siteb/user/whoami"});
    EXPECT_EQ(creds(2100)->getUsername(), "jane@example.com");
    EXPECT_TRUE(creds(2100)->getVerified());
}

}  // namespace ssoengine
