// Configuration service under sign-in load: a 2,000-key server store added
// from a background thread while the dispatcher thread pumps (time to add,
// peak dispatcher queue depth, log volume at info level), and 500 quick
// writes of one key (how many times the user's file is written).

#include <benchmark/benchmark.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "configservice/ConfigAdapter.h"
#include "configservice/ConfigServiceImpl.h"
#include "configservice/InMemoryConfigStore.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "servicesframework/LibraryLoader.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/TaskDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "zarvikcoreutils/FileUtils.h"

using namespace DraxelUnified;

namespace {

// Measures two loads on a configuration service started afresh for each iteration. Started brings
// up the factory, its feature set and the handles the benchmarks call, and its destructor drains
// the background work and resets the factory. One benchmark hands over a filled ServerStore from a
// second thread while its own thread empties the dispatcher queue; the other sets one key
// repeatedly and has FileWriteCounter count the resulting file events. The directories,
// environment and key manager are set up once and shared by the whole process.
class ServerStore : public InMemoryConfigStore {
public:
    ServerStore(std::string name, int priority, int keys) : InMemoryConfigStore(std::move(name), priority) {
        for (int i = 0; i < keys; ++i) {
            InMemoryConfigStore::storeValue(L"ServerKey" + std::to_wstring(i), L"value-" + std::to_wstring(i));
        }
    }
    bool isReadOnly() override { return true; }
    bool isLocal() override { return false; }
    bool shouldCacheConfigStore() override { return true; }
};

void prepareDirectories() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    // mkdtemp replaces the X characters in place, so this must be a writable array. base points
    // into it, and setenv copies the value before the array goes away.
    char pattern[] = "/tmp/zarvik-configbench-XXXXXX";
    const char* base = mkdtemp(pattern);
    if (!base) {
        std::abort();
    }
    setenv("APPDIR", base, 1);
    const std::string install = std::string(base) + "/install";
    ZarvikCoreUtils::FileUtils::createDirectoryStructure(install);
    setenv("QUELTO_INSTALL_DIR", install.c_str(), 1);
    UnifiedFactory::setModuleLoaderCreator(LibraryLoader::creator());
    draxel::storage::EncryptFileUtils::initializeEncryptKeyManager("bench");
}

struct Started {
    std::shared_ptr<UnifiedFactory> factory;
    std::shared_ptr<ConfigAdapter> adapter;
    std::shared_ptr<ConfigServiceImpl> service;

    // The environment and module loader are in place before the factory is created, and pumpAll
    // runs what the start has queued before the handles are fetched.
    Started() {
        prepareDirectories();
        factory = std::make_shared<UnifiedFactory>();
        factory->Init();
        factory->StartFeatureSet(1300, std::make_shared<ServiceEventVector>());
        factory->getServicesDispatcher()->pumpAll();
        adapter = std::dynamic_pointer_cast<ConfigAdapter>(factory->getFeatureSet<ConfigFeatureSet>());
        service = std::dynamic_pointer_cast<ConfigServiceImpl>(factory->getService<ConfigService>());
    }
    ~Started() {
        // Let queued writes finish before the stores are told to stop.
        for (int i = 0; i < 4; ++i) {
            factory->getBackgroundDispatcher()->enqueueBlock([] {}, "bench-drain");
        }
        factory->Reset();
    }
};

void BM_AddServerStoreDuringSignIn(benchmark::State& state) {
    const int keys = static_cast<int>(state.range(0));
    draxellogger::setLevel(draxellogger::Level::Info);
    double addMs = 0;
    std::size_t peakQueue = 0;
    std::size_t logRecords = 0;
    std::size_t logBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Started started;
        // The values the user interface watches during sign-in.
        for (int i = 0; i < keys; i += 10) {
            started.service->getConfig(L"ServerKey" + std::to_wstring(i));
        }
        auto dispatcher = started.factory->getServicesDispatcher();
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        state.ResumeTiming();

        std::atomic<bool> added{false};
        const auto begin = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point addedAt;
        std::thread retrieval([&] {
            // The store is built here too, so add_ms covers filling its entries as well as adding
            // it.
            started.adapter->addConfigStore(std::make_shared<ServerStore>("Kelvo90ConfigStore", 100, keys));
            // A plain variable is enough: it is written before added is set and read after the
            // join.
            addedAt = std::chrono::steady_clock::now();
            added = true;
        });
        // Both conditions are needed: the queue can be empty for a moment while the other thread
        // is still adding.
        while (!added.load() || dispatcher->getQueueSize() > 0) {
            // Sampled before each pump, so the peak is the largest size seen at these moments, not
            // an exact maximum.
            peakQueue = std::max(peakQueue, dispatcher->getQueueSize());
            dispatcher->pumpNext();
        }
        retrieval.join();
        dispatcher->pumpAll();

        state.PauseTiming();
        addMs += std::chrono::duration<double, std::milli>(addedAt - begin).count();
        for (const auto& record : capture.records()) {
            ++logRecords;
            logBytes += record.message.size();
        }
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["add_ms"] = addMs / n;
    // The highest value over the iterations, unlike the other counters, which are averages.
    state.counters["peak_dispatcher_queue"] = static_cast<double>(peakQueue);
    state.counters["info_log_records"] = static_cast<double>(logRecords) / n;
    state.counters["info_log_bytes"] = static_cast<double>(logBytes) / n;
}
// Real time, because the default CPU time would leave out the work of the second thread.
BENCHMARK(BM_AddServerStoreDuringSignIn)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Counts completed writes of the user's encrypted file (a temporary file
// renamed over it, or a direct write).
class FileWriteCounter {
public:
    // Watches the directory, not the file, since a rename puts a new inode under the name.
    // Non-blocking reads let count() return once the waiting events are used up.
    explicit FileWriteCounter(const std::string& directory) : fd_(inotify_init1(IN_NONBLOCK)) {
        if (fd_ >= 0) {
            inotify_add_watch(fd_, directory.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
        }
    }
    ~FileWriteCounter() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // Adds the events since the last call to a running total and returns that total.
    int count(const std::string& fileName) {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t length = read(fd_, buffer, sizeof(buffer));
            if (length <= 0) {
                break;
            }
            for (char* p = buffer; p < buffer + length;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if (event->len > 0 && fileName == event->name) {
                    ++count_;
                }
                // Records vary in length: the name is padded and len includes the padding. A
                // 16-byte header with a len of 32 moves p on by 48.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return count_;
    }

private:
    int fd_;
    int count_ = 0;
};

void BM_QuickSetConfig(benchmark::State& state) {
    const int writes = static_cast<int>(state.range(0));
    draxellogger::setLevel(draxellogger::Level::Warning);
    double fileWrites = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Started started;
        // Made after the start-up and before the first write, since inotify reports just what
        // happens once the watch exists.
        FileWriteCounter counter(ZarvikCoreUtils::FileUtils::getConfigDirectory());
        state.ResumeTiming();
        for (int i = 0; i < writes; ++i) {
            started.service->setConfig(L"QuickKey", L"value-" + std::to_wstring(i));
        }
        started.factory->getServicesDispatcher()->pumpAll();
        state.PauseTiming();
        for (int i = 0; i < 4; ++i) {
            started.factory->getBackgroundDispatcher()->enqueueBlock([] {}, "bench-drain");
        }
        // Leaves time for a write that lands after the drain; the wait itself is untimed.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        fileWrites += counter.count("queltoLocalConfig.dat");
        state.ResumeTiming();
    }
    // A burst of 500 calls that ends in one file write per iteration shows as 1.
    state.counters["file_writes"] = fileWrites / static_cast<double>(state.iterations());
}
BENCHMARK(BM_QuickSetConfig)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
