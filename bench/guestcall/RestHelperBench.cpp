// One call allocation (POST /queltoc/rest/calls with its JSON body) against
// the loopback guest-call server: through the REST helper, a new helper and
// basic client per request as the engine sends them, and through a bare
// libcurl easy handle with the same headers over a fresh connection.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "GuestCallServer.h"
#include "TestCertificateAuthority.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"
#include "draxelnetutils/netutils/GlobalInit.h"
#include "queltocservice/QueltoCRestHelper.h"

namespace {

// An array rather than a pointer, so sizeof gives its length at compile time. The three values
// match what the helper case passes in, so both cases allocate the same call.
const char kBody[] = R"({"clientId":"client-7","type":"guest","uri":"room@example.com"})";

struct Environment {
    Environment() {
        draxellogger::setLevel(draxellogger::Level::Warning);
        draxel::netutils::GlobalInit();
        // mkdtemp overwrites the six X characters in place, so the template must be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/zarvik-guestcall-bench-XXXXXX";
        dir = mkdtemp(pattern);
        ca = std::make_unique<zarviktest::TestCertificateAuthority>(dir + "/ca");
        // The certificate authority has to exist first, since the server is built from it.
        server = std::make_unique<zarviktest::GuestCallServer>(dir, *ca);
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile(ca->rootCertificate());
    }
    std::string dir;
    std::unique_ptr<zarviktest::TestCertificateAuthority> ca;
    std::unique_ptr<zarviktest::GuestCallServer> server;
};

Environment& environment() {
    // Built on the first call. Both cases fetch it before their timed loop, so starting the server
    // is not measured.
    static auto* env = new Environment();  // lives as long as the process
    return *env;
}

void HelperAllocation(benchmark::State& state) {
    Environment& env = environment();
    std::mutex mutex;
    std::condition_variable answered;
    for (auto _ : state) {
        bool done = false;
        std::uint32_t code = 0;
        // Built inside the loop, so each measured round includes constructing the helper.
        auto helper = std::make_shared<DraxelUnified::QueltoCRestHelper>(env.server->server(), "guest", "client-7");
        (void)helper->allocateCallTo("room@example.com", "",
                                     [&](std::uint32_t, std::uint32_t status, const std::string&, bool) {
                                         // The callback writes to this round's locals by
                                         // reference. That holds because the round cannot end
                                         // before done is set.
                                         std::lock_guard<std::mutex> lock(mutex);
                                         code = status;
                                         done = true;
                                         answered.notify_all();
                                     });
        // Locked only after the request is issued, so a callback that arrives early can take the
        // mutex. The predicate then sees done already true and the wait returns at once.
        std::unique_lock<std::mutex> lock(mutex);
        answered.wait(lock, [&] { return done; });
        if (code != 200) {
            state.SkipWithError("allocation failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall time counts, because the calling thread mostly sleeps while the answer is on its way.
BENCHMARK(HelperAllocation)->UseRealTime();

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

void BareLibcurlAllocation(benchmark::State& state) {
    Environment& env = environment();
    const std::string url = "https://" + env.server->server() + "/queltoc/rest/calls";
    // sizeof counts the terminating null, hence the minus one: the array has 64 bytes and the body
    // 63.
    const std::string length = "Content-Length: " + std::to_string(sizeof kBody - 1);
    for (auto _ : state) {
        // Connections are cached in the handle, so a new handle per round forces a new TCP
        // connection and TLS handshake.
        CURL* curl = curl_easy_init();
        curl_slist* headers = nullptr;
        headers = curl_slist_append(headers, "Accept: application/json");
        headers = curl_slist_append(headers, length.c_str());
        headers = curl_slist_append(headers, "Content-Type: application/json; charset=utf-8");
        // A header name with nothing after the colon makes libcurl leave that header out.
        headers = curl_slist_append(headers, "Expect:");
        std::string body;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Setting this also turns the request into a POST. libcurl keeps only the pointer, which
        // is fine for a constant that outlives the transfer.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kBody);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_CAINFO, env.ca->rootCertificate().c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 31000L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 31000L);
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        long status = 0;
        const CURLcode result = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // libcurl does not copy the header list, so it may be freed only after the transfer has
        // finished.
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        if (result != CURLE_OK || status != 200) {
            state.SkipWithError("allocation failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BareLibcurlAllocation)->UseRealTime();

}  // namespace
