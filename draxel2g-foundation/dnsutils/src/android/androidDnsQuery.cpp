#include "dnsutils/android/androidDnsQuery.h"

#include "dnsutils/DnsLibraries.h"

#include <sys/mman.h>
#include <unbound.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dnsutils/DnsUtils.h"
#include "dnsutils/android/AndroidDnsServers.h"
#include "dnsutils/android/androidDnsParser.h"
#include "draxel/Immortal.h"
#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "draxel/TimeSource.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelplatform/InterfaceAvailability.h"
#include "draxelplatform/SystemProperties.h"

namespace draxel {
namespace dns {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.dns");

namespace {

const char kSummaryPrefix[] = "*-----* ";

// libunbound sets up process-wide state (its log lock and thread key) the
// first time a context is created, without a lock of its own, so two threads
// creating the process's first contexts at once would race on it. That first
// creation is made once, before any lookup's own; after it, contexts are
// created and used by their lookups in parallel (set up and deleted one at a
// time, see contextLifeLock()).
void setUpLibunbound() {
    static const bool ready = [] {
        ub_ctx* first = dnsLibraries().ub_ctx_create();
        if (first != nullptr) dnsLibraries().ub_ctx_delete(first);
        return true;
    }();
    (void)ready;
}

// libunbound also sets up process-wide locks when a context is set up (on
// its first use) and tears them down whenever a context is deleted, and its
// configuration file parser keeps its state in globals, all without a lock of
// its own. Reading settings from a file, set-ups and deletions of contexts are
// therefore made one at a time, under this lock; lookups themselves run in
// parallel.
Mutex& contextLifeLock() {
    static draxel::Immortal<Mutex> lock;  // lives until exit
    return *lock;
}

struct ContextDeleter {
    void operator()(ub_ctx* ctx) const {
        ScopedLock guard(contextLifeLock());
        dnsLibraries().ub_ctx_delete(ctx);
    }
};

// The name servers a lookup uses, chosen (and logged) as every lookup does:
// the custom server, else the device's list, else the net.dns properties.
std::vector<std::string> chooseNameServers() {
    const std::string custom = DnsUtils::getCustomNameServerAddress();
    if (!custom.empty()) {
        DLOG_INFO(kLog, "Custom Nameserver is set @ " << custom);
        return {custom};
    }
    std::vector<std::string> servers = AndroidDnsServers::getDnsServerList();
    if (!servers.empty()) {
        for (const auto& address : servers) {
            DLOG_INFO(kLog, "System property retrieved for net.dns: '" << address << "', setting it in unbound.");
        }
        return servers;
    }
    for (const char* property : {"net.dns1", "net.dns2"}) {
        char value[draxelplatform::kSystemPropertyValueMax];
        std::memset(value, 0, sizeof(value));
        const int length = draxelplatform::systemPropertyGet(property, value);
        if (length < 1) {
            DLOG_INFO(kLog, "No system property value available for " << property);
            continue;
        }
        std::string address(value, static_cast<std::size_t>(length));
        address.erase(
            std::remove_if(address.begin(), address.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
            address.end());
        DLOG_INFO(kLog,
                  "System property retrieved for " << property << ": '" << address << "', setting it in unbound.");
        servers.push_back(address);
    }
    return servers;
}

void addForwarder(ub_ctx* ctx, const std::string& address) {
    const int rc = dnsLibraries().ub_ctx_set_fwd(ctx, address.c_str());
    if (rc != 0) {
        DLOG_WARNING(kLog, "Unable to use '" << address << "' as name server: " << dnsLibraries().ub_strerror(rc));
    }
}

// libunbound's options for a forward zone ("forward-no-cache") are read only
// from a configuration file. The text is handed over in a memory file, so
// nothing is written to disk; false when it could not be read.
bool configureNoCache(ub_ctx* ctx) {
    static const char kConfig[] =
        "forward-zone:\n"
        "    name: \".\"\n"
        "    forward-no-cache: yes\n";
    const int fd = ::memfd_create("zarvik-dns", MFD_CLOEXEC);
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < sizeof(kConfig) - 1) {
        const ssize_t n = ::write(fd, kConfig + written, sizeof(kConfig) - 1 - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    bool read = false;
    if (written == sizeof(kConfig) - 1) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        int rc = 0;
        {
            // libunbound's configuration parser keeps its state in globals:
            // one context reads its settings at a time.
            ScopedLock guard(contextLifeLock());
            rc = dnsLibraries().ub_ctx_config(ctx, path.c_str());
        }
        read = rc == 0;
        if (!read) DLOG_WARNING(kLog, "Unable to read the DNS context's settings: " << dnsLibraries().ub_strerror(rc));
    }
    ::close(fd);
    return read;
}

// A context for `servers`. Its forward zone (the root, where the forwarders
// set below go) keeps nothing in the cache and never answers from it, so
// every lookup asks the server, and the records keep the TTLs the server
// gave; `reusable` is then true. libunbound has no call that empties a
// cache, so a context without name servers, or whose settings could not be
// read, answers one lookup only (`reusable` false). libunbound's cap of TTLs
// also caps the TTLs of the answers it hands back (one day unless told
// otherwise); it is set to the largest TTL a server can give (RFC 2181:
// 2^31 - 1).
ub_ctx* createContext(const std::vector<std::string>& servers, bool& reusable) {
    setUpLibunbound();
    reusable = false;
    ub_ctx* ctx = dnsLibraries().ub_ctx_create();
    if (ctx == nullptr) return nullptr;
    // libunbound never sends to a loopback address unless told to
    // ("do-not-query-localhost"). The forwarders set below are chosen on
    // purpose, and the device's resolver (or a test's server) may well listen
    // on 127.0.0.1 or ::1, so let them be used.
    dnsLibraries().ub_ctx_set_option(ctx, "do-not-query-localhost:", "no");
    dnsLibraries().ub_ctx_set_option(ctx, "cache-max-ttl:", "2147483647");
    // Without a name server a context asks the root servers itself; a
    // forward zone without addresses would fail every lookup instead, so
    // such a context keeps the cache and answers one lookup only.
    reusable = !servers.empty() && configureNoCache(ctx);
    for (const auto& address : servers) addForwarder(ctx, address);
    // Set up now, one at a time with the other contexts' set-ups and
    // deletions: removing local data is a first use that changes nothing.
    ScopedLock guard(contextLifeLock());
    dnsLibraries().ub_ctx_data_remove(ctx, ".");
    return ctx;
}

// The context the calling thread's lookups use, for the name servers and
// network it was made for (DnsUtils::nameServerGeneration() unchanged). It is
// made by the thread's first lookup and kept for the next ones, as its cache
// never answers; one that could not be told so is deleted once it has
// answered. It is deleted when the thread ends. Only this thread touches it.
class ThreadContext {
public:
    ub_ctx* get(const std::vector<std::string>& servers) {
        const std::uint64_t generation = DnsUtils::nameServerGeneration();
        if (ctx_ && (generation != generation_ || servers != servers_)) ctx_.reset();
        if (!ctx_) {
            ctx_.reset(createContext(servers, reusable_));
            servers_ = servers;
            generation_ = generation;
        }
        return ctx_.get();
    }
    // After a lookup: a context whose cache may now hold the answer is not
    // used again.
    void answered() {
        if (!reusable_) ctx_.reset();
    }

    static ThreadContext& local() {
        thread_local ThreadContext context;
        return context;
    }

private:
    std::unique_ptr<ub_ctx, ContextDeleter> ctx_;
    std::vector<std::string> servers_;
    std::uint64_t generation_ = 0;
    bool reusable_ = false;
};

// What differs between the four libunbound lookups: the record type and the
// wording of their log lines.
struct LookupKind {
    int rrType;
    const char* aboutTo;   // "About to make an SRV record Query with request '"
    const char* opening;   // "The SRV record query for '"
    const char* noData;    // "The SRV result for '"
    const char* noResult;  // ending when libunbound returns no result object
};

const LookupKind kSrvLookup{33, "About to make an SRV record Query with request '", "The SRV record query for '",
                            "The SRV result for '", "' has not returned any data."};
const LookupKind kALookup{1, "About to make an A record Query with request '", "The A record query for '",
                          "The A result for '", "' has not returned a result."};
const LookupKind kAAAALookup{28, "About to make an AAAA record Query with request '", "The AAAA record query for '",
                             "The AAAA result for '", "' has not returned a result."};
const LookupKind kTxtLookup{16, "About to make a TXT record Query with request '", "The TXT record query for '",
                            "The TXT result for '", "' has not returned a result."};

// libunbound answers a server's SERVFAIL (or REFUSED) and silence alike:
// rcode 2 without an answer packet. Only the time tells them apart: an
// answer comes at once, while silence ends only after libunbound's whole
// retry sequence (about 17 s; its first retries alone pass this bound).
constexpr std::chrono::milliseconds kAnsweredWithin{3000};

DnsQueryResult::Result unboundLookup(const LookupKind& kind, const std::string& name, ub_ctx* ctx, ub_result*& result) {
    DLOG_INFO(kLog, kind.aboutTo << name << "'");
    result = nullptr;
    const auto started = draxel::TimeSource::real()->steadyNow();
    const int rc = dnsLibraries().ub_resolve(ctx, name.c_str(), kind.rrType, 1 /* IN */, &result);
    const auto took = draxel::TimeSource::real()->steadyNow() - started;
    if (result == nullptr) {
        DLOG_INFO(kLog, kind.opening << name << kind.noResult);
        return DnsQueryResult::QUERY_FAILED;
    }
    if (rc != 0) {
        DLOG_INFO(kLog, kind.opening << name << "' has Failed with error :: " << dnsLibraries().ub_strerror(rc));
        return DnsQueryResult::QUERY_FAILED;
    }
    if (result->rcode == 3) {
        DLOG_INFO(kLog, kind.opening << name << "' has Failed with rcode " << result->rcode);
        return DnsQueryResult::NAME_ERROR;
    }
    if (result->answer_packet == nullptr) {
        if (result->rcode == 2 && took < kAnsweredWithin) {
            DLOG_INFO(kLog, kind.opening << name << "' has Failed: the name server answered SERVFAIL");
            return DnsQueryResult::SERVER_FAIL;
        }
        DLOG_INFO(kLog, kind.opening << name << "' has timed out");
        return DnsQueryResult::TIMED_OUT;
    }
    if (result->rcode == 0 && result->havedata) {
        DLOG_INFO(kLog, kind.opening << name << "' has Succeeded!");
        return DnsQueryResult::SUCCESS;
    }
    if (result->rcode == 0) {
        DLOG_INFO(kLog, kind.noData << name << "' doesn't have any data");
        return DnsQueryResult::NO_ANSWER;
    }
    DLOG_INFO(kLog, kind.opening << name << "' has Failed with rcode " << result->rcode);
    return DnsQueryResult::QUERY_FAILED;
}

}  // namespace

AndroidDnsRecordQuery::~AndroidDnsRecordQuery() = default;

DnsQueryResult::Result AndroidDnsRecordQuery::makeDnsQuery(const std::string& name) {
    answerLength_ = 0;
    DnsQueryResult::Result result = DnsQueryResult::QUERY_FAILED;

    ThreadContext& context = ThreadContext::local();
    ub_ctx* ctx = context.get(chooseNameServers());
    if (ctx == nullptr) return DnsQueryResult::QUERY_FAILED;

    DLOG_INFO(kLog, "Checking for an interface to send the DNS request on...");
    if (!draxelplatform::isNetworkInterfaceAvailable()) {
        DLOG_WARNING(kLog, "There is no interface available to make a DNS request to " << name);
        result = DnsQueryResult::INTERFACE_UNAVAILABLE;
    } else {
        DLOG_INFO(kLog, "Removing any existing DNS cache records for " << name);
        dnsLibraries().ub_ctx_data_remove(ctx, name.c_str());
        ub_result* answer = nullptr;
        result = makeQuery(name, ctx, answer);
        if (result == DnsQueryResult::SUCCESS && answer != nullptr) {
            answer_.reset();
            if (answer->answer_len >= 1 && answer->answer_packet != nullptr) {
                answerLength_ = answer->answer_len;
                answer_.reset(new std::uint8_t[static_cast<std::size_t>(answer->answer_len)]);
                std::memcpy(answer_.get(), answer->answer_packet, static_cast<std::size_t>(answer->answer_len));
            }
        }
        if (answer != nullptr) dnsLibraries().ub_resolve_free(answer);
        context.answered();
    }

    if (result != DnsQueryResult::SUCCESS) {
        DLOG_WARNING(kLog, kSummaryPrefix << "DNS query " << name << " has failed: " << result << ".");
        return result;
    }
    DLOG_INFO(kLog, kSummaryPrefix << "DNS query " << name << " has succeeded.");
    return parseResults();
}

// ---------------------------------------------------------------- SRV

DnsQueryResult::Result AndroidDnsSrvRecordQuery::makeDnsSrvRecordQuery(const std::string& name,
                                                                       std::vector<ServiceResourceRecord>& records) {
    AndroidDnsSrvRecordQuery query(records);
    return query.makeDnsQuery(name);
}

DnsQueryResult::Result AndroidDnsSrvRecordQuery::makeQuery(const std::string& name, ub_ctx* ctx, ub_result*& result) {
    return unboundLookup(kSrvLookup, name, ctx, result);
}

DnsQueryResult::Result AndroidDnsSrvRecordQuery::parseResults() {
    return AndroidDnsRecordParser::parseDnsSrvRecordResults(answer_.get(), static_cast<std::size_t>(answerLength_),
                                                            records_);
}

// ---------------------------------------------------------------- A

DnsQueryResult::Result AndroidDnsARecordQuery::makeDnsARecordQuery(const std::string& name,
                                                                   std::vector<ARecord>& records) {
    AndroidDnsARecordQuery query(records);
    return query.makeDnsQuery(name);
}

DnsQueryResult::Result AndroidDnsARecordQuery::makeQuery(const std::string& name, ub_ctx* ctx, ub_result*& result) {
    const DnsQueryResult::Result outcome = unboundLookup(kALookup, name, ctx, result);
    if (outcome == DnsQueryResult::SUCCESS) name_ = name;
    return outcome;
}

DnsQueryResult::Result AndroidDnsARecordQuery::parseResults() {
    return AndroidDnsRecordParser::parseDnsARecordResults(answer_.get(), static_cast<std::size_t>(answerLength_), name_,
                                                          records_);
}

// ---------------------------------------------------------------- AAAA

DnsQueryResult::Result AndroidDnsAAAARecordQuery::makeDnsAAAARecordQuery(const std::string& name,
                                                                         std::vector<AAAARecord>& records) {
    AndroidDnsAAAARecordQuery query(records);
    return query.makeDnsQuery(name);
}

DnsQueryResult::Result AndroidDnsAAAARecordQuery::makeQuery(const std::string& name, ub_ctx* ctx, ub_result*& result) {
    const DnsQueryResult::Result outcome = unboundLookup(kAAAALookup, name, ctx, result);
    if (outcome == DnsQueryResult::SUCCESS) name_ = name;
    return outcome;
}

DnsQueryResult::Result AndroidDnsAAAARecordQuery::parseResults() {
    return AndroidDnsRecordParser::parseDnsAAAARecordResults(answer_.get(), static_cast<std::size_t>(answerLength_),
                                                             name_, records_);
}

// ---------------------------------------------------------------- TXT

DnsQueryResult::Result AndroidDnsTXTRecordQuery::makeDnsTXTRecordQuery(const std::string& name,
                                                                       std::vector<TXTRecord>& records) {
    AndroidDnsTXTRecordQuery query(records);
    return query.makeDnsQuery(name);
}

DnsQueryResult::Result AndroidDnsTXTRecordQuery::makeQuery(const std::string& name, ub_ctx* ctx, ub_result*& result) {
    return unboundLookup(kTxtLookup, name, ctx, result);
}

DnsQueryResult::Result AndroidDnsTXTRecordQuery::parseResults() {
    return AndroidDnsRecordParser::parseDnsTXTRecordResults(answer_.get(), static_cast<std::size_t>(answerLength_),
                                                            records_);
}

}  // namespace dns
}  // namespace draxel
