/*
 * Loads libcurl at run time, once per process, and hands out its functions as a table. The first
 * call of curl() or curlAvailable() does the loading under a once_flag while concurrent callers
 * wait; later calls reuse the outcome, be it the table or the error text. curlLoaded() only looks
 * at the outcome and starts nothing.
 */
#include "draxelnetutils/common/CurlLibrary.h"

#include <atomic>
#include <mutex>

#include "draxel/Immortal.h"
#include "draxel/ProcessContext.h"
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
};

CurlSet& curlSet() {
    static draxel::Immortal<CurlSet> set;
    return *set;
}

// The process context's replacement (a test's), or the libcurl the build found.
std::string fileToLoad() {
    std::string file = contextValue(contextkeys::kCurlLibraryFile);
    return file.empty() ? std::string(ZARVIK_CURL_LIBRARY) : file;
}

// Works only inside loadCurl(): it uses that function's locals and returns from it at the first
// symbol that can't be resolved. For the name easy_init it looks up "curl_easy_init".
#define ZARVIK_CURL_RESOLVE(name)                                 \
    if (!library.resolve("curl_" #name, functions.name, error)) { \
        return false;                                             \
    }

bool loadCurl(CurlFunctions& functions, std::string& error) {
    SharedLibrary library;
    if (!library.open(fileToLoad(), error)) {
        return false;
    }
    ZARVIK_CURL_FUNCTIONS(ZARVIK_CURL_RESOLVE)
    if (!setUpLoadedLibcurl(functions, error)) {
        return false;
    }
    // Reached only when every symbol is resolved and the set-up has succeeded; each earlier exit
    // leaves without keeping the library.
    library.keep();
    return true;
}

#undef ZARVIK_CURL_RESOLVE

CurlSet& loadedSet() {
    CurlSet& set = curlSet();
    // A failed load returns normally from the lambda, so it counts as done and is not tried again.
    std::call_once(set.once, [&set] {
        CurlFunctions functions;
        std::string why;
        if (loadCurl(functions, why)) {
            // Copied only after full success, so a partly filled table never becomes visible.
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

// Gives no sign of a failed load: the table is then still in its default state, so check
// curlAvailable() first.
const CurlFunctions& curl() { return loadedSet().functions; }

bool curlAvailable(std::string* error) {
    CurlSet& set = loadedSet();
    if (set.loaded.load()) return true;
    if (error != nullptr) *error = set.error;
    return false;
}

// Reads outside call_once, hence the atomic flag.
bool curlLoaded() { return curlSet().loaded.load(); }

}  // namespace netutils
}  // namespace draxel
