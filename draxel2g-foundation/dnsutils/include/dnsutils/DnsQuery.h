#pragma once
// Parallel DNS lookups: a request of several queries, each over several
// names, run on the shared "DnsQuery" pool and awaited with a time-out.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dnsutils/DnsRecords.h"
#include "draxel/Condition.h"
#include "draxel/Mutex.h"
#include "draxel/ObserverList.h"
#include "draxel/Task.h"

namespace draxel {

class ThreadPool;

namespace dns {

using QueryResponses = std::vector<std::shared_ptr<QueryResponse>>;

class DnsQueryListener {
public:
    virtual ~DnsQueryListener() = default;
    virtual void onDnsQueryResultReceived(const std::string& name, DnsQueryType type, DnsQueryResult::Result result,
                                          const QueryResponses& records) = 0;
};

class DnsQueryRunner;

// One query type over a list of names. Always held by a shared pointer.
class DnsQuery : public std::enable_shared_from_this<DnsQuery> {
public:
    static std::shared_ptr<DnsQuery> createDnsQuery(const std::vector<std::string>& names, DnsQueryType type);

    // Holds the listener weakly; the same listener is held once.
    void addListener(const std::shared_ptr<DnsQueryListener>& listener);
    // Queues one runner per name on the shared pool and returns at once.
    void execute();
    // Runners already queued still run, but no listener hears of them.
    void cancel();

    DnsQueryType getType() const { return type_; }
    std::vector<std::string> getRequests() const { return names_; }
    std::size_t numOfDnsQueries() const { return names_.size(); }

    // Called by a runner, on its pool thread, when it has finished: unless
    // the query is cancelled, every listener still alive hears of the
    // answer; no lock of the query is held during the calls, so a listener
    // may add listeners or release the query.
    void onQueryRunnerCompleted(const std::shared_ptr<DnsQueryRunner>& runner);

private:
    DnsQuery(std::vector<std::string> names, DnsQueryType type);

    // The pool every runner of every request runs on: 0 to 3 threads,
    // named "DnsQuery", idle threads end after 60 s.
    static ThreadPool& threadPool();

    const DnsQueryType type_;
    const std::vector<std::string> names_;
    // Weakly held, each listener once; told outside the list's own lock, on
    // the runner's pool thread.
    WeakObserverList<DnsQueryListener> listeners_;
    std::atomic<bool> cancelled_{false};
};

// Runs one lookup of one name on a pool thread.
class DnsQueryRunner : public Task, public std::enable_shared_from_this<DnsQueryRunner> {
public:
    static std::shared_ptr<DnsQueryRunner> build(const std::shared_ptr<DnsQuery>& query, DnsQueryType type,
                                                 const std::string& name);

    void execute() override;
    std::string name() const override { return "DnsQueryRunner"; }

    const std::string& getRequest() const { return request_; }
    DnsQueryType getType() const { return type_; }
    DnsQueryResult::Result getResultCode() const;
    QueryResponses getResponses() const;

private:
    DnsQueryRunner(const std::shared_ptr<DnsQuery>& query, DnsQueryType type, std::string name);

    const std::weak_ptr<DnsQuery> query_;
    const DnsQueryType type_;
    const std::string request_;
    mutable Mutex lock_;
    DnsQueryResult::Result result_ GUARDED_BY(lock_) = DnsQueryResult::SUCCESS;
    QueryResponses responses_ GUARDED_BY(lock_);
};

class DnsRequest {
public:
    static std::shared_ptr<DnsRequest> createDnsRequest(const std::vector<std::shared_ptr<DnsQuery>>& queries);

    std::vector<std::shared_ptr<DnsQuery>> getDnsQueries() const { return queries_; }

private:
    explicit DnsRequest(std::vector<std::shared_ptr<DnsQuery>> queries) : queries_(std::move(queries)) {}

    const std::vector<std::shared_ptr<DnsQuery>> queries_;
};

// The outcome of one parallel request.
class DnsResponse {
public:
    // What getDnsResultCodeForRequest answers for a (name, type) it holds no
    // result for.
    static constexpr DnsQueryResult::Result kNoResult = static_cast<DnsQueryResult::Result>(8);

    DnsResponse() = default;
    virtual ~DnsResponse() = default;
    DnsResponse(const DnsResponse&) = delete;
    DnsResponse& operator=(const DnsResponse&) = delete;

    virtual QueryResponses getDnsResponsesForRequest(const std::string& name, DnsQueryType type) const;
    virtual DnsQueryResult::Result getDnsResultCodeForRequest(const std::string& name, DnsQueryType type) const;
    // Every record of that type, from every name, in arrival order.
    virtual QueryResponses getDnsResponsesOfType(DnsQueryType type) const;
    virtual bool isTimeouted() const;

    // Replaces the records and the result of (name, type) and appends each
    // record to the list of its own type.
    void addQueryResponse(const std::string& name, DnsQueryType type, DnsQueryResult::Result result,
                          const QueryResponses& records);
    void setTimeouted(bool timedOut);
    // Sets only the result of (name, type).
    void setResultCode(const std::string& name, DnsQueryType type, DnsQueryResult::Result result);

private:
    using Key = std::pair<std::string, DnsQueryType>;

    mutable Mutex lock_;
    std::map<Key, QueryResponses> recordsByRequest_ GUARDED_BY(lock_);
    std::map<Key, DnsQueryResult::Result> resultCodes_ GUARDED_BY(lock_);
    std::map<DnsQueryType, QueryResponses> recordsByType_ GUARDED_BY(lock_);
    bool timedOut_ GUARDED_BY(lock_) = false;
};

class DnsQueryResolver : public DnsQueryListener {
public:
    // Runs every query of the request and waits at most `timeoutMs`
    // milliseconds for their answers.
    virtual std::shared_ptr<DnsResponse> executeDnsQueriesInParallel(const std::shared_ptr<DnsRequest>& request,
                                                                     int timeoutMs) = 0;
};

class DnsQueryResolverImpl : public DnsQueryResolver, public std::enable_shared_from_this<DnsQueryResolverImpl> {
public:
    static std::shared_ptr<DnsQueryResolverImpl> create();

    // Runs one request; a resolver answers one request only; a second call
    // answers the first call's response at once.
    std::shared_ptr<DnsResponse> executeDnsQueriesInParallel(const std::shared_ptr<DnsRequest>& request,
                                                             int timeoutMs) override;

    // Called on the pool threads. Answers that come after the deadline, or
    // after the request has returned, are dropped.
    void onDnsQueryResultReceived(const std::string& name, DnsQueryType type, DnsQueryResult::Result result,
                                  const QueryResponses& records) override;

private:
    DnsQueryResolverImpl();

    Condition condition_;
    Mutex mutex_;
    std::atomic<std::int32_t> pending_{0};
    std::atomic<bool> timedOut_{false};
    bool started_ GUARDED_BY(mutex_) = false;
    bool finished_ GUARDED_BY(mutex_) = false;  // the request has returned
    const std::shared_ptr<DnsResponse> response_;
};

}  // namespace dns
}  // namespace draxel
