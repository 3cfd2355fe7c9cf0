/*
 * Sets up libcurl and OpenSSL for the process and takes them down again. The init functions ask
 * for libcurl through curlAvailable(), whose one-time load comes back to setUpLoadedLibcurl();
 * that installs the memory hooks and then OpenSSL's thread callbacks. Two atomic flags record what
 * is done, and the mutexes OpenSSL asks for by number are created on first use in a table that
 * lives until the process ends.
 */
#include "draxelnetutils/netutils/GlobalInit.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <atomic>
#include <map>
#include <memory>

#include "draxel/FastMutex.h"
#include "draxel/Immortal.h"
#include "draxel/Mutex.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/CurlLibrary.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"
#include "draxelnetutils/netutils/LibCurlMemoryManager.h"
#include "draxelnetutils/version/Version.h"

namespace draxel {
namespace netutils {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils");

// Written inside libcurl's one-time load (CurlLibrary.cpp) and by
// openssl_thread_setup(); atomic so that readers on other threads see a
// whole value.
std::atomic<bool> g_libcurlInitialised{false};
std::atomic<bool> g_opensslSetUp{false};

// Process-wide, living until the process ends (OpenSSL may lock from any
// thread until then).
struct OpensslState {
    FastMutex setupMutex;
    FastMutex tableGuard;
    std::map<int, std::unique_ptr<Mutex>> locks GUARDED_BY(tableGuard);
};

OpensslState& opensslState() {
    static draxel::Immortal<OpensslState> state;
    return *state;
}

}  // namespace

int GlobalInit() {
    // Both flags are needed: openssl_thread_setup() can also be called by itself, so one does not
    // imply the other.
    if (g_libcurlInitialised.load() && g_opensslSetUp.load()) {
        DLOG_DEBUG(kLog, "netutils GlobalInit previously called.  Ignore this call.");
        return 0;
    }
    // Loading libcurl runs its set-up and then OpenSSL's (setUpLoadedLibcurl).
    return curlAvailable() ? 0 : -1;
}

int GlobalInitLibCurlOnly() { return libcurl_setup() ? 0 : -1; }

bool libcurl_setup() { return curlAvailable(); }

bool setUpLoadedLibcurl(const CurlFunctions& functions, std::string& error) {
    version::Version::printVersion();
    GlobalEdgeStateController::installAccess();
    if (!g_libcurlInitialised.load()) {
        DLOG_DEBUG(kLog, "libcurl global initialization (curl_global_init_mem)");
        // The hooks go in with the global initialisation, so blocks that libcurl later frees or
        // resizes were allocated by the matching functions.
        const CURLcode result =
            functions.global_init_mem(CURL_GLOBAL_ALL, libcurl_malloc_callback, libcurl_free_callback,
                                      libcurl_realloc_callback, libcurl_strdup_callback, libcurl_calloc_callback);
        if (result != CURLE_OK) {
            error = std::string("curl_global_init_mem() failed: ") + functions.easy_strerror(result);
            // The flag stays false and OpenSSL's callbacks are not installed; the caller gets the
            // reason in error.
            return false;
        }
        g_libcurlInitialised.store(true);
    }
    DLOG_DEBUG(kLog, "openssl thread setup -setting locking and threadid callbacks");
    openssl_thread_setup();
    return true;
}

// Unique only among running threads, as the system may reuse the value once a thread has ended.
unsigned long thread_id() { return static_cast<unsigned long>(pthread_self()); }

// Locks or unlocks by the mode OpenSSL passes, so the analysis cannot follow it.
void openssl_locking_callback(int mode, int n, const char*, int) NO_THREAD_SAFETY_ANALYSIS {
    OpensslState& state = opensslState();
    Mutex* lock = nullptr;
    {
        FastScopedLock guard(state.tableGuard);
        // operator[] adds an empty slot for a new number. The mutex sits behind a unique_ptr, so
        // its address holds when other slots are added, and the pointer can be used after the
        // guard is released.
        std::unique_ptr<Mutex>& slot = state.locks[n];
        if (!slot) slot.reset(new Mutex());
        lock = slot.get();
    }
    // Bit 1 means lock: mode 9 (lock and write) locks, mode 10 (unlock and write) unlocks. Reads
    // take the same exclusive mutex. tableGuard is free by now; held here, it would keep the owner
    // from reaching its unlock.
    if ((mode & 1) != 0) {
        lock->lock();
    } else {
        lock->unlock();
    }
}

// OpenSSL 3 defines the callback getters as the constant NULL.
static bool hasIdCallback() {
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wnull-arithmetic"
#endif
    return CRYPTO_get_id_callback() != nullptr;
}
static bool hasLockingCallback() { return CRYPTO_get_locking_callback() != nullptr; }
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

void openssl_thread_setup() {
    if (g_opensslSetUp.load()) return;
    OpensslState& state = opensslState();
    FastScopedLock lock(state.setupMutex);
    // Checked again because another thread may have finished the set-up while this one waited for
    // setupMutex.
    if (g_opensslSetUp.load()) return;
    g_opensslSetUp.store(true);
    if (hasIdCallback()) {
        DLOG_DEBUG(kLog, "CRYPTO_set_id_callback has already been called.  No need to call it again.");
    } else {
        DLOG_DEBUG(kLog, "Call CRYPTO_set_id_callback(thread_id), as no callback has been previously set.");
        // With OpenSSL 3 the getter yields NULL, so this branch is taken, but the setter is a
        // macro that does nothing.
        CRYPTO_set_id_callback(thread_id);
    }
    if (hasLockingCallback()) {
        DLOG_DEBUG(kLog, "CRYPTO_set_locking_callback has already been called.  No need to call it again.");
    } else {
        DLOG_DEBUG(kLog,
                   "Call CRYPTO_set_locking_callback(openssl_locking_callback), as no callback has been previously "
                   "set.");
        CRYPTO_set_locking_callback(openssl_locking_callback);
    }
}

void openssl_thread_cleanup() {
    CRYPTO_set_id_callback(nullptr);
    CRYPTO_set_locking_callback(nullptr);
    OpensslState& state = opensslState();
    FastScopedLock guard(state.tableGuard);
    // Destroys the mutexes, so no thread may hold or be waiting for one of them at this point.
    state.locks.clear();
}

void GlobalCleanup() {
    // Never loads libcurl just to clean it up.
    if (curlLoaded()) {
        DLOG_DEBUG(kLog, "libcurl global cleanup (curl_global_cleanup)");
        // Comes before the OpenSSL cleanup because libcurl may still use OpenSSL, and so its
        // locks, while shutting down.
        curl().global_cleanup();
    }
    DLOG_DEBUG(kLog, "openssl thread cleanup");
    openssl_thread_cleanup();
}

}  // namespace netutils
}  // namespace draxel
