#include "dnsutils/android/androidDnsQuery.h"

#include "dnsutils/DnsLibraries.h"

#include <unbound.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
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
// its first use) and tears them down whenever a context is deleted, without
// a lock of its own. Set-ups and deletions of contexts are therefore made one
// at a time, under this lock; lookups themselves run in parallel.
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

// A context for `servers`. A context answers one lookup and is then deleted
// (libunbound has no call that empties a context's cache), so no lookup is
// ever answered from an earlier one's cache, and the records keep the TTLs
// the server gave. libunbound's cap of cached TTLs also caps the TTLs of the
// answers it hands back (one day unless told otherwise); it is set to the
// largest TTL a server can give (RFC 2181: 2^31 - 1).
ub_ctx* createContext(const std::vector<std::string>& servers) {
    setUpLibunbound();
    ub_ctx* ctx = dnsLibraries().ub_ctx_create();
    if (ctx == nullptr) return nullptr;
    // libunbound never sends to a loopback address unless told to
    // ("do-not-query-localhost"). The forwarders set below are chosen on
    // purpose, and the device's resolver (or a test's server) may well listen
    // on 127.0.0.1 or ::1, so let them be used.
    dnsLibraries().ub_ctx_set_option(ctx, "do-not-query-localhost:", "no");
    dnsLibraries().ub_ctx_set_option(ctx, "cache-max-ttl:", "2147483647");
    for (const auto& address : servers) addForwarder(ctx, address);
    // Set up now, one at a time with the other contexts' set-ups and
    // deletions: removing local data is a first use that changes nothing.
    ScopedLock guard(contextLifeLock());
    dnsLibraries().ub_ctx_data_remove(ctx, ".");
    return ctx;
}

// New contexts made ahead, off the lookups' path, for the threads whose
// context answered its lookup. A context made here has not answered anything
// yet, so it is what the thread would otherwise make.
class SpareContexts {
public:
    static constexpr std::size_t kMaxSpares = 2;

    // A spare made for `servers` at `generation`, or null; spares of other
    // servers or an older generation are deleted.
    std::unique_ptr<ub_ctx, ContextDeleter> take(const std::vector<std::string>& servers, std::uint64_t generation) {
        std::unique_ptr<ub_ctx, ContextDeleter> found;
        std::vector<std::unique_ptr<ub_ctx, ContextDeleter>> stale;
        {
            ScopedLock guard(lock_);
            if (servers != servers_ || generation != generation_) {
                stale.swap(ready_);
            } else if (!ready_.empty()) {
                found = std::move(ready_.back());
                ready_.pop_back();
            }
        }
        return found;  // stale ones are deleted here, outside the lock
    }
    // One more spare for `servers` is wanted (the current generation).
    void want(const std::vector<std::string>& servers) {
        const std::uint64_t generation = DnsUtils::nameServerGeneration();
        ScopedLock guard(lock_);
        if (servers != servers_ || generation != generation_) {
            servers_ = servers;
            generation_ = generation;
            ready_.clear();
            wanted_ = 0;
        }
        if (ready_.size() + wanted_ < kMaxSpares) ++wanted_;
    }
    // Makes the wanted spares, one at a time, outside the lock.
    void prepare() {
        for (;;) {
            std::vector<std::string> servers;
            std::uint64_t generation = 0;
            {
                ScopedLock guard(lock_);
                if (wanted_ == 0) return;
                --wanted_;
                servers = servers_;
                generation = generation_;
            }
            std::unique_ptr<ub_ctx, ContextDeleter> ctx(createContext(servers));
            if (!ctx) return;
            ScopedLock guard(lock_);
            if (servers == servers_ && generation == generation_ && ready_.size() < kMaxSpares) {
                ready_.push_back(std::move(ctx));
            }
        }
    }

    static SpareContexts& instance() {
        static draxel::Immortal<SpareContexts> spares;  // lives until exit
        return *spares;
    }

private:
    Mutex lock_;
    std::vector<std::unique_ptr<ub_ctx, ContextDeleter>> ready_ GUARDED_BY(lock_);
    std::vector<std::string> servers_ GUARDED_BY(lock_);
    std::uint64_t generation_ GUARDED_BY(lock_) = 0;
    std::size_t wanted_ GUARDED_BY(lock_) = 0;
};

// The context the calling thread's next lookup uses, for the name servers
// and network it was made for (DnsUtils::nameServerGeneration() unchanged):
// one made ahead or, when none is ready, one of its own. It is kept while it
// has answered nothing (a lookup refused for want of an interface) and
// deleted once it has, or when the thread ends. Only this thread touches it.
class ThreadContext {
public:
    ub_ctx* get(const std::vector<std::string>& servers) {
        const std::uint64_t generation = DnsUtils::nameServerGeneration();
        if (ctx_ && (generation != generation_ || servers != servers_)) ctx_.reset();
        if (!ctx_) {
            ctx_ = SpareContexts::instance().take(servers, generation);
            if (!ctx_) ctx_.reset(createContext(servers));
            servers_ = servers;
            generation_ = generation;
        }
        return ctx_.get();
    }
    // After a lookup: the next one starts from a new context, made ahead if
    // the DNS pool gets to it first.
    void drop() {
        ctx_.reset();
        SpareContexts::instance().want(servers_);
    }

    static ThreadContext& local() {
        thread_local ThreadContext context;
        return context;
    }

private:
    std::unique_ptr<ub_ctx, ContextDeleter> ctx_;
    std::vector<std::string> servers_;
    std::uint64_t generation_ = 0;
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

void DnsUtils::prepareSpareContexts() { SpareContexts::instance().prepare(); }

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
        // Its cache now holds this answer: the next lookup takes a new one.
        context.drop();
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
