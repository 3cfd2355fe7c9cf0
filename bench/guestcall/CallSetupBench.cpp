// A guest call's set-up in host mode, from startCall to Connected: the engine
// (allocation, media initialisation, offer, the wait round that brings the
// far end's answer, applying it) against the loopback guest-call server
// relaying to the far-end program, and the same three HTTPS exchanges made
// with bare libcurl easy handles over fresh connections (the far end answers
// those offers too). Each round's hang-up and release are not timed.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "GuestCallServer.h"
#include "MediaPeerProcess.h"
#include "TestCertificateAuthority.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"
#include "draxelnetutils/netutils/GlobalInit.h"
#include "mediaengine/Engine.h"
#include "queltocservice/JSONObject.h"
#include "queltocservice/VynCallImpl.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"

namespace {

using State = DraxelUnified::VynCallStateEnum;

struct Environment {
    Environment() {
        draxellogger::setLevel(draxellogger::Level::Warning);
        (void)draxel::netutils::GlobalInit();
        char pattern[] = "/tmp/zarvik-callsetup-bench-XXXXXX";
        dir = mkdtemp(pattern);
        setenv("APPDIR", dir.c_str(), 1);
        Draxel::media::rtp::EngineControl::setBenchmarkScore(2000);
        ca = std::make_unique<zarviktest::TestCertificateAuthority>(dir + "/ca");
        zarviktest::MediaPeerOptions peer;
        peer.srtp = false;
        peer.logPath = dir + "/far-end.log";
        zarviktest::GuestCallServerOptions options;
        options.farEndCommand = zarviktest::mediaPeerCommand(dir + "/far-end.json", peer);
        server = std::make_unique<zarviktest::GuestCallServer>(dir, *ca, options);
        server->setHoldTime(std::chrono::seconds(1));
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile(ca->rootCertificate());
        engine = std::make_shared<DraxelUnified::VynCallImpl>(factory);
        engine->setServerName(server->server());
        ready = pumpUntil([&] { return engine->getCallState() == State::Disconnected; });
    }
    bool pumpUntil(const std::function<bool()>& done) {
        const auto dispatcher = factory->getServicesDispatcher();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (true) {
            dispatcher->pumpAll();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            dispatcher->waitForDispatcherTask(1);
        }
    }
    std::string dir;
    std::unique_ptr<zarviktest::TestCertificateAuthority> ca;
    std::unique_ptr<zarviktest::GuestCallServer> server;
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory = std::make_shared<DraxelUnified::UnifiedFactory>();
    std::shared_ptr<DraxelUnified::VynCallImpl> engine;
    bool ready = false;
};

Environment& environment() {
    static auto* env = new Environment();  // lives as long as the process
    return *env;
}

void EngineHostCallSetup(benchmark::State& state) {
    Environment& env = environment();
    if (!env.ready) {
        state.SkipWithError("the server did not answer");
        return;
    }
    for (auto _ : state) {
        env.engine->startCall();
        if (!env.pumpUntil([&] { return env.engine->getCallState() == State::Connected; })) {
            state.SkipWithError("not connected");
            break;
        }
        state.PauseTiming();
        env.engine->endCall();
        const bool ended = env.pumpUntil([&] {
            return env.engine->getCallState() == State::Disconnected && !env.engine->getCall() &&
                   !env.engine->isCommonMediaInitialized();
        });
        // The HTTP client closes a cancelled long-poll's connection only at
        // its next progress check (up to about a second later); until then
        // the server sees a live poll and may hand it the next call's event.
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        state.ResumeTiming();
        if (!ended) {
            state.SkipWithError("not ended");
            break;
        }
    }
}
BENCHMARK(EngineHostCallSetup)->UseRealTime()->Unit(benchmark::kMillisecond);

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One exchange over a fresh connection; the status (0 on failure).
long exchange(const std::string& url, const std::string& method, const std::string& body, std::string& answer) {
    Environment& env = environment();
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    const std::string length = "Content-Length: " + std::to_string(body.size());
    if (!body.empty()) {
        headers = curl_slist_append(headers, length.c_str());
        headers = curl_slist_append(headers, "Content-Type: application/json; charset=utf-8");
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    }
    if (method == "DELETE") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_CAINFO, env.ca->rootCertificate().c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 31000L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return status;
}

void BareLibcurlHostCallSetup(benchmark::State& state) {
    Environment& env = environment();
    // The engine's own offer, as the server recorded it.
    std::string offerBody;
    for (const auto& request : env.server->received()) {
        if (request.method == "POST" && request.body.find("\"action\":\"offer\"") != std::string::npos) {
            offerBody = request.body;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    if (offerBody.empty()) {
        state.SkipWithError("run EngineHostCallSetup first (its offer is replayed)");
        return;
    }
    const std::string base = "https://" + env.server->server();
    const std::string allocation = R"({"clientId":"","type":"","uri":""})";
    for (auto _ : state) {
        std::string call;
        std::string ignored;
        std::string event;
        const bool ok = exchange(base + "/queltoc/rest/calls", "POST", allocation, call) == 200 &&
                        exchange(base + "/queltoc/rest/calls/call-1", "POST", offerBody, ignored) == 200 &&
                        exchange(base + "/queltoc/rest/calls/call-1/longpoll", "GET", "", event) == 200 &&
                        event.find("\"answer\"") != std::string::npos;
        state.PauseTiming();
        std::string rest;
        (void)exchange(base + "/queltoc/rest/calls/call-1", "POST", R"({"action":"bye"})", rest);
        (void)exchange(base + "/queltoc/rest/calls/call-1", "DELETE", "", rest);
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
}
BENCHMARK(BareLibcurlHostCallSetup)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
