// A small host that drives the library the way the Java side does first: it
// creates the services dispatcher on its own thread, lets other threads post
// work to it (some of them waiting for the result), and pumps the dispatcher
// until every task has run. Then it loads libZarvik.so by name, as the Java
// side does, creates the factory through GetFactory, pumps its dispatcher and
// prints what the factory has registered.

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/ServicesDispatcher.h"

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
    std::printf("zarvik_host: loaded %s, factory \"%ls\" at %p, dispatcher bound to this thread\n", path,
                name, static_cast<void*>(factory));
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
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
        while ((ran.load() < total || postersDone.load() < kPosters) &&
               std::chrono::steady_clock::now() < limit) {
            dispatcher->waitForDispatcherTask(1000);
            dispatcher->pumpAll();
            ++pumpCalls;
        }
        for (auto& t : posters) {
            t.join();
        }
        dispatcher->pumpAll();

        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("zarvik_host: %d posters, %d tasks run (%d posted blocking, all returned: %s), "
                    "%d pump calls, %.1f ms, all on the dispatcher thread: %s\n",
                    kPosters, ran.load(), kPosters * (kTasksPerPoster / kBlockingEvery),
                    blockingReturned.load() == kPosters * (kTasksPerPoster / kBlockingEvery) ? "yes" : "no",
                    pumpCalls, ms, offThreadRuns.load() == 0 ? "yes" : "no");
        const bool ok = ran.load() == total && offThreadRuns.load() == 0 &&
                        dispatcher->getQueueSize() == 0;
        if (!ok) {
            return 1;
        }
        return runLibrary(argc > 1 ? argv[1] : ZARVIK_LIBRARY_PATH);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zarvik_host: %s\n", e.what());
        return 1;
    }
}
