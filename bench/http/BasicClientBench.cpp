// Sequential HTTPS GETs against a loopback server: the basic client against
// a bare libcurl easy handle with the same options, over one kept-alive
// connection and with a new connection (full handshake) for each request;
// and the application's certificate check against OpenSSL's own chain
// verification, per handshake.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "HttpClientTestKit.h"
#include "HttpsTestServer.h"
#include "TestCertificateAuthority.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/BasicHttpClient.h"
#include "draxelnetutils/http/SslUtils.h"
#include "draxelnetutils/netutils/GlobalInit.h"

namespace {

// One client serves every GET round, which lets a kept-alive connection carry over from one
// request to the next. The verifier is shared too: the client and the certificate check case use
// the same object.
struct Environment {
    Environment() {
        draxellogger::setLevel(draxellogger::Level::Warning);
        draxel::netutils::GlobalInit();
        char pattern[] = "/tmp/zarvik-http-bench-XXXXXX";
        dir = mkdtemp(pattern);
        // Comes before the server and the verifier, which need its leaf certificate with key and
        // its root certificate.
        ca.reset(new zarviktest::TestCertificateAuthority(dir + "/ca"));
        server.reset(new zarviktest::HttpsTestServer(
            dir, zarviktest::HttpsServerOptions::withCertificate(ca->leaf().certificate, ca->leaf().key)));
        verifier = std::make_shared<httptest::OpenSslTestVerifier>(ca->rootCertificate());
        client = draxel::http::BasicHttpClientImpl::buildBasicHttpClientImpl(
            std::make_shared<httptest::PassThroughTransformer>(), verifier, nullptr, nullptr);
    }
    std::string dir;
    std::unique_ptr<zarviktest::TestCertificateAuthority> ca;
    std::unique_ptr<zarviktest::HttpsTestServer> server;
    std::shared_ptr<httptest::OpenSslTestVerifier> verifier;
    std::shared_ptr<draxel::http::BasicHttpClientImpl> client;
};

Environment& environment() {
    static Environment* env = new Environment();
    return *env;
}

// Can run several times for one response, so it appends. Returning any other count than the bytes
// received would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Argument: 0 keeps the connection alive, 1 opens a new one per request.
void BasicClientGet(benchmark::State& state) {
    Environment& env = environment();
    const std::string url = env.server->url("/bench");
    for (auto _ : state) {
        auto request = std::make_shared<draxel::http::Request>(url);
        // Set on each request because the options belong to the request, not to the client:
        // argument 0 gives false, argument 1 gives true.
        request->getOptions()->forbidReuse = state.range(0) != 0;
        draxel::http::Response response;
        if (env.client->execute(request, response) != draxel::http::HttpClientResult::SUCCESS ||
            response.statusCode != 200) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
// Registers two runs, one per argument, timed by the wall clock because the rounds wait on the
// network.
BENCHMARK(BasicClientGet)->Arg(0)->Arg(1)->UseRealTime();

void BareLibcurlGet(benchmark::State& state) {
    Environment& env = environment();
    const std::string url = env.server->url("/bench");
    // Created once outside the loop. The handle owns the connection cache, so a handle per round
    // would make the keep-alive case impossible.
    CURL* curl = curl_easy_init();
    for (auto _ : state) {
        std::string body;
        // Clears the options but keeps open connections. All options must therefore be set again
        // below, including the pointer to this round's body, which would otherwise dangle.
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_CAINFO, env.ca->rootCertificate().c_str());
        // Without session resumption, each new connection goes through the full handshake.
        curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        // An empty file name reads no cookies but still switches on the cookie engine.
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 60000L);
        // An empty string disables proxies, even one set in the environment, so the request goes
        // straight to the loopback server.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        // Closes the connection after the transfer, so the next round has to open a new one.
        if (state.range(0) != 0) curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        long status = 0;
        // The status is fetched only if the transfer succeeded; the comma operator then tests the
        // value just stored.
        if (curl_easy_perform(curl) != CURLE_OK ||
            (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status), status != 200)) {
            state.SkipWithError("request failed");
            break;
        }
    }
    curl_easy_cleanup(curl);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BareLibcurlGet)->Arg(0)->Arg(1)->UseRealTime();

struct Chain {
    X509* leaf = nullptr;
    X509_STORE* store = nullptr;
};

Chain& chain() {
    // The lambda runs once, on the first call. It fetches the environment first because the
    // certificate files must exist before they are read.
    static Chain* c = [] {
        auto* made = new Chain();
        Environment& env = environment();
        FILE* file = std::fopen(env.ca->leaf().certificate.c_str(), "r");
        made->leaf = PEM_read_X509(file, nullptr, nullptr, nullptr);
        std::fclose(file);
        made->store = X509_STORE_new();
        X509_STORE_load_file(made->store, env.ca->rootCertificate().c_str());
        return made;
    }();
    return *c;
}

// The certificate callback as a handshake runs it: the request's identity
// data handed to the application verifier (chain and host name).
void ApplicationVerifierPerHandshake(benchmark::State& state) {
    Chain& c = chain();
    // Shared by all rounds, so only the verification context is rebuilt each time.
    draxel::http::SSLData data;
    data.certVerifier = environment().verifier;
    data.referenceIdentifier = "127.0.0.1";
    for (auto _ : state) {
        // A context holds the state of one verification, so each round gets its own. The case
        // below pays the same set-up and release, which leaves the check itself as the difference.
        X509_STORE_CTX* context = X509_STORE_CTX_new();
        X509_STORE_CTX_init(context, c.store, c.leaf, nullptr);
        // Emptied so that nothing left in the list by one round reaches the next.
        data.customReferenceIdentifiers.clear();
        // Calls the callback directly, without a socket or a real handshake. DoNotOptimize keeps
        // the compiler from dropping the result.
        benchmark::DoNotOptimize(draxel::http::SslUtils::verifyCb(context, &data));
        X509_STORE_CTX_free(context);
    }
}
BENCHMARK(ApplicationVerifierPerHandshake);

// OpenSSL's own chain verification of the same certificate.
void OpenSslChainVerification(benchmark::State& state) {
    Chain& c = chain();
    for (auto _ : state) {
        X509_STORE_CTX* context = X509_STORE_CTX_new();
        // The null argument means no intermediate certificates are supplied, so the leaf has to
        // chain directly to the root in the store. The context borrows the store and the leaf;
        // freeing it leaves both usable for the next round.
        X509_STORE_CTX_init(context, c.store, c.leaf, nullptr);
        benchmark::DoNotOptimize(X509_verify_cert(context));
        X509_STORE_CTX_free(context);
    }
}
// Default CPU timing fits here, as the check computes on the calling thread and waits for no
// network.
BENCHMARK(OpenSslChainVerification);

}  // namespace

BENCHMARK_MAIN();
