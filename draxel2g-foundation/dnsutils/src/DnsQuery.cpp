/*
 * Looks up batches of names on a shared thread pool and gathers the answers in one DnsResponse,
 * for which the caller waits up to a timeout. The resolver adds itself as a listener to a query
 * and executes it, the query enqueues one runner per name, and a finished runner reports to its
 * query, which passes the answer on to its listeners and so back to the resolver. The waiting
 * caller and the reporting threads meet under the resolver's mutex_, where the count of open
 * lookups drops and the end of the wait is decided.
 */
#include "dnsutils/DnsQuery.h"

#include <cerrno>
#include <chrono>
#include <exception>

#include "dnsutils/DnsUtils.h"
#include "draxel/ThreadPool.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace dns {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.dns");

namespace {

// Copies each record into a shared_ptr of its own, so lists of different record types all fit the
// one QueryResponses type.
template <typename Record>
void collect(const std::vector<Record>& records, QueryResponses& out) {
    out.reserve(records.size());
    for (const auto& record : records) out.push_back(std::make_shared<Record>(record));
}

}  // namespace

// ---------------------------------------------------------------- DnsQuery

DnsQuery::DnsQuery(std::vector<std::string> names, DnsQueryType type) : type_(type), names_(std::move(names)) {}

// execute() calls shared_from_this(), which needs an object already owned by a shared_ptr;
// creating the query here gives it that owner.
std::shared_ptr<DnsQuery> DnsQuery::createDnsQuery(const std::vector<std::string>& names, DnsQueryType type) {
    return std::shared_ptr<DnsQuery>(new DnsQuery(names, type));
}

// The language runs the initialisation of a function-local static once even when several threads
// arrive together, so all queries share a single pool.
ThreadPool& DnsQuery::threadPool() {
    // Built on first use rather than by a static initialiser, so it never
    // depends on the initialisation order of other files.
    static ThreadPool pool(0, 3, "DnsQuery", 60);
    return pool;
}

void DnsQuery::addListener(const std::shared_ptr<DnsQueryListener>& listener) { listeners_.add(listener); }

// Queues one runner per name and does not wait for them; answers arrive later through the
// listeners. A listener therefore has to be added before this call to be sure of hearing every
// answer.
void DnsQuery::execute() {
    const std::shared_ptr<DnsQuery> self = shared_from_this();
    for (const auto& name : names_) {
        threadPool().enqueue(DnsQueryRunner::build(self, type_, name), /*blocking=*/false,
                             /*priority=*/false);
    }
}

// Sets a flag and nothing more: runners already queued still do their lookups, but
// onQueryRunnerCompleted drops what they report.
void DnsQuery::cancel() { cancelled_.store(true); }

void DnsQuery::onQueryRunnerCompleted(const std::shared_ptr<DnsQueryRunner>& runner) {
    if (!runner || cancelled_.load()) return;
    // Both values are copied out through the runner's locking getters, so its lock is not held
    // while listeners run and each listener sees the same records.
    const QueryResponses records = runner->getResponses();
    const DnsQueryResult::Result result = runner->getResultCode();
    listeners_.notify([&](DnsQueryListener& listener) {
        listener.onDnsQueryResultReceived(runner->getRequest(), runner->getType(), result, records);
    });
}

// ---------------------------------------------------------------- DnsQueryRunner

DnsQueryRunner::DnsQueryRunner(const std::shared_ptr<DnsQuery>& query, DnsQueryType type, std::string name)
    : query_(query), type_(type), request_(std::move(name)) {}

std::shared_ptr<DnsQueryRunner> DnsQueryRunner::build(const std::shared_ptr<DnsQuery>& query, DnsQueryType type,
                                                      const std::string& name) {
    return std::shared_ptr<DnsQueryRunner>(new DnsQueryRunner(query, type, name));
}

DnsQueryResult::Result DnsQueryRunner::getResultCode() const {
    ScopedLock guard(lock_);
    return result_;
}

QueryResponses DnsQueryRunner::getResponses() const {
    ScopedLock guard(lock_);
    return responses_;
}

// Does one lookup, stores the outcome and reports it to the query. The records go through a typed
// vector first, because each DnsUtils call fills its own record type.
void DnsQueryRunner::execute() {
    try {
        DnsQueryResult::Result result = DnsQueryResult::SUCCESS;
        QueryResponses responses;
        switch (type_) {
            case DnsQueryType::A: {
                std::vector<ARecord> records;
                result = DnsUtils::executeARecordQuery(request_, records);
                // Records are taken over on SUCCESS only, so a failed lookup reports its code with
                // an empty list.
                if (result == DnsQueryResult::SUCCESS) collect(records, responses);
                break;
            }
            case DnsQueryType::AAAA: {
                std::vector<AAAARecord> records;
                result = DnsUtils::executeAAAARecordQuery(request_, records);
                if (result == DnsQueryResult::SUCCESS) collect(records, responses);
                break;
            }
            case DnsQueryType::PTR: {
                std::vector<PointerRecord> records;
                result = DnsUtils::executePtrRecordQuery(request_, records);
                if (result == DnsQueryResult::SUCCESS) collect(records, responses);
                break;
            }
            case DnsQueryType::TXT: {
                std::vector<TXTRecord> records;
                result = DnsUtils::executeTXTRecordQuery(request_, records);
                if (result == DnsQueryResult::SUCCESS) collect(records, responses);
                break;
            }
            case DnsQueryType::SRV: {
                std::vector<ServiceResourceRecord> records;
                result = DnsUtils::executeSRVRecordQuery(request_, records);
                if (result == DnsQueryResult::SUCCESS) collect(records, responses);
                break;
            }
        }
        {
            // This block ends before the query is told, because onQueryRunnerCompleted reads both
            // values back through getters that take lock_ themselves.
            ScopedLock guard(lock_);
            result_ = result;
            responses_ = std::move(responses);
        }
        // The runner holds its query weakly: when the query has been released in the meantime,
        // lock() gives null and the answer is dropped.
        if (auto query = query_.lock()) query->onQueryRunnerCompleted(shared_from_this());
    } catch (const std::exception& e) {
        // Exceptions stop here instead of leaving the task. If the lookup itself threw, no report
        // was made, and a waiting resolver keeps the code it had set beforehand.
        DLOG_ERROR(kLog, "DNS lookup of " << request_ << " failed: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "DNS lookup of " << request_ << " failed with an unknown exception");
    }
}

// ---------------------------------------------------------------- DnsRequest

std::shared_ptr<DnsRequest> DnsRequest::createDnsRequest(const std::vector<std::shared_ptr<DnsQuery>>& queries) {
    return std::shared_ptr<DnsRequest>(new DnsRequest(queries));
}

// ---------------------------------------------------------------- DnsResponse

QueryResponses DnsResponse::getDnsResponsesForRequest(const std::string& name, DnsQueryType type) const {
    ScopedLock guard(lock_);
    auto it = recordsByRequest_.find(Key(name, type));
    // Returns a copy made under the lock; a pair that was not asked for or has no answer yet gives
    // an empty list.
    return it != recordsByRequest_.end() ? it->second : QueryResponses();
}

DnsQueryResult::Result DnsResponse::getDnsResultCodeForRequest(const std::string& name, DnsQueryType type) const {
    ScopedLock guard(lock_);
    auto it = resultCodes_.find(Key(name, type));
    // kNoResult marks a pair with no entry at all, unlike a pair whose lookup is still open, which
    // the resolver has already set to TIMED_OUT.
    return it != resultCodes_.end() ? it->second : kNoResult;
}

QueryResponses DnsResponse::getDnsResponsesOfType(DnsQueryType type) const {
    ScopedLock guard(lock_);
    auto it = recordsByType_.find(type);
    return it != recordsByType_.end() ? it->second : QueryResponses();
}

bool DnsResponse::isTimeouted() const {
    ScopedLock guard(lock_);
    return timedOut_;
}

void DnsResponse::addQueryResponse(const std::string& name, DnsQueryType type, DnsQueryResult::Result result,
                                   const QueryResponses& records) {
    ScopedLock guard(lock_);
    const Key key(name, type);
    // A second answer for the same name and type replaces the first here, while the list by type
    // below keeps growing.
    recordsByRequest_[key] = records;
    resultCodes_[key] = result;
    for (const auto& record : records) {
        // Filed under the record's own type, not the type asked for, and joined across names: two
        // A lookups with two records each give four entries under A.
        if (record) recordsByType_[record->getRecordType()].push_back(record);
    }
}

void DnsResponse::setTimeouted(bool timedOut) {
    ScopedLock guard(lock_);
    timedOut_ = timedOut;
}

void DnsResponse::setResultCode(const std::string& name, DnsQueryType type, DnsQueryResult::Result result) {
    ScopedLock guard(lock_);
    resultCodes_[Key(name, type)] = result;
}

// ---------------------------------------------------------------- DnsQueryResolverImpl

DnsQueryResolverImpl::DnsQueryResolverImpl() : response_(std::make_shared<DnsResponse>()) {}

std::shared_ptr<DnsQueryResolverImpl> DnsQueryResolverImpl::create() {
    return std::shared_ptr<DnsQueryResolverImpl>(new DnsQueryResolverImpl());
}

std::shared_ptr<DnsResponse> DnsQueryResolverImpl::executeDnsQueriesInParallel(
    const std::shared_ptr<DnsRequest>& request, int timeoutMs) {
    // Checked before started_ is set, so a call without a request does not use up the resolver's
    // single run.
    if (!request) {
        DLOG_WARNING(kLog, "DnsRequest is empty");
        return response_;
    }
    {
        // Testing and setting started_ under one lock lets just one of two concurrent calls go on;
        // the other gets the shared response as it stands.
        ScopedLock guard(mutex_);
        if (started_) {
            DLOG_WARNING(kLog, "DnsQueryResolverImpl runs one request only");
            return response_;
        }
        started_ = true;
    }

    const std::shared_ptr<DnsQueryResolverImpl> self = shared_from_this();
    for (const auto& query : request->getDnsQueries()) {
        if (!query) continue;
        for (const auto& name : query->getRequests()) {
            // Entered before the lookup starts, so a name whose answer does not come in time
            // already reads TIMED_OUT; an answer in time overwrites it.
            response_->setResultCode(name, query->getType(), DnsQueryResult::TIMED_OUT);
        }
        // Counted before execute(), since an answer may arrive before that call returns. The count
        // may touch zero between two queries, which does no harm because the wait begins after the
        // last one.
        pending_.fetch_add(static_cast<std::int32_t>(query->numOfDnsQueries()));
        query->addListener(self);
        query->execute();
    }

    ScopedLock guard(mutex_);
    // The deadline is measured on the steady clock, so a step of the wall
    // clock neither stretches nor cuts the wait.
    using Clock = std::chrono::steady_clock;
    // A negative timeout counts as zero: the call then returns at once, with whatever answers are
    // already in.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    // The count is tested again after each wake-up, so an early or spurious one only leads to
    // another wait for the time left.
    while (pending_.load() != 0) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            DLOG_INFO(kLog, "Timeout has been reached");
            timedOut_.store(true);
            response_->setTimeouted(true);
            break;
        }
        // Rounded up, so the wait never ends just short of the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now + std::chrono::microseconds(999));
        // The wait gives up mutex_ while it lasts, which lets onDnsQueryResultReceived in. With
        // 1.2 ms left, 1200 + 999 microseconds is cut to 2 ms.
        condition_.timedWait(mutex_, static_cast<long>(left.count()));
    }
    // From here on answers are dropped: the response the caller holds does
    // not change after it has been returned.
    finished_ = true;
    return response_;
}

void DnsQueryResolverImpl::onDnsQueryResultReceived(const std::string& name, DnsQueryType type,
                                                    DnsQueryResult::Result result, const QueryResponses& records) {
    ScopedLock guard(mutex_);
    if (timedOut_.load() || finished_) {
        DLOG_INFO(kLog, "DnsQueryResolverImpl::onDnsQueryResultReceived: timeout for " << name);
        return;
    }
    // fetch_sub returns the old value, so 1 means this was the last open lookup. The waiter may be
    // woken before the records are stored below, but it cannot go on until this method releases
    // mutex_.
    if (pending_.load() > 0 && pending_.fetch_sub(1) == 1) condition_.broadcast();
    DLOG_INFO(kLog, "DnsQueryResolverImpl::onDnsQueryResultReceived: request " << name);
    response_->addQueryResponse(name, type, result, records);
}

}  // namespace dns
}  // namespace draxel
