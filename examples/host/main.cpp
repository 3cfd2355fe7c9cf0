// A small host that drives the library the way the Java side does first: it
// creates the services dispatcher on its own thread, lets other threads post
// work to it (some of them waiting for the result), and pumps the dispatcher
// until every task has run. Then it does what the Java side does at start-up:
// it loads libZarvik.so by name, creates the factory through GetFactory,
// prints what the factory has registered, gets the configuration service
// (type 1300), starts its feature set and prints the effective value of a
// few keys with the store that answered each ("ZARVIK_HOST_NOTE", when set,
// is first written as the key "HostNote", which a later run then shows from
// the store that kept it). Last, it writes a start-up
// file "StartupHandlerConfig.xml" into the resources directory (unless one
// is there), has the system service's start-up handler start and fast-log
// in for the configured product mode, prints which feature sets started,
// and logs out again.
//
// Without "QUELTO_INSTALL_DIR" the host makes a resources directory of its
// own with a small defaults file; without "ZARVIK_LOG_FILE" the library logs
// to a file in that directory.

#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SignInExample.h"
#include "configservice/ConfigService.h"
#include "draxel/AtomicFileWriter.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/FeatureSetInfo.h"
#include "systemservice/FeatureSets.h"
#include "systemservice/StartupHandler.h"
#include "systemservice/records/FeatureSetLifecycleCallback.h"
#include "systemservice/records/StartupHandlerCallback.h"
#include "systemservice_interface/SystemService.h"

namespace {

constexpr int kPosters = 4;
constexpr int kTasksPerPoster = 250;
constexpr int kBlockingEvery = 25;  // every 25th task of a poster waits for its result

#ifndef ZARVIK_LIBRARY_PATH
#define ZARVIK_LIBRARY_PATH "libZarvik.so"
#endif

// The services the Java side asks for by type id.
struct KnownService {
    unsigned typeId;
    const char* what;
};
constexpr KnownService kKnownServices[] = {
    {1000, "system service"}, {1300, "configuration service"}, {100001, "guest-call service"}};

using GetFactoryFn = void (*)(const wchar_t**, DraxelUnified::ServiceFactory**);

constexpr unsigned kConfigServiceId = 1300;
// Keys printed after the configuration feature set has started ("TftpServer1"
// is the legacy name of "TFTPPrimaryServer").
const wchar_t* const kShownKeys[] = {L"ProductMode", L"TftpServer1", L"Telephony_Enabled", L"HostNote", L"UnknownKey"};

// A resources directory with a defaults file, as the Java side supplies one,
// unless the environment names one; the library's log goes to a file there.
void prepareEnvironment() {
    if (std::getenv("QUELTO_INSTALL_DIR") == nullptr) {
        char pattern[] = "/tmp/zarvik-host-XXXXXX";
        if (const char* base = mkdtemp(pattern)) {
            // The installation (and resources) directory is this value cut at its last "/".
            setenv("QUELTO_INSTALL_DIR", (std::string(base) + "/install").c_str(), 1);
            if (std::getenv("APPDIR") == nullptr) {
                setenv("APPDIR", base, 1);
            }
            const auto written = draxel::writeFileAtomically(
                std::string(base) + "/quelto-config-defaults.xml",
                std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Quelto>\n"
                            "  <userConfig name=\"ProductMode\" value=\"Full_Mode\"/>\n"
                            "  <userConfig name=\"TFTPPrimaryServer\" value=\"tftp.example.com\"/>\n"
                            "  <userConfig name=\"Telephony_Enabled\" value=\"false\"/>\n"
                            "</Quelto>\n"));
            if (!written) {
                std::fprintf(stderr, "zarvik_host: %s\n", written.message().c_str());
            }
        }
    }
    const char* appDir = std::getenv("APPDIR");
    if (std::getenv("ZARVIK_LOG_FILE") == nullptr && appDir != nullptr) {
        const std::string log = std::string(appDir) + "/zarvik.log";
        setenv("ZARVIK_LOG_FILE", log.c_str(), 1);
        std::printf("zarvik_host: library log in %s\n", log.c_str());
    }
}

// Starts the configuration feature set and prints a few keys.
int showConfiguration(DraxelUnified::ServiceFactory* factory) {
    auto config = std::dynamic_pointer_cast<DraxelUnified::ConfigService>(factory->getService(kConfigServiceId));
    auto object = std::dynamic_pointer_cast<DraxelUnified::UnifiedBusinessObjectImpl>(config);
    if (!config || !object || !object->getFactory()) {
        std::fprintf(stderr, "zarvik_host: no configuration service\n");
        return 1;
    }
    // Feature sets start through the unified factory, on the dispatcher thread.
    auto unified = object->getFactory();
    unified->StartFeatureSet(kConfigServiceId, std::make_shared<DraxelUnified::ServiceEventVector>());
    factory->pumpAllDispatcherTasks();
    std::printf("zarvik_host: configuration feature set %u started: %s\n", kConfigServiceId,
                unified->IsFeatureSetStarted(kConfigServiceId) ? "yes" : "no");
    if (const char* note = std::getenv("ZARVIK_HOST_NOTE")) {
        const std::string text(note);
        config->setConfig(L"HostNote", std::wstring(text.begin(), text.end()));
        factory->pumpAllDispatcherTasks();
        std::printf("zarvik_host: wrote HostNote\n");
    }
    for (const wchar_t* key : kShownKeys) {
        auto value = config->getConfig(key);
        std::printf("  %ls = \"%ls\" (from %ls)\n", key, value->getValue().c_str(),
                    value->getisDefined() ? value->getValueStoreName().c_str() : L"no store");
    }
    factory->pumpAllDispatcherTasks();
    return 0;
}

constexpr unsigned kSystemServiceId = 1000;
// Login sets of the host's product mode: the configuration feature set
// (already running, so only counted) and the client-information set 1001,
// which no library of this build provides (skipped).
const char kStartupConfig[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<StartupHandlerConfig>\n"
    "  <startFeatureSets><featureSet>1300</featureSet></startFeatureSets>\n"
    "  <mode name=\"full_mode\">\n"
    "    <loginFeatureSets><featureSet>1300</featureSet><featureSet>1001</featureSet></loginFeatureSets>\n"
    "    <primaryConfigStores><store>TftpConfigStore</store></primaryConfigStores>\n"
    "  </mode>\n"
    "</StartupHandlerConfig>\n";
const unsigned kShownFeatureSets[] = {1300, 1001};

// Writes the start-up file beside the defaults, unless one is there.
void writeStartupConfig() {
    const char* install = std::getenv("QUELTO_INSTALL_DIR");
    if (install == nullptr) {
        return;
    }
    std::string resources(install);
    const auto slash = resources.rfind('/');
    resources = slash == std::string::npos ? std::string(".") : resources.substr(0, slash);
    const std::string path = resources + "/StartupHandlerConfig.xml";
    if (std::ifstream(path).good()) {
        std::printf("zarvik_host: using %s\n", path.c_str());
        return;
    }
    const auto written = draxel::writeFileAtomically(path, std::string(kStartupConfig));
    if (!written) {
        std::fprintf(stderr, "zarvik_host: %s\n", written.message().c_str());
        return;
    }
    std::printf("zarvik_host: wrote %s\n", path.c_str());
}

// Remembers the start-up handler's last answer.
class HostStartupCallback : public DraxelUnified::StartupHandlerCallback {
public:
    void OnSystemStarted() override { answer = "started"; }
    void OnSystemStopped() override { answer = "stopped"; }
    void OnSystemLoggedIn() override { answer = "logged in"; }
    void OnSystemLoggedOut() override { answer = "logged out"; }
    void OnSystemStartFailed(DraxelUnified::ServiceEventVectorPtr events) override { failed("start failed", events); }
    void OnSystemLoginFailed(DraxelUnified::ServiceEventVectorPtr events) override { failed("login failed", events); }
    std::string answer;

private:
    void failed(const char* what, const DraxelUnified::ServiceEventVectorPtr& events) {
        answer = std::string(what) + " (" + std::to_string(events ? events->size() : 0) + " events)";
    }
};

// Answers once every registry request posted before it has run.
class HostBarrier : public DraxelUnified::FeatureSetLifecycleCallback {
public:
    void OnFeatureSetsStarted(std::shared_ptr<std::vector<std::uint32_t>>) override { done = true; }
    void OnFeatureSetsStartFailed(std::shared_ptr<std::vector<std::uint32_t>>,
                                  DraxelUnified::ServiceEventVectorPtr) override {
        done = true;
    }
    void OnFeatureSetsStopped(std::shared_ptr<std::vector<std::uint32_t>>) override { done = true; }
    bool done = false;
};

// Pumps the dispatcher until `done` holds (at most ten seconds).
template <typename Done>
bool pumpUntil(DraxelUnified::ServiceFactory* factory, Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < limit) {
        factory->pumpAllDispatcherTasks();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// One start-up handler operation, waited for; false unless it answered `expected`.
template <typename Operation>
bool runStartup(DraxelUnified::ServiceFactory* factory, const char* what, const char* expected, Operation operation) {
    auto callback = std::make_shared<HostStartupCallback>();
    operation(callback);
    pumpUntil(factory, [&] { return !callback->answer.empty(); });
    std::printf("zarvik_host: start-up handler %s: %s\n", what,
                callback->answer.empty() ? "no answer" : callback->answer.c_str());
    return callback->answer == expected;
}

// Starts the system service's feature sets for the configured product mode.
int showFeatureSets(DraxelUnified::ServiceFactory* factory) {
    auto system = std::dynamic_pointer_cast<DraxelUnified::SystemService>(factory->getService(kSystemServiceId));
    auto handler = system ? system->getStartupHandler() : nullptr;
    auto registry = system ? system->getFeatureSets() : nullptr;
    if (!handler || !registry) {
        std::fprintf(stderr, "zarvik_host: no start-up handler\n");
        return 1;
    }
    writeStartupConfig();
    if (!runStartup(factory, "start", "started", [&](auto callback) { handler->Start(callback); }) ||
        !runStartup(factory, "fast login", "logged in",
                    [&](auto callback) { handler->FastLogin(kSystemServiceId, callback); })) {
        return 1;
    }
    // The login sets start without an answer: wait for the registry's queue.
    auto barrier = std::make_shared<HostBarrier>();
    registry->Start(barrier, std::make_shared<std::vector<std::uint32_t>>());
    pumpUntil(factory, [&] { return barrier->done; });
    factory->pumpAllDispatcherTasks();
    std::printf("zarvik_host: product mode \"%s\"\n", handler->GetProductMode().c_str());
    for (unsigned id : kShownFeatureSets) {
        auto info = registry->GetFeatureSetInfo(id);
        std::printf("  feature set %u: %s%s\n", id,
                    DraxelUnified::FeatureSetStateEnum::toString(info->getState()).c_str(),
                    info->getProvisioned() ? "" : " (not provisioned)");
    }
    return runStartup(factory, "logout", "logged out", [&](auto callback) { handler->Logout(callback); }) ? 0 : 1;
}

int runLibrary(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "zarvik_host: cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    auto getFactory = reinterpret_cast<GetFactoryFn>(dlsym(handle, "GetFactory"));
    if (!getFactory) {
        std::fprintf(stderr, "zarvik_host: %s has no GetFactory\n", path);
        return 1;
    }
    const wchar_t* name = nullptr;
    DraxelUnified::ServiceFactory* factory = nullptr;
    getFactory(&name, &factory);
    DraxelUnified::ServiceFactory* again = nullptr;
    getFactory(nullptr, &again);
    if (!factory || factory != again || !name) {
        std::fprintf(stderr, "zarvik_host: GetFactory gave no stable factory\n");
        return 1;
    }
    // The first operation creates the unified factory and binds its
    // dispatcher to this thread; the look-ups may post work, so pump after.
    factory->pumpAllDispatcherTasks();
    std::printf("zarvik_host: loaded %s, factory \"%ls\" at %p, dispatcher bound to this thread\n", path, name,
                static_cast<void*>(factory));
    int registered = 0;
    for (const auto& known : kKnownServices) {
        auto service = factory->getService(known.typeId);
        factory->pumpAllDispatcherTasks();
        if (service) {
            ++registered;
            std::printf("  service %u (%s): %s, guid %s\n", known.typeId, known.what,
                        service->getInterfaceName().c_str(), service->getGuid().c_str());
        } else {
            std::printf("  service %u (%s): not registered\n", known.typeId, known.what);
        }
    }
    std::printf("zarvik_host: %d of %zu known services registered\n", registered,
                sizeof(kKnownServices) / sizeof(kKnownServices[0]));
    // The library stays loaded: its singleton lives until the process ends.
    const int configured = showConfiguration(factory);
    return configured != 0 ? configured : showFeatureSets(factory);
}

}  // namespace

int main(int argc, char** argv) {
    // The sign-in example runs before any thread starts (it may move the
    // process into a mount namespace of its own).
    if (zarvikhost::wantsSignInExample(argc, argv)) {
        return zarvikhost::runSignInExample(argc, argv);
    }
    // The dispatcher's queue-size notes are routine here; show warnings and
    // errors unless the environment asks for more.
    if (std::getenv("ZARVIK_LOG_LEVEL") == nullptr) {
        draxellogger::setLevel(draxellogger::Level::Warning);
    }
    try {
        auto dispatcher = std::make_shared<DraxelUnified::ServicesDispatcher>();
        const auto start = std::chrono::steady_clock::now();

        std::atomic<int> ran{0};
        std::atomic<int> blockingReturned{0};
        std::atomic<int> offThreadRuns{0};
        std::atomic<int> postersDone{0};

        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p) {
            posters.emplace_back([&, p] {
                try {
                    for (int i = 0; i < kTasksPerPoster; ++i) {
                        const std::string name = "Host::task-" + std::to_string(p) + "-" + std::to_string(i);
                        auto work = [&] {
                            if (!dispatcher->checkForUpdateAccess()) {
                                ++offThreadRuns;
                            }
                            ++ran;
                        };
                        if (i % kBlockingEvery == 0) {
                            dispatcher->enqueueBlock(work, name, false);
                            ++blockingReturned;
                        } else {
                            dispatcher->enqueue(work, name, i % 10 == 0);
                        }
                    }
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "poster %d failed: %s\n", p, e.what());
                }
                ++postersDone;
                // Wake the pumping thread so that it notices the last poster.
                dispatcher->enqueue([] {}, "Host::posterDone", false);
            });
        }

        const int total = kPosters * kTasksPerPoster;
        int pumpCalls = 0;
        const auto limit = start + std::chrono::seconds(60);
        while ((ran.load() < total || postersDone.load() < kPosters) && std::chrono::steady_clock::now() < limit) {
            dispatcher->waitForDispatcherTask(1000);
            dispatcher->pumpAll();
            ++pumpCalls;
        }
        for (auto& t : posters) {
            t.join();
        }
        dispatcher->pumpAll();

        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf(
            "zarvik_host: %d posters, %d tasks run (%d posted blocking, all returned: %s), "
            "%d pump calls, %.1f ms, all on the dispatcher thread: %s\n",
            kPosters, ran.load(), kPosters * (kTasksPerPoster / kBlockingEvery),
            blockingReturned.load() == kPosters * (kTasksPerPoster / kBlockingEvery) ? "yes" : "no", pumpCalls, ms,
            offThreadRuns.load() == 0 ? "yes" : "no");
        const bool ok = ran.load() == total && offThreadRuns.load() == 0 && dispatcher->getQueueSize() == 0;
        if (!ok) {
            return 1;
        }
        prepareEnvironment();
        return runLibrary(argc > 1 ? argv[1] : ZARVIK_LIBRARY_PATH);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zarvik_host: %s\n", e.what());
        return 1;
    }
}
