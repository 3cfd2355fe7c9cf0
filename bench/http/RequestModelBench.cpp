// A typical request: ten headers and a body, its text form for the log, its
// proxy choice (platform proxy from the environment, bypass check) and its
// libcurl header list; against the same work done with bare libcurl calls.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/CurlHeaders.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/http/Proxy.h"
#include "draxelnetutils/http/Request.h"
#include "draxelnetutils/http/SystemProxyUsagePolicy.h"

namespace {

// Times the building of one typical POST request: its options and headers, a text form for the
// log, the proxy decision and the curl header list, first through the library's Request class and
// then with plain strings and libcurl calls. Both benchmarks use the constants below and a
// process-wide set-up that puts the proxy settings into environment variables. Each calls
// ensureEnvironment() before its loop, because the settings must exist when the proxy is looked
// up. Nothing is sent; an iteration builds its objects afresh and drops them.
const char* const kUrl = "https://config.zarvik.test:8443/api/v1/settings?device=42";
const char* const kBody = "{\"device\":42,\"profile\":\"default\",\"items\":[1,2,3,4,5,6,7,8]}";
const char* const kHeaders[10][2] = {
    {"Accept", "application/json"},
    {"Content-Type", "application/json"},
    {"User-Agent", "Zarvik/1.0"},
    {"X-Request-Id", "5f0c1e2a-9b"},
    {"X-Client", "desktop"},
    {"Accept-Language", "en-US"},
    {"Cache-Control", "no-cache"},
    {"X-Trace", "on"},
    {"Authorization", "Bearer abc.def"},
    {"Connection", "keep-alive"},
};

struct Environment {
    Environment() {
        // The final 1 overwrites a value inherited from the shell, so the result does not depend
        // on the caller's proxy settings.
        setenv("http-proxy", "proxy.zarvik.test:3128", 1);
        setenv("http-proxy-bypass", "localhost;*.internal.test,10.0.*", 1);
        // The work itself, not the log output, is measured.
        draxellogger::setLevel(draxellogger::Level::Warning);
        draxel::common::DefaultPoliciesStore::setPolicy(
            draxel::http::SystemProxyUsagePolicy::USE_SYSTEM_PROXY_WHEN_REQUESTED_POLICY);
    }
};
// Set on first use: the policy objects are ready only after static set-up.
void ensureEnvironment() { static const Environment environment; }

void LibraryRequest(benchmark::State& state) {
    ensureEnvironment();
    for (auto _ : state) {
        draxel::http::Request request(kUrl);
        auto options = request.getOptions();
        options->method = draxel::http::HttpMethod::POST;
        if (state.range(0) != 0) options->body = draxel::SecureString(std::string(kBody));
        for (const auto& h : kHeaders) options->headers->emplace_back(h[0], h[1]);
        request.useSystemProxy(true);
        std::string text = request.serialize();
        std::shared_ptr<draxel::http::Proxy> proxy = request.getProxy();
        bool viaProxy = false;
        // With no proxy or an empty proxy URL the bypass list is not consulted and viaProxy stays
        // false.
        if (proxy && !proxy->getURL().empty()) {
            draxel::http::ProxyBypassReader bypass(proxy->getBypassList());
            viaProxy = bypass.isProxyRequired(draxel::http::HttpUtils::extractHostFromHttpUrl(options->url));
        }
        draxel::http::CurlHeaders list(options->headers);
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(viaProxy);
        benchmark::DoNotOptimize(list.getCurlHeaderList());
    }
}
// Argument: 1 with the body (held encrypted by the library), 0 without.
BENCHMARK(LibraryRequest)->Arg(1)->Arg(0);

void BareLibcurl(benchmark::State& state) {
    ensureEnvironment();
    for (auto _ : state) {
        std::string url = kUrl;
        std::string body = state.range(0) != 0 ? kBody : "";
        curl_slist* list = nullptr;
        std::string text = "[url] " + url + "\n[method] 1\n";
        for (const auto& h : kHeaders) {
            std::string line = std::string(h[0]) + ": " + h[1];
            // The first call, with a null list, creates it; curl_slist_append copies the string,
            // so line may go out of scope afterwards.
            list = curl_slist_append(list, line.c_str());
            text += "[header] " + line + "\n";
        }
        text += "[size of body] " + std::to_string(body.size()) + "\n";
        const char* proxy = std::getenv("http-proxy");
        const char* noProxy = std::getenv("http-proxy-bypass");
        // The search starts at 8, past the 8 characters of the scheme and its slashes, so it skips
        // the scheme's own colon. The port's colon is at 26, which gives a host of 26 - 8 = 18
        // characters.
        const std::string host = url.substr(8, url.find(':', 8) - 8);
        // This is a plain substring search, in which the wildcards of the list count as literal
        // characters. The host does not occur in the list, so viaProxy is true here.
        const bool viaProxy = proxy != nullptr && (noProxy == nullptr || std::strstr(noProxy, host.c_str()) == nullptr);
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(viaProxy);
        benchmark::DoNotOptimize(list);
        curl_slist_free_all(list);
    }
}
BENCHMARK(BareLibcurl)->Arg(1)->Arg(0);

}  // namespace
