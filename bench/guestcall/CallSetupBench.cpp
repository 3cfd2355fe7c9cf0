// A guest call's set-up, from startCall to Connected: the engine
// (allocation, media initialisation, offer, the wait round that brings the
// far end's answer, applying it) against the loopback guest-call server
// relaying to the far-end program, and the same three HTTPS exchanges made
// with bare libcurl easy handles over fresh connections (the far end answers
// those offers too). Each round's hang-up and release are not timed.
//
// ICE mode: a second server and far end hand out TURN credentials for a
// coturn on 127.0.0.1 (encrypted with the openssl tool, as the server side
// does); the engine's round runs until Connected and the client's ICE
// concluded (the counter connected_ms says when Connected came). Its bare
// counterpart is the same three exchanges plus the ICE set-up of two
// connection managers that bench/media's ice_setup_bench measures.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GuestCallServer.h"
#include "MediaPeerProcess.h"
#include "TestCertificateAuthority.h"
#include "TurnServer.h"
#include "commonmedia/CommonMedia.h"
#include "commonmedia/TurnCredentialSettings.h"
#include "draxel/Base64.h"
#include "draxel/SecureString.h"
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

const char kTurnUser[] = "bench-guest";
const char kTurnPassword[] = "bench-relay-7";
const char kCredentialPassword[] = "bench-guestcall";
const char kCredentialSalt[] = "bench-salt-0078";

// A command's standard output ("" when it fails).
std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    if (::pclose(pipe) != 0) out.clear();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// "<address>,<user>,<password>" encrypted as the guest-call server does it:
// PBKDF2-HMAC-SHA1 key (5 iterations, 16 bytes), AES-128-CBC, Base64.
std::string turnCreds(const std::string& plain, const std::string& ivHex) {
    std::string keyHex;
    for (char c :
         commandOutput(std::string("openssl kdf -keylen 16 -kdfopt digest:SHA1 -kdfopt 'pass:") + kCredentialPassword +
                       "' -kdfopt 'salt:" + kCredentialSalt + "' -kdfopt iter:5 PBKDF2")) {
        if (std::isxdigit(static_cast<unsigned char>(c))) keyHex += c;
    }
    if (keyHex.size() != 32) return "";
    return commandOutput("printf '%s' '" + plain + "' | openssl enc -aes-128-cbc -K " + keyHex + " -iv " + ivHex +
                         " -base64 -A");
}

struct Shared {
    Shared() {
        draxellogger::setLevel(draxellogger::Level::Warning);
        (void)draxel::netutils::GlobalInit();
        char pattern[] = "/tmp/zarvik-callsetup-bench-XXXXXX";
        dir = mkdtemp(pattern);
        setenv("APPDIR", dir.c_str(), 1);
        Draxel::media::rtp::EngineControl::setBenchmarkScore(2000);
        ca = std::make_unique<zarviktest::TestCertificateAuthority>(dir + "/ca");
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile(ca->rootCertificate());
    }
    std::string dir;
    std::unique_ptr<zarviktest::TestCertificateAuthority> ca;
};

Shared& shared() {
    static auto* s = new Shared();  // lives as long as the process
    return *s;
}

// One server with its far end and one engine, in host or ICE mode.
struct Environment {
    explicit Environment(bool ice) {
        Shared& s = shared();
        const std::string name = ice ? "ice" : "host";
        zarviktest::MediaPeerOptions peer;
        peer.srtp = false;
        peer.logPath = s.dir + "/far-end-" + name + ".log";
        if (ice) {
            turn = std::make_unique<zarviktest::TurnServer>(kTurnUser, kTurnPassword);
            TurnCredentialSettings::setPassword(draxel::SecureString(std::string(kCredentialPassword)));
            TurnCredentialSettings::setSalt(draxel::SecureString(std::string(kCredentialSalt)));
            std::vector<unsigned char> ivBytes;
            std::string ivHex;
            static const char digits[] = "0123456789abcdef";
            for (unsigned char i = 0; i < 16; ++i) {
                const auto b = static_cast<unsigned char>(0x13 + i * 11);
                ivBytes.push_back(b);
                ivHex += digits[b >> 4];
                ivHex += digits[b & 15];
            }
            iv = draxel::base64_encode(ivBytes.data(), ivBytes.size());
            creds =
                turnCreds("127.0.0.1:" + std::to_string(turn->port()) + "," + kTurnUser + "," + kTurnPassword, ivHex);
            if (creds.empty()) return;
            peer.ice = true;
            peer.iceIv = iv;
            peer.iceCreds = creds;
            peer.credentialPassword = kCredentialPassword;
            peer.credentialSalt = kCredentialSalt;
        }
        zarviktest::GuestCallServerOptions options;
        options.farEndCommand = zarviktest::mediaPeerCommand(s.dir + "/far-end-" + name + ".json", peer);
        server = std::make_unique<zarviktest::GuestCallServer>(s.dir + "/" + name, *s.ca, options);
        server->setHoldTime(std::chrono::seconds(1));
        if (ice) {
            server->setCallMembers({{"iv", zarviktest::GuestCallServer::jsonString(iv)},
                                    {"creds", zarviktest::GuestCallServer::jsonString(creds)}});
        }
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
    bool concluded() const {
        auto* facade = dynamic_cast<CommonMedia*>(engine->media().get());
        return facade != nullptr && facade->getConnectionManager()->getIceMachine()->isConcluded();
    }
    std::unique_ptr<zarviktest::TurnServer> turn;
    std::string iv;
    std::string creds;
    std::unique_ptr<zarviktest::GuestCallServer> server;
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory = std::make_shared<DraxelUnified::UnifiedFactory>();
    std::shared_ptr<DraxelUnified::VynCallImpl> engine;
    bool ready = false;
};

Environment& environment() {
    static auto* env = new Environment(false);  // lives as long as the process
    return *env;
}

Environment& iceEnvironment() {
    static auto* env = new Environment(true);  // lives as long as the process
    return *env;
}

// Rounds from startCall to Connected (in ICE mode: and concluded).
void engineCallSetup(benchmark::State& state, Environment& env, bool ice) {
    if (!env.ready) {
        state.SkipWithError("the server did not answer");
        return;
    }
    double connectedMs = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        env.engine->startCall();
        if (!env.pumpUntil([&] { return env.engine->getCallState() == State::Connected; })) {
            state.SkipWithError("not connected");
            break;
        }
        connectedMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        if (ice && !env.pumpUntil([&] { return env.concluded(); })) {
            state.SkipWithError("ICE did not conclude");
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
    if (ice && state.iterations() > 0) {
        state.counters["connected_ms"] = connectedMs / static_cast<double>(state.iterations());
    }
}

void EngineHostCallSetup(benchmark::State& state) { engineCallSetup(state, environment(), false); }
BENCHMARK(EngineHostCallSetup)->UseRealTime()->Unit(benchmark::kMillisecond);

void EngineIceCallSetup(benchmark::State& state) { engineCallSetup(state, iceEnvironment(), true); }
BENCHMARK(EngineIceCallSetup)->UseRealTime()->Unit(benchmark::kMillisecond);

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One exchange over a fresh connection; the status (0 on failure).
long exchange(const std::string& url, const std::string& method, const std::string& body, std::string& answer) {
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
    curl_easy_setopt(curl, CURLOPT_CAINFO, shared().ca->rootCertificate().c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 31000L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return status;
}

// The same three exchanges against an environment's server.
void bareCallSetup(benchmark::State& state, Environment& env) {
    // The engine's own offer, as the server recorded it.
    std::string offerBody;
    for (const auto& request : env.server->received()) {
        if (request.method == "POST" && request.body.find("\"action\":\"offer\"") != std::string::npos) {
            offerBody = request.body;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    if (offerBody.empty()) {
        state.SkipWithError("run the engine's case first (its offer is replayed)");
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

void BareLibcurlHostCallSetup(benchmark::State& state) { bareCallSetup(state, environment()); }
BENCHMARK(BareLibcurlHostCallSetup)->UseRealTime()->Unit(benchmark::kMillisecond);

void BareLibcurlIceCallSetup(benchmark::State& state) { bareCallSetup(state, iceEnvironment()); }
BENCHMARK(BareLibcurlIceCallSetup)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
