#include "draxelnetutils/common/CurlLibrary.h"

#include <atomic>
#include <mutex>

#include "draxel/Immortal.h"
#include "draxel/Mutex.h"
#include "draxel/SharedLibrary.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace netutils {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils");

struct CurlSet {
    std::once_flag once;
    CurlFunctions functions;          // written once, inside `once`
    std::string error;                // written once, inside `once`
    std::atomic<bool> loaded{false};  // set inside `once` after `functions`
    Mutex fileGuard;
    std::string file GUARDED_BY(fileGuard);  // the test hook's file; empty: the build's
};

CurlSet& curlSet() {
    static draxel::Immortal<CurlSet> set;
    return *set;
}

std::string fileToLoad(CurlSet& set) {
    ScopedLock lock(set.fileGuard);
    return set.file.empty() ? std::string(ZARVIK_CURL_LIBRARY) : set.file;
}

#define ZARVIK_CURL_RESOLVE(name)                                 \
    if (!library.resolve("curl_" #name, functions.name, error)) { \
        return false;                                             \
    }

bool loadCurl(CurlSet& set, CurlFunctions& functions, std::string& error) {
    SharedLibrary library;
    if (!library.open(fileToLoad(set), error)) {
        return false;
    }
    ZARVIK_CURL_FUNCTIONS(ZARVIK_CURL_RESOLVE)
    if (!setUpLoadedLibcurl(functions, error)) {
        return false;
    }
    library.keep();
    return true;
}

#undef ZARVIK_CURL_RESOLVE

CurlSet& loadedSet() {
    CurlSet& set = curlSet();
    std::call_once(set.once, [&set] {
        CurlFunctions functions;
        std::string why;
        if (loadCurl(set, functions, why)) {
            set.functions = functions;
            set.loaded.store(true);
            DLOG_DEBUG(kLog, "Loaded libcurl");
        } else {
            set.error = "libcurl not loaded: " + why;
            DLOG_ERROR(kLog, "Network layer: " << set.error);
        }
    });
    return set;
}

}  // namespace

const CurlFunctions& curl() { return loadedSet().functions; }

bool curlAvailable(std::string* error) {
    CurlSet& set = loadedSet();
    if (set.loaded.load()) return true;
    if (error != nullptr) *error = set.error;
    return false;
}

bool curlLoaded() { return curlSet().loaded.load(); }

void setCurlLibraryFileForTesting(const std::string& file) {
    CurlSet& set = curlSet();
    ScopedLock lock(set.fileGuard);
    set.file = file;
}

}  // namespace netutils
}  // namespace draxel
