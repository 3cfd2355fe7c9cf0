// From a browser result carrying an on-premises code to the done callback on
// the pumping thread (code exchange, identity query, credentials stored by
// the user profile manager), against bare libcurl making the same two HTTPS
// requests (an easy handle per request, the same certificate check against
// the test authority) to the same call-control site. The rounds alternate.
// Also counted: the services dispatcher tasks one sign-on runs.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CallControlSite.h"
#include "ExchangeTestSupport.h"
#include "SignOnBenchSupport.h"
#include "SsoEngineFixture.h"
#include "TestSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"
#include "system/Postman.h"
#include "system/WhoAmI.h"

namespace ssoengine {

namespace {

using zarviktest::CallControlSite;
using zarviktest::SiteRoute;

// The same name keys the site's routes and builds the URL in bare(), so both sides of the
// comparison reach one server; SetUp insists on nss_wrapper before anything uses it.
const char kServer[] = "sso1.cc.lan";
const std::string kAccess(64, 'c');
const std::string kRefresh(64, 'b');
const std::string kCode(48, 'a');

// The fixture holds one engine and one call-control site for the whole test. signOn() drives the
// engine from an authorization request to its done callback, and bare() replays the requests the
// site recorded for such a sign-on.
class SignOnBench : public SingleSignOnTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(CallControlSite::nameWrapperActive()) << "nss_wrapper is not active";
        SingleSignOnTest::SetUp();
        // A profile address: the credentials are written to its encrypted file.
        setUser("", "jane@corp.example");
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile(
            ssoexchange::authority().rootCertificate());
        // Clears validity results kept from earlier, so that certificates are judged against the
        // authority set just above.
        draxel::cert::CertificateValidityCache::clear();
        zarviktest::SiteOptions options;
        options.servers = {zarviktest::SiteServerSetup::named(kServer)};
        site_ = std::make_unique<CallControlSite>(siteDir_.path(), ssoexchange::authority(), options);
        site_->route(kServer, CallControlSite::kOnPremTokenPath, CallControlSite::onPremTokenAnswer(kAccess, kRefresh));
        SiteRoute who = SiteRoute::answer(200, "{\"user_id\":\"jane\"}", "application/json");
        // The identity route is given the very token that the exchange route hands out, which ties
        // the second request to the first.
        who.bearer = kAccess;
        site_->route(kServer, CallControlSite::kWhoAmIPath, who);
        store_->addSSOEnabledServicesInfo(1000, true, true, false,
                                          {site_->url(kServer, 8443, "/ssosp/oauth/authorize")});
        impl_ = makeImpl(1000000, 1);
        impl_->setPostman(std::make_shared<Postman>(factory_));
        impl_->setWhoAmI(std::make_shared<WhoAmI>(factory_));
        impl_->setOAuthTimer(std::make_shared<RecordingTimer>(factory_));
        sso_ = makeEngine();
        // The engine has to exist by now, because the browser is registered together with it.
        impl_->setSSOBrowser(std::make_shared<QuietBrowser>(), sso_);
        draxellogger::setLevel(draxellogger::Level::Warning);
    }
    void TearDown() override {
        // The queue and timers are cleared and the leftover tasks pumped while the engine and the
        // site still exist; only then are they released.
        impl_->clearAuthQueueAndTimers();
        pump();
        impl_.reset();
        sso_.reset();
        site_.reset();
        draxel::cert::CertificateValidityCache::clear();
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile("");
        SingleSignOnTest::TearDown();
    }
    // One sign-on; the part after the browser step is what the caller times.
    // Answers the dispatcher tasks run for it.
    std::size_t signOn(benchmark::State* state) {
        // A null state means a call outside a benchmark run, where there is no timer to pause.
        if (state) state->PauseTiming();
        // Marks the stored credentials as stale, so that a repeated sign-on asks for authorization
        // again instead of finishing with what the previous one stored.
        profiles_->setCredentialsNeedsToBeRefreshed(1000, true);
        bool done = false;
        impl_->authenticatePrimaryCredential(
            1000, [&](std::shared_ptr<SingleSignOn::ServiceEventList>) { done = true; }, [](bool) {});
        // Runs the tasks up to the browser step while the clock is stopped. If done is already set
        // here, the loop below is passed over and 0 tasks are returned.
        pump();
        if (done) {
            // Nothing to authorize: the round would time nothing.
            ++skipped_;
        }
        if (state) state->ResumeTiming();
        std::size_t tasks = 0;
        impl_->gotUnifiedCommunicationCodeInResult(draxel::SecureString(kCode));
        auto dispatcher = factory_->getServicesDispatcher();
        // Both loops stop at done, so tasks queued behind the callback are neither timed nor
        // counted. With three tasks queued and the second one setting done, the answer is 2 and
        // the third waits for a later pump().
        while (!done) {
            dispatcher->waitForDispatcherTask(1000);
            while (dispatcher->getQueueSize() > 0 && !done) {
                dispatcher->pumpNext();
                ++tasks;
            }
        }
        return tasks;
    }
    // The two requests as the site received them, replayed with libcurl.
    void bare(const std::vector<zarviktest::ReceivedRequest>& requests) {
        for (const auto& r : requests) {
            // libcurl keeps open connections in the handle, so a new handle makes each request pay
            // for its own connection and TLS handshake.
            CURL* easy = curl_easy_init();
            curl_slist* headers = nullptr;
            for (const auto& h : r.headers) {
                // libcurl writes these two itself from the URL and the body; copying them would
                // override its own values.
                if (h.first == "Host" || h.first == "Content-Length") continue;
                headers = curl_slist_append(headers, (h.first + ": " + h.second).c_str());
            }
            const std::string url = "https://" + std::string(kServer) + ":8443" + r.target;
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_CAINFO, ssoexchange::authority().rootCertificate().c_str());
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
            // Without a callback libcurl would print the body to stdout, amid the benchmark's
            // report.
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
            if (r.method == "POST") {
                // This option makes the request a POST and keeps only the pointer, so the body
                // must outlive the transfer; it belongs to the caller's vector and does.
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.c_str());
            }
            const CURLcode result = curl_easy_perform(easy);
            // The transfer reads the header list, so it is freed only afterwards; both releases
            // come before the throw, so a failed request leaks nothing.
            curl_slist_free_all(headers);
            curl_easy_cleanup(easy);
            if (result != CURLE_OK) throw std::runtime_error("bare request failed");
        }
    }

    int skipped_ = 0;
    // Declared before site_, so the directory is destroyed after the site that uses it.
    zarviktest::TempDir siteDir_{"ssobench"};
    std::unique_ptr<CallControlSite> site_;
    std::shared_ptr<SingleSignOn::Impl> impl_;
    std::shared_ptr<SingleSignOn> sso_;
};

}  // namespace

TEST_F(SignOnBench, OnPremisesCodeToDoneAgainstBareLibcurl) {
    // One sign-on first: its requests are what bare libcurl repeats.
    signOn(nullptr);  // the first also loads the profile
    const std::size_t before = site_->received(kServer, 8443).size();
    const std::size_t tasks = signOn(nullptr);
    auto received = site_->received(kServer, 8443);
    ASSERT_EQ(received.size(), before + 2u);
    // Keeps only the second sign-on's requests: if 2 were recorded before and 4 are now, these are
    // the entries at 2 and 3.
    const std::vector<zarviktest::ReceivedRequest> requests(received.begin() + static_cast<long>(before),
                                                            received.end());
    ASSERT_EQ(plain(profiles_->getCredentialsForAuthenticator(1901)->getSecurePassword()), kRefresh);
    std::printf("dispatcher tasks per sign-on: %zu\n", tasks);

    for (int round = 0; round < 4; ++round) {
        // Engine and bare runs are registered in turn, so slow drift of the machine touches both
        // alike. The lambdas hold this, which stays valid because the benchmarks run inside the
        // test body.
        benchmark::RegisterBenchmark(("engine/round" + std::to_string(round)).c_str(),
                                     [this](benchmark::State& state) {
                                         for (auto _ : state) signOn(&state);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(50);
        benchmark::RegisterBenchmark(("bare_libcurl/round" + std::to_string(round)).c_str(),
                                     [this, requests](benchmark::State& state) {
                                         for (auto _ : state) bare(requests);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(50);
    }
    // The share of the credential stores: the writes one sign-on makes.
    benchmark::RegisterBenchmark(
        "credential_stores",
        [this](benchmark::State& state) {
            long n = 0;
            for (auto _ : state) {
                // The counter makes every token and expiry time differ from the last, ending in 1,
                // then 2, so no iteration stores the values already there.
                const std::string access = kAccess + std::to_string(++n);
                profiles_->setExpiryTime(n, 1000);
                profiles_->setExpiresIn(3600, 1000);
                profiles_->setCredentialsTokenReuse(1000, true);
                profiles_->updateCredentials("jane", draxel::SecureString(access),
                                             CredentialsAuthorizationModeEnum::OAuth_SSO, 1000, true);
                profiles_->setExpiryTime(n, 1901);
                profiles_->setExpiresIn(86400, 1901);
                profiles_->updateCredentials("jane", draxel::SecureString(kRefresh + std::to_string(n)),
                                             CredentialsAuthorizationModeEnum::Password, 1901, true);
                // Tasks that the stores queue are run within the same timed iteration.
                pump();
            }
        })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
    // Made-up arguments holding only a program name, so benchmark flags given to the test binary
    // do not reach the library here.
    int argc = 1;
    char name[] = "sso_signon_benchmark";
    char* argv[] = {name, nullptr};
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    EXPECT_EQ(skipped_, 0) << "sign-ons that needed no authorization";
}

}  // namespace ssoengine
