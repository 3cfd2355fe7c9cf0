// The sign-in fetch: a configuration query's FETCH_ALL with no cache against
// the call-control site (locator version and user, servers, the user and its
// devices with Basic authentication over HTTPS, three files over HTTP), and a
// replay of the same request sequence (URLs, credentials, CA bundle, names)
// with one libcurl easy handle kept alive, with a new handle per request, and
// with the curl program over the whole list joined by --next (a cross-check of
// the connection counts; its time includes starting the program).
//
// The failure cases: the same fetch for a user of a two-node home cluster
// whose first node is black-holed (connects time out after 10 s), once with
// the black-holed node first in the home-node loop and once second (the loop
// order is random; the bench seeds it), and the hybrid operation, whose
// version query runs over the service records on a copy of the blacklist.
// Each costs at least one connection time-out.
//
// Counters per fetch: the connections and TLS handshakes the site counted, the
// requests it logged, and in the failure cases the attempts at the black-holed
// node (counted by a wrapper around the real basic client).
//
// The failure cases take 10 s and more per fetch (one iteration each). The
// README's figures: rounds of one run per filter, the runs' order reversed in
// every other round:
//   signin_fetch_bench --benchmark_filter='SignInFetch|HybridFetch'
//   signin_fetch_bench --benchmark_filter='Replay|CurlNext'
// and for the failure latency
//   signin_fetch_bench --benchmark_filter='SignInFetch/0|HybridFetch'
//   signin_fetch_bench --benchmark_filter='BlackHoledFetch/hybrid:0'
//   signin_fetch_bench --benchmark_filter='BlackHoledFetch/hybrid:1'

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CallControlSite.h"
#include "TestCertificateAuthority.h"
#include "configservice/ConfigFeatureSet.h"
#include "configservice/ConfigServiceImpl.h"
#include "draxel/Mutex.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/netutils/GlobalInit.h"
#include "draxelnetutils/netutils/NetUtilsFactory.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "kelvo-config/KelvoConfigQuery.h"
#include "kelvo90configretriever/Kelvo90HomeYeltCache.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "zarvikcoreutils/FileUtils.h"

extern char** environ;

namespace {

using draxel::kelvo90::HttpUtils;
using draxel::kelvo90::KelvoConfigOperation;
using draxel::kelvo90::KelvoConfigQueryImpl;
using draxel::kelvo90::KelvoConfigResult;
using draxel::kelvo90::KelvoCredentials;
using draxel::kelvo90::KelvoXmlFileSet;
using draxel::kelvo90::ServiceResourceRecord;
using zarviktest::CallControlSite;
using zarviktest::SiteRoute;
using zarviktest::SiteServerKind;
using zarviktest::SiteServerSetup;

const char kLocator[] = "loc.cc.lan";
const char kNode[] = "node2.cc.lan";
// The two-node cluster of the failure cases: node1 never accepts.
const char kDead[] = "node1.cc.lan";
const char kNode3[] = "node3.cc.lan";
const char kTftp[] = "tftp.cc.lan";
const char kVersion[] = "10.4.1";
constexpr std::uint16_t kHttp = CallControlSite::kTftpHttpPort;

struct Step {
    std::string url;
    bool basic;
};

// Forwards to the real basic client and counts the requests to one host.
class CountingClient : public draxel::http::BasicHttpClient {
public:
    CountingClient(std::shared_ptr<draxel::http::BasicHttpClient> inner, std::string host)
        : inner_(std::move(inner)), host_(std::move(host)) {}

    draxel::http::HttpClientResult::Result execute(std::shared_ptr<draxel::http::Request> request,
                                                   draxel::http::Response& response) override {
        count(*request);
        return inner_->execute(std::move(request), response);
    }
    draxel::http::HttpClientError::Error executeAsync(std::shared_ptr<draxel::http::Request> request,
                                                      std::uint32_t& requestId) override {
        count(*request);
        return inner_->executeAsync(std::move(request), requestId);
    }
    draxel::http::HttpClientError::Error downloadAsync(std::shared_ptr<draxel::http::Request> request,
                                                       std::uint32_t& requestId, const std::string& filePath) override {
        count(*request);
        return inner_->downloadAsync(std::move(request), requestId, filePath);
    }
    draxel::http::HttpClientError::Error uploadAsync(std::shared_ptr<draxel::http::Request> request,
                                                     std::uint32_t& requestId, const std::string& filePath) override {
        count(*request);
        return inner_->uploadAsync(std::move(request), requestId, filePath);
    }

    std::size_t attempts() const {
        draxel::ScopedLock lock(mutex_);
        return attempts_;
    }

private:
    void count(const draxel::http::Request& request) {
        if (draxel::http::HttpUtils::extractFqdnFromStr(request.getOptions()->url) != host_) return;
        draxel::ScopedLock lock(mutex_);
        ++attempts_;
    }

    std::shared_ptr<draxel::http::BasicHttpClient> inner_;
    const std::string host_;
    mutable draxel::Mutex mutex_;
    std::size_t attempts_ GUARDED_BY(mutex_) = 0;
};

SiteRoute withBasic(SiteRoute route, const std::string& userPassword) {
    route.basic = userPassword;
    return route;
}

SiteRoute clusterUserAnswer(const std::string& homeUrl, const std::string& homeCluster) {
    return SiteRoute::answer(200, "<clusterUser><result found=\"true\" version=\"" + std::string(kVersion) +
                                      "\" uri=\"" + homeUrl + "\"/><homeCluster><hostname>" + homeCluster +
                                      "</hostname></homeCluster></clusterUser>");
}

struct Environment {
    Environment() {
        draxellogger::setLevel(draxellogger::Level::Error);
        char pattern[] = "/tmp/zarvik-signin-bench-XXXXXX";
        dir = mkdtemp(pattern);
        setenv("APPDIR", dir.c_str(), 1);
        draxel::netutils::GlobalInit();
        // The real configuration service, which the version query reads.
        ZarvikCoreUtils::FileUtils::createDirectoryStructure(ZarvikCoreUtils::FileUtils::getConfigDirectory());
        draxel::storage::EncryptFileUtils::initializeEncryptKeyManager("call-control");
        auto serviceFactory =
            std::dynamic_pointer_cast<DraxelUnified::ServiceFactoryImpl>(DraxelUnified::ServiceFactory::getInstance());
        factory = serviceFactory->getUnifiedFactory();
        InjectConfigService(factory);
        factory->StartFeatureSet(1300, std::make_shared<DraxelUnified::ServiceEventVector>());
        factory->getServicesDispatcher()->pumpAll();
        ca = std::make_unique<zarviktest::TestCertificateAuthority>(dir + "/ca");
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile(ca->rootCertificate());
        zarviktest::SiteOptions options;
        options.servers = {SiteServerSetup::named(kLocator), SiteServerSetup::named(kNode),
                           SiteServerSetup::named(kDead, SiteServerKind::BlackHoled), SiteServerSetup::named(kNode3),
                           SiteServerSetup::named(kTftp)};
        site = std::make_unique<CallControlSite>(dir, *ca, options);
        const SiteRoute version = SiteRoute::answer(200, CallControlSite::yeltVersionAnswer(kVersion, "false"));
        site->route(kLocator, "/corvix-yelt/version", version);
        const SiteRoute devices = SiteRoute::answer(
            200, CallControlSite::homeYeltDeviceListAnswer({{"Morvane Unified Draxelworks", "CSFJO"}}));
        // "jo": a home cluster of one healthy node (the sign-in fetch; node2
        // answers the version too, for the hybrid operation).
        site->route(kLocator, "/corvix-yelt/clusterUser?username=jo",
                    clusterUserAnswer("https://node2.cc.lan:8443/corvix-yelt/user/jo", kNode));
        site->route(kNode, "/corvix-yelt/version", version);
        site->route(kNode, "/corvix-yelt/servers", SiteRoute::answer(200, CallControlSite::yeltServersAnswer({kNode})));
        site->route(kNode, "/corvix-yelt/user/jo",
                    withBasic(SiteRoute::answer(200, CallControlSite::homeYeltUserAnswer(
                                                         "http://tftp.cc.lan:6970/SPA.cnf.xml", "", false)),
                              "jo:secret"));
        site->route(kNode, "/corvix-yelt/user/jo/devices", withBasic(devices, "jo:secret"));
        // "bo": home cluster node1 (black-holed) and node3; the located home
        // URL, the servers answer and the first file host name node1.
        site->route(kLocator, "/corvix-yelt/clusterUser?username=bo",
                    clusterUserAnswer("https://node1.cc.lan:8443/corvix-yelt/user/bo", kNode3));
        site->route(kNode3, "/corvix-yelt/version", version);
        site->route(kNode3, "/corvix-yelt/servers",
                    SiteRoute::answer(200, CallControlSite::yeltServersAnswer({kDead, kNode3})));
        site->route(kNode3, "/corvix-yelt/user/bo",
                    withBasic(SiteRoute::answer(200, CallControlSite::homeYeltUserAnswer(
                                                         "http://node1.cc.lan:6970/SPA.cnf.xml",
                                                         "http://tftp.cc.lan:6970/SPA.cnf.xml", false)),
                              "bo:secret"));
        site->route(kNode3, "/corvix-yelt/user/bo/devices", withBasic(devices, "bo:secret"));
        site->route(kTftp, "/CSFJO.cnf.xml",
                    SiteRoute::answer(200,
                                      "<?xml version=\"1.0\"?>\n<device><deviceProtocol>SIP</deviceProtocol>"
                                      "<encrConfig>false</encrConfig><loadInformation>zv.1-2</loadInformation>"
                                      "</device>"),
                    kHttp);
        site->route(kTftp, "/SPA.cnf.xml", SiteRoute::answer(200, "<ServiceProfile><a>1</a></ServiceProfile>"), kHttp);
        site->route(kTftp, "/global-settings.xml", SiteRoute::answer(200, "<globalSettings/>"), kHttp);
        // The sequence a fetch for "jo" sends, recorded from the site's log once.
        steps = {{"https://loc.cc.lan:8443/corvix-yelt/version", false},
                 {"https://loc.cc.lan:8443/corvix-yelt/clusterUser?username=jo", false},
                 {"https://node2.cc.lan:8443/corvix-yelt/servers", false},
                 {"https://node2.cc.lan:8443/corvix-yelt/user/jo", true},
                 {"https://node2.cc.lan:8443/corvix-yelt/user/jo/devices", true},
                 {"http://tftp.cc.lan:6970/CSFJO.cnf.xml", false},
                 {"http://tftp.cc.lan:6970/SPA.cnf.xml", false},
                 {"http://tftp.cc.lan:6970/global-settings.xml", false}};
    }

    std::size_t connections() const {
        std::size_t n = site->connections(kTftp, kHttp);
        for (const char* name : {kLocator, kNode, kNode3}) n += site->connections(name);
        return n;
    }
    std::size_t handshakes() const {
        std::size_t n = 0;
        for (const char* name : {kLocator, kNode, kNode3}) n += site->handshakes(name);
        return n;
    }
    std::size_t requests() const {
        std::size_t n = site->received(kTftp, kHttp).size();
        for (const char* name : {kLocator, kNode, kNode3}) n += site->received(name).size();
        return n;
    }

    std::string dir;
    std::unique_ptr<zarviktest::TestCertificateAuthority> ca;
    std::unique_ptr<CallControlSite> site;
    std::vector<Step> steps;
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory;
};

Environment& environment() {
    // Kept to the end of the process (the services it started are
    // process-wide); main stops the site.
    static Environment* env = new Environment();
    return *env;
}

// What the site counted before a case, and the counters per fetch after it.
class SiteCounts {
public:
    explicit SiteCounts(const Environment& env)
        : env_(env), connections_(env.connections()), handshakes_(env.handshakes()), requests_(env.requests()) {}

    void report(benchmark::State& state) const {
        // The site writes its counts as it serves; the requests counter can
        // read one short when the last answer's line is not written yet.
        const double fetches = static_cast<double>(state.iterations());
        if (fetches == 0) return;
        state.counters["connections"] = static_cast<double>(env_.connections() - connections_) / fetches;
        state.counters["handshakes"] = static_cast<double>(env_.handshakes() - handshakes_) / fetches;
        state.counters["requests"] = static_cast<double>(env_.requests() - requests_) / fetches;
    }

private:
    const Environment& env_;
    const std::size_t connections_;
    const std::size_t handshakes_;
    const std::size_t requests_;
};

KelvoCredentials credentialsOf(const std::string& user) {
    KelvoCredentials c;
    c.identifiers.username = user;
    c.authentication.username = user;
    c.authentication.password = draxel::SecureString(std::string("secret"));
    return c;
}

// The version query keeps what it learned in the configuration service (in
// memory) and skips its request when it is there; a first sign-in finds none.
void forgetYeltVersion() {
    const auto configuration = environment().factory->getFeatureSet<DraxelUnified::ConfigFeatureSet>();
    for (const wchar_t* key :
         {L"HomeYeltVersion", L"HomeYeltServer", L"HomeYeltServerWithPort", L"UsersResourceAuthEnabled"}) {
        (void)configuration->resetConfig(key);
    }
}

// A new query and client per fetch, as a sign-in makes them.
KelvoConfigResult::Result fetch(const std::string& user, bool withCache,
                                const std::vector<ServiceResourceRecord>& records,
                                KelvoConfigOperation::Operation operation,
                                const std::shared_ptr<draxel::http::BasicHttpClient>& client) {
    draxel::cert::CertificateValidityCache::clear();
    forgetYeltVersion();
    std::shared_ptr<DraxelUnified::Kelvo90HomeYeltCache> cache;
    if (withCache) cache = std::make_shared<DraxelUnified::Kelvo90HomeYeltCache>();
    auto query =
        KelvoConfigQueryImpl::createKelvoConfigQueryObject(cache, nullptr, records, "cc.lan", HttpUtils(client));
    KelvoCredentials c = credentialsOf(user);
    KelvoXmlFileSet files;
    return query->fetchXmlFileSet(c, files, operation).result;
}

// Argument: 0 with the real encrypted cache, as a sign-in writes it; 1 with no
// cache (the requests alone, as the replay makes them).
void SignInFetch(benchmark::State& state) {
    Environment& env = environment();
    const SiteCounts counts(env);
    const bool withCache = state.range(0) == 0;
    for (auto _ : state) {
        if (fetch("jo", withCache, {ServiceResourceRecord(10, 10, 8443, kLocator)}, KelvoConfigOperation::FETCH_ALL,
                  draxel::netutils::NetUtilsFactory().createBasicHttpClient()) != KelvoConfigResult::SUCCESS) {
            state.SkipWithError("fetch failed");
            break;
        }
    }
    counts.report(state);
}
BENCHMARK(SignInFetch)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The hybrid operation for "jo" with the healthy node as its one service
// record: the failure case's healthy time.
void HybridFetch(benchmark::State& state) {
    Environment& env = environment();
    const SiteCounts counts(env);
    for (auto _ : state) {
        if (fetch("jo", true, {ServiceResourceRecord(10, 10, 8443, kNode)}, KelvoConfigOperation::FETCH_FOR_HYBRID_FLOW,
                  draxel::netutils::NetUtilsFactory().createBasicHttpClient()) != KelvoConfigResult::SUCCESS) {
            state.SkipWithError("fetch failed");
            break;
        }
    }
    counts.report(state);
}
BENCHMARK(HybridFetch)->UseRealTime()->Unit(benchmark::kMillisecond);

// Seeds the home-node order: the list is sorted (node1, node3) before one
// shuffle step, which keeps it when lrand48() is odd.
void seedHomeOrder(bool blackHoledFirst) {
    for (long seed = 1;; ++seed) {
        srand48(seed);
        if ((lrand48() % 2 == 1) == blackHoledFirst) {
            srand48(seed);
            return;
        }
    }
}

// Arguments: operation (0 FETCH_ALL through the locator, 1 the hybrid
// operation over the service records node1 and node3) and whether the
// black-holed node comes first in the home-node loop (1) or second (0).
void BlackHoledFetch(benchmark::State& state) {
    Environment& env = environment();
    const SiteCounts counts(env);
    const bool hybrid = state.range(0) == 1;
    const std::vector<ServiceResourceRecord> records =
        hybrid ? std::vector<ServiceResourceRecord>{ServiceResourceRecord(10, 10, 8443, kDead),
                                                    ServiceResourceRecord(20, 10, 8443, kNode3)}
               : std::vector<ServiceResourceRecord>{ServiceResourceRecord(10, 10, 8443, kLocator)};
    std::size_t attempts = 0;
    for (auto _ : state) {
        seedHomeOrder(state.range(1) == 1);
        const auto counting =
            std::make_shared<CountingClient>(draxel::netutils::NetUtilsFactory().createBasicHttpClient(), kDead);
        const KelvoConfigResult::Result result =
            fetch("bo", true, records,
                  hybrid ? KelvoConfigOperation::FETCH_FOR_HYBRID_FLOW : KelvoConfigOperation::FETCH_ALL, counting);
        attempts += counting->attempts();
        if (result != KelvoConfigResult::SUCCESS) {
            state.SkipWithError("fetch failed");
            break;
        }
    }
    counts.report(state);
    if (state.iterations() > 0) {
        state.counters["blackholed_attempts"] = static_cast<double>(attempts) / static_cast<double>(state.iterations());
    }
}
BENCHMARK(BlackHoledFetch)
    ->ArgNames({"hybrid", "first"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

bool perform(CURL* curl, const Environment& env, const Step& step) {
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, step.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, env.ca->rootCertificate().c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERPWD, step.basic ? "jo:secret" : nullptr);
    long status = 0;
    return curl_easy_perform(curl) == CURLE_OK &&
           curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 && !body.empty();
}

// Argument: 0 one easy handle for the fetch (connections kept alive), 1 a new
// handle per request, 2 a new handle after each request carrying a password
// (the connections the basic client keeps).
void LibcurlReplay(benchmark::State& state) {
    Environment& env = environment();
    const SiteCounts counts(env);
    const auto mode = state.range(0);
    for (auto _ : state) {
        CURL* curl = curl_easy_init();
        bool ok = true;
        for (const Step& step : env.steps) {
            if (curl == nullptr) curl = curl_easy_init();
            ok = ok && perform(curl, env, step);
            if (mode == 1 || (mode == 2 && step.basic)) {
                curl_easy_cleanup(curl);
                curl = nullptr;
            }
        }
        if (curl != nullptr) curl_easy_cleanup(curl);
        if (!ok) {
            state.SkipWithError("replay failed");
            break;
        }
    }
    counts.report(state);
}
BENCHMARK(LibcurlReplay)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// The curl program over the same list, the requests joined by --next (one
// program, its connections kept alive across the list). The program runs
// without the name wrapper: it is given the site's addresses.
void CurlNext(benchmark::State& state) {
    Environment& env = environment();
    const SiteCounts counts(env);
    std::vector<std::string> args = {"curl"};
    for (const Step& step : env.steps) {
        if (args.size() > 1) args.emplace_back("--next");
        for (const char* option : {"--silent", "--fail", "--output", "/dev/null", "--connect-timeout", "10"}) {
            args.emplace_back(option);
        }
        for (const auto& server : {std::make_pair(kLocator, CallControlSite::kYeltPort),
                                   std::make_pair(kNode, CallControlSite::kYeltPort), std::make_pair(kTftp, kHttp)}) {
            args.emplace_back("--resolve");
            args.push_back(env.site->hostPort(server.first, server.second) + ":" + env.site->address(server.first));
        }
        args.emplace_back("--cacert");
        args.push_back(env.ca->rootCertificate());
        if (step.basic) {
            args.emplace_back("--basic");
            args.emplace_back("--user");
            args.emplace_back("jo:secret");
        }
        args.push_back(step.url);
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the curl program failed or is missing");
            break;
        }
    }
    counts.report(state);
}
BENCHMARK(CurlNext)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!CallControlSite::nameWrapperActive()) return 2;
    environment();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Stops the servers and the site's DNS server.
    environment().site.reset();
    return 0;
}
