// The cloud path: from a browser result carrying a cloud code to the done
// callback on the pumping thread (code exchange, user query, messenger token
// exchange, credentials and configuration keys stored), against bare libcurl
// making the same three HTTPS requests (an easy handle per request, the same
// certificate check against the test authority) to the same npm OAuth
// server. The rounds alternate. Each sign-on and each bare round gets a
// fresh code (untimed): a code is good for one exchange. The files a
// sign-on changes go to disk in one batch just after its done callback;
// each sign-on's batch is written before the next one starts (untimed, its
// time reported as writes_after_done_ms).

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "OAuthServer.h"
#include "SignOnBenchSupport.h"
#include "SsoEngineFixture.h"
#include "TestSupport.h"
#include "draxel/CoalescedFileWriter.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"
#include "system/Postman.h"
#include "system/SingleSignOnClientSettings.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"

namespace ssoengine {

namespace {

const zarviktest::OAuthClients kClients{"C1111111111111111111111111111111111111111111111111111111111111111",
                                        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                        "C2222222222222222222222222222222222222222222222222222222222222222",
                                        "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
                                        "C3333333333333333333333333333333333333333333333333333333333333333"};

class CloudSignOnBench : public SingleSignOnTest {
protected:
    void SetUp() override {
        SingleSignOnTest::SetUp();
        setUser("", "jane@corp.example");
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile(authority_->rootCertificate());
        draxel::cert::CertificateValidityCache::clear();
        const auto& leaf = authority_->leaf();
        server_ = std::make_unique<zarviktest::OAuthServer>(dir_.path(), leaf.certificate, leaf.key, kClients);
        SingleSignOnClientSettings::setTest({kClients.testId, draxel::SecureString(kClients.testSecret),
                                             server_->url("/test/oxv/oauth2/v1/authorize"),
                                             server_->url("/test/identity/scim/v1/Users/me")});
        SingleSignOnClientSettings::setMessengerLoginUrl(server_->url("/messenger/login"));
        store_->addSSOEnabledServicesInfo(1800, true, false, false, {server_->url("/test/oxv/oauth2/v1/authorize")});
        impl_ = makeImpl(1000000, 1);
        impl_->setPostman(std::make_shared<Postman>(factory_));
        impl_->setOAuthTimer(std::make_shared<RecordingTimer>(factory_));
        sso_ = makeEngine();
        impl_->setSSOBrowser(std::make_shared<QuietBrowser>(), sso_);
        draxellogger::setLevel(draxellogger::Level::Warning);
    }
    void TearDown() override {
        impl_->clearAuthQueueAndTimers();
        pump();
        impl_.reset();
        sso_.reset();
        server_.reset();
        SingleSignOnClientSettings::useDefaults();
        draxel::cert::CertificateValidityCache::clear();
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile("");
        SingleSignOnTest::TearDown();
    }
    std::string freshCode() {
        std::string code = server_->issueCode(kClients.testId, authority_->rootCertificate());
        if (code.empty()) throw std::runtime_error("no code");
        return code;
    }
    // One sign-on; the part after the browser step is what the caller times.
    // Answers the dispatcher tasks run for it; `code` gets the code used.
    std::size_t signOn(benchmark::State* state, std::string* usedCode = nullptr) {
        if (state) state->PauseTiming();
        // The files the sign-on before changed go to disk just after its
        // done callback (one batch): written here, untimed, so that every
        // sign-on starts with nothing pending and holds only its own writes.
        const auto flushStart = std::chrono::steady_clock::now();
        draxel::flushPendingFileWrites();
        flushMs_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - flushStart).count();
        profiles_->setCredentialsNeedsToBeRefreshed(1800, true);
        profiles_->setExpiryTime(0, 1201);  // else the messenger token is kept
        // A stored refresh token would renew the sign-on without the browser.
        profiles_->updateCredentials("", draxel::SecureString(), CredentialsAuthorizationModeEnum::Password, 1801,
                                     false);
        bool done = false;
        impl_->authenticatePrimaryCredential(
            1800, [&](std::shared_ptr<SingleSignOn::ServiceEventList>) { done = true; }, [](bool) {});
        pump();
        if (done) ++skipped_;
        const std::string code = freshCode();
        if (usedCode) *usedCode = code;
        if (state) state->ResumeTiming();
        std::size_t tasks = 0;
        impl_->gotZuqalCodeInResult(draxel::SecureString(code));
        auto dispatcher = factory_->getServicesDispatcher();
        while (!done) {
            dispatcher->waitForDispatcherTask(1000);
            while (dispatcher->getQueueSize() > 0 && !done) {
                dispatcher->pumpNext();
                ++tasks;
            }
        }
        return tasks;
    }
    // The three requests as the server received them, replayed with libcurl;
    // the exchange's code is replaced by a fresh one (untimed).
    void bare(benchmark::State& state, const std::vector<zarviktest::ReceivedRequest>& requests,
              const std::string& recordedCode) {
        state.PauseTiming();
        const std::string code = freshCode();
        state.ResumeTiming();
        for (const auto& r : requests) {
            CURL* easy = curl_easy_init();
            curl_slist* headers = nullptr;
            for (const auto& h : r.headers) {
                if (h.first == "Host" || h.first == "Content-Length") continue;
                headers = curl_slist_append(headers, (h.first + ": " + h.second).c_str());
            }
            std::string body = r.body;
            const std::size_t at = body.find(recordedCode);
            if (at != std::string::npos) body.replace(at, recordedCode.size(), code);
            const std::string url = server_->url(r.target);
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_CAINFO, authority_->rootCertificate().c_str());
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
            if (r.method == "POST") curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
            long status = 0;
            const CURLcode result = curl_easy_perform(easy);
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            curl_slist_free_all(headers);
            curl_easy_cleanup(easy);
            if (result != CURLE_OK || status != 200) throw std::runtime_error("bare request failed");
        }
    }

    int skipped_ = 0;
    double flushMs_ = 0;  // time spent writing the sign-ons' files after their done callbacks
    std::unique_ptr<zarviktest::OAuthServer> server_;
    std::shared_ptr<SingleSignOn::Impl> impl_;
    std::shared_ptr<SingleSignOn> sso_;
};

}  // namespace

TEST_F(CloudSignOnBench, CloudCodeToDoneAgainstBareLibcurl) {
    signOn(nullptr);  // the first also loads the profile
    std::string code;
    const std::size_t before = server_->received().size();
    const std::size_t tasks = signOn(nullptr, &code);
    // The server records each request as it ends (the issued code too): the
    // last one on each of the three paths is this sign-on's.
    std::vector<zarviktest::ReceivedRequest> received;
    ASSERT_TRUE(zarviktest::waitFor(
        [&] {
            received = server_->received();
            return received.size() >= before + 4u;
        },
        std::chrono::seconds(30)));
    std::vector<zarviktest::ReceivedRequest> requests;
    for (const char* path :
         {"/test/oxv/oauth2/v1/access_token", "/test/identity/scim/v1/Users/me", "/messenger/login"}) {
        for (auto it = received.rbegin(); it != received.rend(); ++it) {
            if (it->target.rfind(path, 0) == 0) {
                requests.push_back(*it);
                break;
            }
        }
    }
    ASSERT_EQ(requests.size(), 3u);
    ASSERT_NE(requests[0].body.find(code), std::string::npos);
    ASSERT_EQ(plain(profiles_->getCredentialsForAuthenticator(1801)->getSecurePassword()).size(), 64u);
    ASSERT_TRUE(profiles_->getCredentialsForAuthenticator(1201)->getVerified());
    std::printf("dispatcher tasks per cloud sign-on: %zu\n", tasks);

    for (int round = 0; round < 4; ++round) {
        benchmark::RegisterBenchmark(
            ("cloud_engine/round" + std::to_string(round)).c_str(),
            [this](benchmark::State& state) {
                draxel::flushPendingFileWrites();
                flushMs_ = 0;
                for (auto _ : state) signOn(&state);
                const auto lastFlush = std::chrono::steady_clock::now();
                draxel::flushPendingFileWrites();
                flushMs_ +=
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - lastFlush).count();
                // The batch of the sign-on before, per sign-on (untimed).
                state.counters["writes_after_done_ms"] = flushMs_ / static_cast<double>(state.iterations());
            })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(30);
        benchmark::RegisterBenchmark(("cloud_bare_libcurl/round" + std::to_string(round)).c_str(),
                                     [this, requests, code](benchmark::State& state) {
                                         for (auto _ : state) bare(state, requests, code);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(30);
    }
    // The share of the stores: the credential and configuration writes one
    // cloud sign-on makes.
    benchmark::RegisterBenchmark(
        "cloud_credential_and_config_stores",
        [this](benchmark::State& state) {
            long n = 0;
            ConfigurationServiceProviderImpl config;
            for (auto _ : state) {
                const std::string suffix = std::to_string(++n);
                profiles_->setExpiryTime(n, 1800);
                profiles_->setExpiresIn(3600, 1800);
                profiles_->updateCredentials("f1e2d3c4-uuid", draxel::SecureString(std::string(64, 'c') + suffix),
                                             CredentialsAuthorizationModeEnum::OAuth_SSO, 1800, true);
                profiles_->setExpiryTime(n, 1801);
                profiles_->setExpiresIn(64800, 1801);
                profiles_->updateCredentials("f1e2d3c4-uuid", draxel::SecureString(std::string(64, 'b') + suffix),
                                             CredentialsAuthorizationModeEnum::Password, 1801, true);
                profiles_->setExpiryTime(n, 1201);
                profiles_->setExpiresIn(2700, 1201);
                profiles_->updateCredentials("jane@example.com", draxel::SecureString(std::string(64, 'n') + suffix),
                                             CredentialsAuthorizationModeEnum::Nubra_SSO, 1201, true);
                config.setConfigValue(L"XmppQueltoCluster", "cluster" + suffix);
                config.setConfigValue(L"BoshURL", "https://bosh.example/" + suffix);
                config.setConfigValue(L"ServiceURL", "https://service.example/" + suffix);
                config.setConfigValue(L"nubraUserName", "jane@example.com");
                pump();
            }
        })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
    int argc = 1;
    char name[] = "sso_cloud_signon_benchmark";
    char* argv[] = {name, nullptr};
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    EXPECT_EQ(skipped_, 0) << "sign-ons that needed no authorization";
}

}  // namespace ssoengine
