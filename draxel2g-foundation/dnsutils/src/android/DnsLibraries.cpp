/*
 * Loads libunbound and ldns at run time and hands out one table of their functions for the whole
 * process. The first call of either public function does the loading; its outcome, good or bad, is
 * kept and not tried again.
 */
#include "dnsutils/DnsLibraries.h"

#include <atomic>
#include <mutex>

#include "draxel/Immortal.h"
#include "draxel/ProcessContext.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace dns {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.dns");

struct DnsSet {
    std::once_flag once;
    DnsFunctions functions;           // written once, inside `once`
    std::string error;                // written once, inside `once`
    std::atomic<bool> loaded{false};  // set inside `once` after `functions`
};

DnsSet& dnsSet() {
    static draxel::Immortal<DnsSet> set;
    return *set;
}

// The process context's replacement (a test's), or the library the build found.
std::string fileToLoad(const ContextValueKey<std::string>& replacement, const char* usual) {
    std::string file = contextValue(replacement);
    return file.empty() ? std::string(usual) : file;
}

// Expects functions and error to be in scope, and returns false from the enclosing function at the
// first name that is not found.
#define ZARVIK_RESOLVE_FROM(library, name)                  \
    if (!(library).resolve(#name, functions.name, error)) { \
        return false;                                       \
    }
#define ZARVIK_RESOLVE_UNBOUND(name) ZARVIK_RESOLVE_FROM(unbound, name)
#define ZARVIK_RESOLVE_LDNS(name) ZARVIK_RESOLVE_FROM(ldns, name)

bool loadDns(DnsFunctions& functions, std::string& error) {
    SharedLibrary unbound;
    SharedLibrary ldns;
    // The second library is not opened when the first fails, so error tells of the first failure.
    if (!unbound.open(fileToLoad(contextkeys::kUnboundLibraryFile, ZARVIK_UNBOUND_LIBRARY), error) ||
        !ldns.open(fileToLoad(contextkeys::kLdnsLibraryFile, ZARVIK_LDNS_LIBRARY), error)) {
        return false;
    }
    // Both keep() calls are reached only after every function has been found, so a failure on the
    // way keeps neither library.
    ZARVIK_UNBOUND_FUNCTIONS(ZARVIK_RESOLVE_UNBOUND)
    ZARVIK_LDNS_FUNCTIONS(ZARVIK_RESOLVE_LDNS)
    unbound.keep();
    ldns.keep();
    return true;
}

#undef ZARVIK_RESOLVE_LDNS
#undef ZARVIK_RESOLVE_UNBOUND
#undef ZARVIK_RESOLVE_FROM

DnsSet& loadedSet() {
    DnsSet& set = dnsSet();
    std::call_once(set.once, [&set] {
        // Filled locally, so a load that fails halfway leaves the shared table untouched.
        DnsFunctions functions;
        std::string why;
        if (loadDns(functions, why)) {
            set.functions = functions;
            set.loaded.store(true);
            DLOG_DEBUG(kLog, "Loaded libunbound and libldns");
        } else {
            set.error = "DNS libraries (libunbound, libldns) not loaded: " + why;
            DLOG_ERROR(kLog, "DNS lookups: " << set.error);
        }
    });
    return set;
}

}  // namespace

// Gives no sign of a failed load: the table is then still in its initial state, so check
// dnsLibrariesAvailable() first.
const DnsFunctions& dnsLibraries() { return loadedSet().functions; }

bool dnsLibrariesAvailable(std::string* error) {
    DnsSet& set = loadedSet();
    if (set.loaded.load()) return true;
    // Reading error needs no lock, since call_once has finished and nothing writes it afterwards.
    if (error != nullptr) *error = set.error;
    return false;
}

}  // namespace dns
}  // namespace draxel
