// The sign-in fetch: a configuration query's FETCH_ALL with no cache against
// the call-control site (locator version and user, servers, the user and its
// devices with Basic authentication over HTTPS, three files over HTTP), and a
// replay of the same request sequence (URLs, credentials, CA bundle, names)
// with one libcurl easy handle kept alive and with a new handle per request.
// Counters: the connections and TLS handshakes the site counted per fetch.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CallControlSite.h"
#include "TestCertificateAuthority.h"
#include "configservice/ConfigServiceImpl.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"
#include "draxelnetutils/netutils/GlobalInit.h"
#include "draxelnetutils/netutils/NetUtilsFactory.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/kelvo-config/KelvoConfigQuery.h"
#include "systemservice/kelvo90configretriever/Kelvo90HomeYeltCache.h"
#include "zarvikcoreutils/FileUtils.h"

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
using zarviktest::SiteServerSetup;

const char kLocator[] = "loc.cc.lan";
const char kNode[] = "node2.cc.lan";
const char kTftp[] = "tftp.cc.lan";
const char kVersion[] = "10.4.1";
constexpr std::uint16_t kHttp = CallControlSite::kTftpHttpPort;

struct Step {
    std::string url;
    bool basic;
};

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
                           SiteServerSetup::named(kTftp)};
        site = std::make_unique<CallControlSite>(dir, *ca, options);
        site->route(kLocator, "/corvix-yelt/version",
                    SiteRoute::answer(200, CallControlSite::yeltVersionAnswer(kVersion, "false")));
        site->route(kLocator, "/corvix-yelt/clusterUser?username=jo",
                    SiteRoute::answer(200, "<clusterUser><result found=\"true\" version=\"" + std::string(kVersion) +
                                               "\" uri=\"https://node2.cc.lan:8443/corvix-yelt/user/jo\"/>"
                                               "<homeCluster><hostname>node2.cc.lan</hostname></homeCluster>"
                                               "</clusterUser>"));
        site->route(kNode, "/corvix-yelt/servers", SiteRoute::answer(200, CallControlSite::yeltServersAnswer({kNode})));
        SiteRoute user = SiteRoute::answer(
            200, CallControlSite::homeYeltUserAnswer("http://tftp.cc.lan:6970/SPA.cnf.xml", "", false));
        user.basic = "jo:secret";
        site->route(kNode, "/corvix-yelt/user/jo", user);
        SiteRoute devices = SiteRoute::answer(
            200, CallControlSite::homeYeltDeviceListAnswer({{"Morvane Unified Draxelworks", "CSFJO"}}));
        devices.basic = "jo:secret";
        site->route(kNode, "/corvix-yelt/user/jo/devices", devices);
        site->route(kTftp, "/CSFJO.cnf.xml",
                    SiteRoute::answer(200,
                                      "<?xml version=\"1.0\"?>\n<device><deviceProtocol>SIP</deviceProtocol>"
                                      "<encrConfig>false</encrConfig><loadInformation>zv.1-2</loadInformation>"
                                      "</device>"),
                    kHttp);
        site->route(kTftp, "/SPA.cnf.xml", SiteRoute::answer(200, "<ServiceProfile><a>1</a></ServiceProfile>"), kHttp);
        site->route(kTftp, "/global-settings.xml", SiteRoute::answer(200, "<globalSettings/>"), kHttp);
        // The sequence a fetch sends, recorded from the site's log once.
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
        return site->connections(kLocator) + site->connections(kNode) + site->connections(kTftp, kHttp);
    }
    std::size_t handshakes() const { return site->handshakes(kLocator) + site->handshakes(kNode); }
    std::size_t requests() const {
        return site->received(kLocator).size() + site->received(kNode).size() + site->received(kTftp, kHttp).size();
    }

    std::string dir;
    std::unique_ptr<zarviktest::TestCertificateAuthority> ca;
    std::unique_ptr<CallControlSite> site;
    std::vector<Step> steps;
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory;
};

Environment& environment() {
    static Environment* env = new Environment();
    return *env;
}

void report(benchmark::State& state, const Environment& env, std::size_t connections, std::size_t handshakes,
            std::size_t requests) {
    // The site writes its counts as it serves; the requests counter can read
    // one short when the last answer's line is not written yet.
    const double fetches = static_cast<double>(state.iterations());
    if (fetches == 0) return;
    state.counters["connections"] = static_cast<double>(env.connections() - connections) / fetches;
    state.counters["handshakes"] = static_cast<double>(env.handshakes() - handshakes) / fetches;
    state.counters["requests"] = static_cast<double>(env.requests() - requests) / fetches;
}

// A new query and client per fetch, as a sign-in makes them.
void SignInFetch(benchmark::State& state) {
    Environment& env = environment();
    const std::size_t connections = env.connections();
    const std::size_t handshakes = env.handshakes();
    const std::size_t requests = env.requests();
    for (auto _ : state) {
        draxel::cert::CertificateValidityCache::clear();
        auto cache = std::make_shared<DraxelUnified::Kelvo90HomeYeltCache>();
        auto query = KelvoConfigQueryImpl::createKelvoConfigQueryObject(
            cache, nullptr, {ServiceResourceRecord(10, 10, 8443, kLocator)}, "cc.lan",
            HttpUtils(draxel::netutils::NetUtilsFactory().createBasicHttpClient()));
        KelvoCredentials c;
        c.identifiers.username = "jo";
        c.authentication.username = "jo";
        c.authentication.password = draxel::SecureString(std::string("secret"));
        KelvoXmlFileSet files;
        if (query->fetchXmlFileSet(c, files, KelvoConfigOperation::FETCH_ALL).result != KelvoConfigResult::SUCCESS) {
            state.SkipWithError("fetch failed");
            break;
        }
    }
    report(state, env, connections, handshakes, requests);
}
BENCHMARK(SignInFetch)->UseRealTime()->Unit(benchmark::kMillisecond);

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
// handle per request.
void LibcurlReplay(benchmark::State& state) {
    Environment& env = environment();
    const std::size_t connections = env.connections();
    const std::size_t handshakes = env.handshakes();
    const std::size_t requests = env.requests();
    const bool fresh = state.range(0) != 0;
    for (auto _ : state) {
        CURL* curl = curl_easy_init();
        bool ok = true;
        for (const Step& step : env.steps) {
            if (fresh && curl == nullptr) curl = curl_easy_init();
            ok = ok && perform(curl, env, step);
            if (fresh) {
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
    report(state, env, connections, handshakes, requests);
}
BENCHMARK(LibcurlReplay)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!CallControlSite::nameWrapperActive()) return 2;
    environment();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
