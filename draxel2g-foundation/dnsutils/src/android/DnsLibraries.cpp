#include "dnsutils/DnsLibraries.h"

#include <atomic>
#include <map>
#include <mutex>

#include "draxel/Immortal.h"
#include "draxel/Mutex.h"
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
    Mutex fileGuard;
    std::map<std::string, std::string> files GUARDED_BY(fileGuard);  // the test hook's files
};

DnsSet& dnsSet() {
    static draxel::Immortal<DnsSet> set;
    return *set;
}

std::string fileToLoad(DnsSet& set, const std::string& library, const char* usual) {
    ScopedLock lock(set.fileGuard);
    const auto found = set.files.find(library);
    return found == set.files.end() ? std::string(usual) : found->second;
}

#define ZARVIK_RESOLVE_FROM(library, name)                  \
    if (!(library).resolve(#name, functions.name, error)) { \
        return false;                                       \
    }
#define ZARVIK_RESOLVE_UNBOUND(name) ZARVIK_RESOLVE_FROM(unbound, name)
#define ZARVIK_RESOLVE_LDNS(name) ZARVIK_RESOLVE_FROM(ldns, name)

bool loadDns(DnsSet& set, DnsFunctions& functions, std::string& error) {
    SharedLibrary unbound;
    SharedLibrary ldns;
    if (!unbound.open(fileToLoad(set, "unbound", ZARVIK_UNBOUND_LIBRARY), error) ||
        !ldns.open(fileToLoad(set, "ldns", ZARVIK_LDNS_LIBRARY), error)) {
        return false;
    }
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
        DnsFunctions functions;
        std::string why;
        if (loadDns(set, functions, why)) {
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

const DnsFunctions& dnsLibraries() { return loadedSet().functions; }

bool dnsLibrariesAvailable(std::string* error) {
    DnsSet& set = loadedSet();
    if (set.loaded.load()) return true;
    if (error != nullptr) *error = set.error;
    return false;
}

void setDnsLibraryFileForTesting(const std::string& library, const std::string& file) {
    DnsSet& set = dnsSet();
    ScopedLock lock(set.fileGuard);
    set.files[library] = file;
}

}  // namespace dns
}  // namespace draxel
