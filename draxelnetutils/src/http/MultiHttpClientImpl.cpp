/*
 * Runs many HTTP requests at once on one curl multi handle. enqueue() checks and configures a
 * request on the caller's thread; a pool thread then applies the edge policy, checks that the host
 * resolves and puts the transfer on pending_; the processing thread adds it to the multi handle,
 * drives it and reports the result to the listener. transfersMutex_ guards the lists the threads
 * share, and the multi connection's mutex surrounds the calls that add, drive and read transfers;
 * where both are held, the multi mutex is taken first. The destructor cancels the requests, then
 * stops and joins the processing thread.
 */
#include <cstdio>
#include <exception>

#include "draxel/AndroidInterfaceCheck.h"
#include "draxel/ProcessContext.h"
#include "draxel/Task.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/CurlLibrary.h"
#include "draxelnetutils/common/FailureManagementPolicy.h"
#include "draxelnetutils/http/CurlHttpUtils.h"
#include "draxelnetutils/http/EdgePolicy.h"
#include "draxelnetutils/http/MultiHttpClient.h"
#include "draxelnetutils/http/Proxy.h"
#include "draxelnetutils/ip/IpFamilyPreferencePolicy.h"

namespace draxel {
namespace http {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.httpclient");

using Enforcing = common::Policy::PolicyEnforcingResult;

std::string prefixOf(const std::shared_ptr<MultiCurlConnection>& multi) {
    if (!multi || multi->getHandle() == nullptr) return std::string();
    char text[40];
    std::snprintf(text, sizeof text, "[%p] ", static_cast<void*>(multi->getHandle()));
    return text;
}

// Reports a request that ends without reaching complete(). A missing request or listener is
// ignored. The catch-all keeps a throwing listener from unwinding into the pool or processing
// thread.
void tellFailure(const std::shared_ptr<HttpRequestData>& data, HttpClientResult::Result result) {
    const auto request = data->getRequest();
    const auto listener = request ? request->getListener() : nullptr;
    if (!listener) return;
    try {
        listener->onRequestFailure(data->getRequestId(), result);
    } catch (...) {
        DLOG_ERROR(kLog, "The listener failed");
    }
}

}  // namespace

// The processing thread's body and the transfer bookkeeping. Only the
// processing thread calls libcurl's multi functions (see the header).
class MultiHttpClientImpl::RequestProcessing : public Runnable, public std::enable_shared_from_this<RequestProcessing> {
public:
    // prefix_ is made from multi_, not from the moved-from parameter, which works only while
    // multi_ is declared before it.
    RequestProcessing(std::shared_ptr<MultiCurlConnection> multi, std::shared_ptr<dns::DnsHostResolver> resolver,
                      const std::string& poolName)
        : newEvents_(false),
          multi_(std::move(multi)),
          cache_(std::move(resolver)),
          pool_(std::make_shared<ThreadPool>(1, 5, poolName, 60)),
          prefix_(prefixOf(multi_)) {}

    ~RequestProcessing() override = default;

    // Each pass drives the transfers, then sleeps if all three lists are empty. The loop ends once
    // stopThread() has cleared running_, and what is left is then taken apart here, because the
    // multi handle belongs to this thread.
    void run() override {
        DLOG_INFO(kLog, prefix_ << "Running MultiHttpClient processing thread loop.");
        while (running_.load()) {
            performTransferRequests();
            bool wait = false;
            {
                ScopedLock lock(transfersMutex_);
                wait = running_.load() && active_.empty() && pending_.empty() && toRemove_.empty();
                // Reset under the same lock as the emptiness test. handOver() adds and sets under
                // that lock too, so a new transfer is either seen by the test or sets the event
                // after the reset; it cannot be lost between the two.
                if (wait) newEvents_.reset();
            }
            DLOG_DEBUG(kLog, prefix_ << "shouldWaitForNewEvents: " << wait);
            if (wait) {
                DLOG_DEBUG(kLog, prefix_ << "waiting for new requests");
                // setPipelining() does not set this event. A change made while idle is picked up
                // when the wait ends, still ahead of the next transfer to be added.
                newEvents_.timedWait(30000);
                DLOG_DEBUG(kLog, prefix_ << "finished waiting for new requests");
            }
        }
        // Leaving: every handle comes off the multi stack before its data goes.
        std::map<CURL*, std::shared_ptr<MultiHttpClientData>> left;
        std::vector<std::shared_ptr<MultiHttpClientData>> unsent;
        {
            // The lists are emptied under the lock but worked through without it, so no listener
            // runs while it is held. left keeps the data, and with it the easy handles, until they
            // are off the multi stack.
            ScopedLock lock(transfersMutex_);
            left.swap(active_);
            for (auto& entry : toRemove_) left.insert(entry);
            toRemove_.clear();
            unsent.swap(pending_);
        }
        for (const auto& entry : left) netutils::curl().multi_remove_handle(multi_->getHandle(), entry.first);
        for (const auto& data : unsent) {
            // A cancelled request ends without a listener call; the others still waiting here are
            // reported as lost.
            if (!data->getHttpRequestData()->getRequest()->isCancelled()) {
                tellFailure(data->getHttpRequestData(), HttpClientResult::REQUEST_LOST);
            }
        }
        DLOG_INFO(kLog, prefix_ << "Exiting MultiHttpClient processing thread.");
    }

    // running_ is cleared before the wake-ups so that the woken thread sees it. The event ends the
    // idle wait, multi_wakeup() a multi_poll() in progress.
    void stopThread() {
        running_.store(false);
        newEvents_.set();
        netutils::curl().multi_wakeup(multi_->getHandle());
    }

    // Any thread: hands the prepared transfer to the processing thread.
    void handOver(const std::shared_ptr<MultiHttpClientData>& data) {
        {
            ScopedLock lock(transfersMutex_);
            DLOG_INFO(kLog, prefix_ << "adding request " << data->getHttpRequestData()->getRequestId()
                                    << " to active transfers queue");
            pending_.push_back(data);
            newEvents_.set();
        }
        // libcurl allows multi_wakeup() from any thread. It ends a multi_poll() that could
        // otherwise sleep up to 20 seconds before the transfer is added.
        netutils::curl().multi_wakeup(multi_->getHandle());
    }

    // Used for new requests and, from complete(), for a failover. Preparation may block on a host
    // lookup, so it runs on the pool and does not hold up the transfers in progress. The task
    // holds self, which keeps this object alive while it is queued. The result is 0 on each call;
    // failures during preparation reach the listener instead.
    int enqueueClientDataOnNewThread(const std::shared_ptr<MultiHttpClientData>& data) {
        auto self = shared_from_this();
        pool_->enqueue(std::make_shared<ZarvikCoreUtils::FunctionTask>(
                           [self, data] { self->enqueueClientData(data); }, "MultiHttpClient::prepare",
                           [self, data] { tellFailure(data->getHttpRequestData(), HttpClientResult::REQUEST_LOST); }),
                       false, false);
        return 0;
    }

    // Leaves the removal to the processing thread, as this can run on another one. Active
    // transfers move to toRemove_, which keeps their data alive until takeChanges() has removed
    // the handles. Pending ones are only marked and stay in pending_, where takeChanges() skips
    // them and returns their connections.
    void clearTransfers() {
        DLOG_DEBUG(kLog, prefix_ << "waiting on _mutex");
        {
            ScopedLock lock(transfersMutex_);
            DLOG_DEBUG(kLog, prefix_ << " number of active transfers: " << active_.size());
            for (auto& entry : active_) {
                entry.second->getHttpRequestData()->getRequest()->cancel();
                toRemove_.insert(entry);
            }
            active_.clear();
            // Not yet on the multi stack: dropped before they start.
            for (auto& data : pending_) data->getHttpRequestData()->getRequest()->cancel();
        }
        netutils::curl().multi_wakeup(multi_->getHandle());
    }

    void setPipelining(long value) {
        pipelining_.store(value);
        netutils::curl().multi_wakeup(multi_->getHandle());
    }

    UnresolvedHostCache& cache() { return cache_; }

private:
    // Preparation pool thread.
    void enqueueClientData(const std::shared_ptr<MultiHttpClientData>& data) {
        const auto requestData = data->getHttpRequestData();
        // Comes before the host check because the edge policy may rewrite the URL whose host has
        // to resolve. A false result also covers headers, token, cookies or a URL that could not
        // be set, and the listener gets POLICY_NOT_ENFORCED_ERROR for these too.
        if (!enforceEdgeUsagePolicy(data)) {
            DLOG_WARNING(kLog, prefix_ << "Edge policy not enforceable.");
            tellFailure(requestData, HttpClientResult::POLICY_NOT_ENFORCED_ERROR);
            requestData->returnEasyCURLConnection();
            return;
        }
        const auto request = requestData->getRequest();
        const auto proxy = request->getProxy();
        const bool useProxy = proxy && !proxy->getURL().empty();
        // With a proxy the target host need not resolve locally, so a failed lookup here must not
        // reject the request.
        if (useProxy) {
            DLOG_DEBUG(kLog, "A proxy will be used for this request");
        } else if (!cache_.hostCanBeResolved(requestData->getOptions()->url)) {
            DLOG_WARNING(kLog, prefix_ << "Unable to resolve the host");
            tellFailure(requestData, HttpClientResult::UNRESOLVED_HOST_ERROR);
            requestData->returnEasyCURLConnection();
            return;
        }
        // The steps above can take long enough for the client to be stopped meanwhile. Once the
        // processing thread has left its loop it takes no more transfers, so the request is
        // reported as lost here.
        if (!running_.load()) {
            tellFailure(requestData, HttpClientResult::REQUEST_LOST);
            requestData->returnEasyCURLConnection();
            return;
        }
        handOver(data);
    }

    // False means the request must not be sent. A missing EdgePolicy and a std::exception count as
    // failed enforcement. A failure stops the request unless such failures may be ignored, and
    // transform results 5 and 6 stop it even then, leaving 401 or 407 as the response status.
    bool enforceEdgeUsagePolicy(const std::shared_ptr<MultiHttpClientData>& data) {
        const auto requestData = data->getHttpRequestData();
        DLOG_DEBUG(kLog, prefix_ << "About to enforce Edge policy with Url: "
                                 << CurlHttpUtils::loggableUrl(*requestData->getRequest()));
        const auto edge = std::dynamic_pointer_cast<EdgePolicy>(data->getEdgePolicy());
        Enforcing::EnforcingResult result = Enforcing::NOT_ENFORCEABLE;
        try {
            if (edge) result = edge->enforce(requestData, data->getEdgeTransformer());
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, prefix_ << "Edge policy enforcement failed: " << e.what());
        }
        if (result != Enforcing::SUCCESS) {
            const auto code = requestData->getEdgeTransformResult();
            if (!data->getEdgeUsagePolicyCanBeIgnored()) {
                DLOG_INFO(kLog, prefix_ << (code == EdgeTransformer::TransformRequestResult::EDGE_AUTHENTICATION_FAILED
                                                ? "Edge policy not enforced because Edge authentication failed"
                                                : "Edge policy not enforced"));
                return false;
            }
            if (code == 5 || code == 6) {
                DLOG_INFO(kLog, prefix_ << "Edge policy not enforced. token is expired, set response code "
                                        << (code == 5 ? 401 : 407));
                requestData->getResponse().statusCode = code == 5 ? 401 : 407;
                return false;
            }
        }
        DLOG_DEBUG(kLog, prefix_ << "Edge policy enforced successfully with transformed Url: "
                                 << CurlHttpUtils::loggableUrl(*requestData->getRequest()));
        // Comes last, so that headers, token, cookies and URL are set from the request as
        // enforcement left it, also after an ignored failure. The first step that fails skips the
        // rest.
        return CurlHttpUtils::setHeadersFromHttpRequestData(requestData) && CurlHttpUtils::addOauthToken(requestData) &&
               CurlHttpUtils::setCookies(requestData) && CurlHttpUtils::setUrl(requestData);
    }

    // Processing thread: the hand-overs, cancellations and option changes
    // made since the last round, applied to the multi handle.
    void takeChanges() {
        std::vector<std::shared_ptr<MultiHttpClientData>> added;
        std::map<CURL*, std::shared_ptr<MultiHttpClientData>> removed;
        {
            ScopedLock lock(transfersMutex_);
            added.swap(pending_);
            removed.swap(toRemove_);
        }
        // Reading the value and putting -1 back in one step applies a change once and does not
        // lose one stored at the same moment.
        const long pipelining = pipelining_.exchange(-1);
        ScopedLock multiLock(multi_->getMutex());
        if (pipelining >= 0) {
            const CURLMcode code = netutils::curl().multi_setopt(multi_->getHandle(), CURLMOPT_PIPELINING, pipelining);
            if (code != CURLM_OK) {
                DLOG_WARNING(kLog, prefix_ << "Could not " << (pipelining != 0 ? "enable" : "disable")
                                           << " HTTP pipelining support, CURL error: " << static_cast<int>(code));
            } else {
                DLOG_DEBUG(kLog, prefix_ << "Successfully " << (pipelining != 0 ? "enabled" : "disabled")
                                         << " pipelining support.");
            }
        }
        for (const auto& entry : removed) netutils::curl().multi_remove_handle(multi_->getHandle(), entry.first);
        for (const auto& data : added) {
            const auto requestData = data->getHttpRequestData();
            if (requestData->getRequest()->isCancelled()) {
                requestData->returnEasyCURLConnection();
                continue;
            }
            CURL* handle = requestData->getCurlConnection()->getHandle();
            if (netutils::curl().multi_add_handle(multi_->getHandle(), handle) != CURLM_OK) {
                DLOG_WARNING(kLog, prefix_ << "Unable to add the request to the CURL stack.");
                tellFailure(requestData, HttpClientResult::UNKNOWN_ERROR);
                requestData->returnEasyCURLConnection();
                continue;
            }
            // The multi mutex is already held here, so code that needs both must not take them in
            // the opposite order. The entry is in place before this thread next calls
            // multi_perform(), and so before libcurl can report the transfer as done.
            ScopedLock lock(transfersMutex_);
            active_.emplace(handle, data);
        }
        // The data of removed transfers goes here, after its handle left the stack.
    }

    // Returns how many transfers libcurl still runs. Without a network interface nothing is driven
    // and the result is 0, which ends the polling loop in performTransferRequests().
    int performMultiRequests() {
        if (!AndroidInterfaceCheck::isNetworkInterfaceAvailable()) {
            DLOG_ERROR(kLog, prefix_ << "Could not perform the requests as there is no network interface available.");
            return 0;
        }
        int running = 0;
        ScopedLock lock(multi_->getMutex());
        const CURLMcode code = netutils::curl().multi_perform(multi_->getHandle(), &running);
        if (code != CURLM_OK) DLOG_WARNING(kLog, prefix_ << "curl_multi_perform() returned " << static_cast<int>(code));
        return running;
    }

    // A round takes over changes, drives the transfers and completes the finished ones. If two run
    // and one finishes, running drops to 1 and the loop polls again; at 0 it ends and run()
    // decides whether to sleep. Changes are taken on each turn, so new and cancelled requests need
    // not wait for the running ones to finish.
    void performTransferRequests() {
        takeChanges();
        int running = performMultiRequests();
        checkTransfersAndNotifyListeners();
        while (running >= 1 && running_.load()) {
            // No lock while waiting: a hand-over wakes the poll up.
            if (netutils::curl().multi_poll(multi_->getHandle(), nullptr, 0, 20000, nullptr) != CURLM_OK) {
                DLOG_WARNING(kLog, prefix_ << "curl_multi_wait() did not return successfully.");
                break;
            }
            takeChanges();
            running = performMultiRequests();
            checkTransfersAndNotifyListeners();
        }
        checkTransfersAndNotifyListeners();
    }

    // Handles finished transfers one by one until libcurl has no more messages. No lock is held
    // across complete(), because a listener may call back into the client, for instance
    // cancelAllRequests(), which takes transfersMutex_.
    void checkTransfersAndNotifyListeners() {
        while (true) {
            CURLMsg* message = nullptr;
            CURL* handle = nullptr;
            CURLcode code = CURLE_OK;
            {
                ScopedLock lock(multi_->getMutex());
                int left = 0;
                message = netutils::curl().multi_info_read(multi_->getHandle(), &left);
                if (message == nullptr) return;
                if (message->msg != CURLMSG_DONE) {
                    DLOG_WARNING(kLog, prefix_ << "Unidentified message type returned from curl_multi_info_read(): "
                                               << static_cast<int>(message->msg));
                    continue;
                }
                // Copied now because the message does not survive the removal of the handle
                // further down.
                handle = message->easy_handle;
                code = message->data.result;
            }
            std::shared_ptr<MultiHttpClientData> data;
            {
                ScopedLock lock(transfersMutex_);
                auto found = active_.find(handle);
                // Happens when clearTransfers() moved the entry to toRemove_ after the transfer
                // was done; takeChanges() then removes the handle.
                if (found == active_.end()) {
                    DLOG_WARNING(kLog, prefix_ << "The internal data object was not found on the list.");
                    continue;
                }
                data = found->second;
                // Off the list before completion, so clearTransfers() no longer finds it and does
                // not queue its handle for a second removal.
                active_.erase(found);
            }
            {
                // Has to precede complete(), which may queue the same easy handle for a failover;
                // libcurl refuses to add a handle that is still on a multi handle.
                ScopedLock lock(multi_->getMutex());
                const CURLMcode removed = netutils::curl().multi_remove_handle(multi_->getHandle(), handle);
                if (removed != CURLM_OK) {
                    DLOG_WARNING(kLog, prefix_ << "Unable to remove the easy handle from the CURL multi-handle: "
                                               << static_cast<int>(removed));
                }
            }
            complete(data, code);
        }
    }

    // Ends a transfer in one of four ways: a failover that starts it again, silence for a
    // cancelled request or a missing listener, a failure call, or a response call. The failover
    // keeps the connection; the other three give it back.
    void complete(const std::shared_ptr<MultiHttpClientData>& data, CURLcode code) {
        const auto requestData = data->getHttpRequestData();
        const auto request = requestData->getRequest();
        const auto evaluator = data->getCurlAnswerEvaluator();
        HttpClientResult::Result result = evaluator->curlCodeToResult(code, requestData.get());
        CurlHttpUtils::getResponseCode(requestData.get());
        Response& response = requestData->getResponse();
        DLOG_INFO(kLog, prefix_ << "*-----* HTTP response code " << response.statusCode << " for request "
                                << requestData->formattedRequestID() << " to " << CurlHttpUtils::loggableUrl(*request));
        const bool cancelled = request->isCancelled();
        // Another attempt needs all four conditions. With curl code 7 and a failover URL left, the
        // request is tried again; an answer with code 0 and status 503 is not, because
        // CurlAnswerEvaluator looks at the curl code alone. A failed callback is a local problem
        // that another host would not solve.
        if (!cancelled && !requestData->hasCallbackFailed() && evaluator->representServerFailure(code) &&
            requestData->hasFailoverUrl()) {
            DLOG_ERROR(kLog, prefix_ << "There was an issue performing the call to curl_multi_perform: "
                                     << static_cast<int>(code) << " Failing over to the next URL");
            requestData->switchToNextUrl(result);
            CurlHttpUtils::setUrl(requestData);
            if (enqueueClientDataOnNewThread(data) == 0) {
                DLOG_INFO(kLog, prefix_ << "Avoiding listener notification waiting for the failover request result.");
                // The connection stays borrowed, because the next attempt uses the same easy
                // handle.
                return;
            }
        }
        CurlHttpUtils::logOperationTiming(requestData);
        const auto listener = request->getListener();
        // A 404 answer is a SUCCESS for curl, yet gives keep = false, so its body is not treated
        // as the finished download. File URLs have no HTTP status, so success alone is enough for
        // them.
        const bool keep =
            result == HttpClientResult::SUCCESS &&
            (response.statusCode == 200 || CurlHttpUtils::isFileProtocol(requestData->getRequestWrapper().url));
        if (!listener || cancelled) {
            DLOG_WARNING(kLog,
                         prefix_ << (cancelled ? "Avoiding listener notification for cancelled request"
                                               : "An appropriate listener for the libCURL result is not available."));
            CurlHttpUtils::finishFileTransfer(*requestData, !cancelled && keep);
            requestData->returnEasyCURLConnection();
            return;
        }
        // A callback that gives up makes curl end with a code such as 23, which would read as
        // FILE_WRITE_ERROR; the listener gets UNKNOWN_ERROR instead.
        if (code != CURLE_OK && requestData->hasCallbackFailed()) result = HttpClientResult::UNKNOWN_ERROR;
        try {
            if (result != HttpClientResult::SUCCESS) {
                // The file is dealt with before the listener is called, here and in the success
                // branch, so that its outcome is settled by then.
                CurlHttpUtils::finishFileTransfer(*requestData, false);
                DLOG_DEBUG(kLog,
                           prefix_ << "Notifying listener of a failure for request " << requestData->getRequestId());
                listener->onRequestFailure(requestData->getRequestId(), result);
            } else {
                const auto transformer = data->getEdgeTransformer();
                if (transformer && transformer->isRequestTransformed(requestData->getRequestWrapper())) {
                    response.transformedUrl = requestData->getOptions()->url;
                }
                CurlHttpUtils::getIpAddress(requestData);
                if (!CurlHttpUtils::storeCookies(requestData)) {
                    DLOG_WARNING(kLog, prefix_ << "Failed to store cookies in the response for request "
                                               << requestData->getRequestId());
                }
                const auto edge = std::dynamic_pointer_cast<EdgePolicy>(data->getEdgePolicy());
                // This second enforcement looks at the answer. Its failure is only logged, and the
                // response still goes to the listener.
                if (edge &&
                    edge->enforce(response, requestData->getRequestWrapper().url, transformer) != Enforcing::SUCCESS) {
                    DLOG_INFO(kLog, prefix_ << "Edge policy not enforced.");
                }
                if (!CurlHttpUtils::finishFileTransfer(*requestData, keep)) {
                    // Changed as well as reported, so that the network event below does not count
                    // the request as a success.
                    result = HttpClientResult::FILE_WRITE_ERROR;
                    DLOG_ERROR(kLog, prefix_ << "The download of request " << requestData->getRequestId()
                                             << " could not be saved");
                    listener->onRequestFailure(requestData->getRequestId(), result);
                } else {
                    DLOG_DEBUG(kLog, prefix_ << "Notifying listener of a completed transfer, request "
                                             << requestData->getRequestId() << ", data received "
                                             << requestData->getBytesReceived() << " bytes, response body "
                                             << response.body.size() << " bytes");
                    listener->onResponseReceived(requestData->getRequestId(), response);
                }
                SecureStringUtils::DraxelZeroString(response.body);
            }
            // Comes after the listener call, with the final result. A std::exception from a step
            // above skips it, but the connection is still returned below.
            data->getNetworkEvent().notifyNetworkEventReporter(result, *requestData, data->getEdgePolicy());
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog,
                       prefix_ << "Completing request " << requestData->getRequestId() << " failed: " << e.what());
        }
        requestData->returnEasyCURLConnection();
    }

    Event newEvents_;
    std::atomic<bool> running_{true};
    std::shared_ptr<MultiCurlConnection> multi_;
    Mutex transfersMutex_;
    // Transfers on the multi stack, keyed by easy handle. An entry comes from pending_ and leaves
    // on completion or through toRemove_.
    std::map<CURL*, std::shared_ptr<MultiHttpClientData>> active_ GUARDED_BY(transfersMutex_);
    std::vector<std::shared_ptr<MultiHttpClientData>> pending_ GUARDED_BY(transfersMutex_);
    // Cancelled transfers whose handles are still on the multi stack; dropping an entry early
    // could free a handle that curl still uses.
    std::map<CURL*, std::shared_ptr<MultiHttpClientData>> toRemove_ GUARDED_BY(transfersMutex_);
    // The CURLMOPT_PIPELINING value still to be applied, or -1 for none. If several calls come
    // between two rounds, the last one wins.
    std::atomic<long> pipelining_{-1};
    UnresolvedHostCache cache_;
    std::shared_ptr<ThreadPool> pool_;
    std::string prefix_;
};

// ---- the client ----

MultiHttpClientImpl::MultiHttpClientImpl(const common::PolicySet::Policies& policies,
                                         std::shared_ptr<EdgeTransformer> edgeTransformer,
                                         std::shared_ptr<CertVerifier> certVerifier,
                                         std::shared_ptr<HttpNetworkEventReporter> networkEventReporter,
                                         std::shared_ptr<dns::DnsHostResolver> hostResolver)
    : MultiHttpClient(policies, false),
      certVerifier_(std::move(certVerifier)),
      edgeTransformer_(std::move(edgeTransformer)),
      multiConnection_(std::make_shared<MultiCurlConnection>()),
      reporter_(std::move(networkEventReporter)),
      evaluator_(std::make_shared<CurlAnswerEvaluator>()) {
    processing_ =
        std::make_shared<RequestProcessing>(multiConnection_, std::move(hostResolver), getUniqueThreadName("MHttp-Q"));
    thread_.reset(new Thread(getUniqueThreadName("MHttp-P")));
    DLOG_INFO(kLog, prefixOf(multiConnection_) << "constructing new instance of MultiHttpClientImpl");
    // The tests run left to right, so the thread is not started without a multi handle. After a
    // failure the object still exists, but with accepting_ false enqueue() turns requests away
    // with UNABLE_TO_PROCESS_REQUEST_ERROR.
    if (draxel::contextValue(draxel::contextkeys::kMultiHttpThreadStartFails) ||
        multiConnection_->getHandle() == nullptr || thread_->start(*processing_) != 0) {
        DLOG_ERROR(kLog, prefixOf(multiConnection_) << "The thread could not be started to process the requests.");
        accepting_.store(false);
        DLOG_ERROR(kLog, prefixOf(multiConnection_) << "Preventing any new incoming requests to be submitted.");
    }
}

// The order matters: new requests are refused first, then the existing ones are cancelled, and
// only then is the thread stopped, so it finds them marked as cancelled. The thread works on
// *processing_ by reference, so it has to be joined before that member goes away.
MultiHttpClientImpl::~MultiHttpClientImpl() {
    DLOG_INFO(kLog, prefixOf(multiConnection_) << "Destructor called.");
    accepting_.store(false);
    // Its result only says whether anything was pending: nothing to act on
    // while the client goes away.
    static_cast<void>(cancelAllRequests());
    processing_->stopThread();
    if (thread_->isRunning()) {
        DLOG_INFO(kLog, prefixOf(multiConnection_) << "Attempting to join the processing thread.");
        if (thread_->join() != 0)
            DLOG_WARNING(kLog, prefixOf(multiConnection_) << "Could not join the processing thread.");
    } else {
        DLOG_WARNING(kLog, prefixOf(multiConnection_) << "Thread is not running.");
    }
    thread_.reset();
    DLOG_INFO(kLog, prefixOf(multiConnection_) << "Destructor exit.");
}

std::shared_ptr<MultiHttpClientImpl> MultiHttpClientImpl::buildMultiHttpClientImpl(
    std::shared_ptr<EdgeTransformer> edgeTransformer, std::shared_ptr<CertVerifier> certVerifier,
    std::shared_ptr<HttpNetworkEventReporter> networkEventReporter) {
    return buildMultiHttpClientImpl(std::move(edgeTransformer), std::move(certVerifier),
                                    std::move(networkEventReporter), std::make_shared<dns::DnsHostResolver>());
}

std::shared_ptr<MultiHttpClientImpl> MultiHttpClientImpl::buildMultiHttpClientImpl(
    std::shared_ptr<EdgeTransformer> edgeTransformer, std::shared_ptr<CertVerifier> certVerifier,
    std::shared_ptr<HttpNetworkEventReporter> networkEventReporter, std::shared_ptr<dns::DnsHostResolver> resolver) {
    return std::make_shared<MultiHttpClientImpl>(
        common::PolicySet::Policies{EdgePolicy::NEVER_USE_EDGE_POLICY,
                                    common::FailureManagementPolicy::IGNORE_SOFT_FAILURE_POLICY,
                                    ip::IpFamilyPreferencePolicy::DUAL_STACK_POLICY},
        std::move(edgeTransformer), std::move(certVerifier), std::move(networkEventReporter), std::move(resolver));
}

// Appends the low 16 bits of the multi handle's address as four hex digits: a handle ending in
// a1b2 gives "MHttp-P-a1b2". That is 12 characters, within the 15 that Linux allows for a thread
// name. The mask also keeps the text within suffix.
std::string MultiHttpClientImpl::getUniqueThreadName(const std::string& base) const {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%04x",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(multiConnection_->getHandle()) & 0xffffu));
    std::string name = base + "-" + suffix;
    DLOG_INFO(kLog, "Thread Name : " << name);
    return name;
}

void MultiHttpClientImpl::enableHttpPipelining() { processing_->setPipelining(1); }
void MultiHttpClientImpl::disableHttpPipelining() { processing_->setPipelining(0); }

// Applies to requests enqueued from now on; each takes its own pointer in enqueue(), so running
// ones keep the evaluator they have.
void MultiHttpClientImpl::setCurlAnswerEvaluator(std::shared_ptr<CurlAnswerEvaluator> evaluator) {
    ScopedLock lock(evaluatorMutex_);
    evaluator_ = std::move(evaluator);
}

// Returns before the transfers are gone: the processing thread takes them off the multi handle in
// a later round. The result is SUCCESS even if nothing was pending.
HttpClientError::Error MultiHttpClientImpl::cancelAllRequests() {
    DLOG_DEBUG(kLog, prefixOf(multiConnection_) << "Canceling all requests.");
    processing_->clearTransfers();
    return HttpClientError::SUCCESS;
}

void MultiHttpClientImpl::clearUnresolvedHostCache() {
    DLOG_DEBUG(kLog, "Clear unresolved host cache.");
    processing_->cache().clear();
}

HttpClientError::Error MultiHttpClientImpl::enqueueRequest(std::shared_ptr<Request> request, std::uint32_t& requestId) {
    return enqueue(request, requestId, nullptr);
}

HttpClientError::Error MultiHttpClientImpl::enqueueDownloadRequest(std::shared_ptr<Request> request,
                                                                   std::uint32_t& requestId,
                                                                   const std::string& filePath) {
    return enqueue(request, requestId, &filePath);
}

// The checks up to the edge policy report through the return value, not the listener, and leave
// requestId unchanged. A null downloadPath means an ordinary request; otherwise the path is
// copied, so the pointer is not needed after the call.
HttpClientError::Error MultiHttpClientImpl::enqueue(const std::shared_ptr<Request>& request, std::uint32_t& requestId,
                                                    const std::string* downloadPath) {
    const std::string prefix = prefixOf(multiConnection_);
    if (!accepting_.load()) {
        DLOG_WARNING(kLog, prefix << "Unable to process the enqueue " << (downloadPath ? "download " : "")
                                  << "request as the class is not available.");
        return HttpClientError::UNABLE_TO_PROCESS_REQUEST_ERROR;
    }
    if (!request) return HttpClientError::REQUEST_NOT_SET_ERROR;
    if (!request->getOptions() || request->getOptions()->url.empty()) return HttpClientError::URL_NOT_SET_ERROR;
    DLOG_INFO(kLog, prefix << "New request: " << CurlHttpUtils::loggableUrl(*request));
    const auto edgePolicy = getPolicy(common::Policy::PolicyNature::EDGE_USAGE);
    if (!edgePolicy || edgePolicy->getNature() == common::Policy::PolicyNature::UNKNOWN) {
        DLOG_WARNING(kLog, prefix << "Edge policy not available");
        return HttpClientError::POLICY_NOT_AVAILABLE_ERROR;
    }
    auto requestData = std::make_shared<HttpRequestData>(request, certVerifier_);
    auto data = MultiHttpClientData::build(reporter_, edgeTransformer_, requestData);
    {
        ScopedLock lock(evaluatorMutex_);
        data->setCurlAnswerEvaluator(evaluator_);
    }
    data->setEdgePolicy(edgePolicy);
    data->setEdgeUsagePolicyCanBeIgnored(policyFailureCanBeIgnored(*edgePolicy));
    if (downloadPath != nullptr) {
        requestData->getRequestWrapper().fileOperation = HTTPFileOperation::DOWNLOAD;
        requestData->getRequestWrapper().filePath = *downloadPath;
    }
    const auto ipPolicy = getPolicy(common::Policy::PolicyNature::IP_FAMILY_PREFERENCE);
    // The request is not refused at this point. It keeps the policy its data was built with, and
    // if that is null, enforceIpFamilyPreferencePolicy() makes it fail with
    // POLICY_NOT_AVAILABLE_ERROR.
    if (!ipPolicy || ipPolicy->getNature() == common::Policy::PolicyNature::UNKNOWN) {
        DLOG_WARNING(kLog, "IP family policy not available.");
    } else {
        requestData->setIpFamilyPreferencePolicy(std::dynamic_pointer_cast<ip::IpFamilyPreferencePolicy>(ipPolicy));
        requestData->setIfPolicyFailureCanBeIgnored(policyFailureCanBeIgnored(*ipPolicy));
    }
    // Set before the request is queued, since the listener can be called with this id from another
    // thread before enqueue() returns.
    requestId = requestData->getRequestId();
    return enqueueClientData(data);
}

// The part of the set-up that runs on the caller's thread. The connection comes first because the
// IP policy works on its handle. Each failure after that gives the connection back and returns an
// error; SUCCESS means only that the request is queued, and its outcome arrives through the
// listener.
HttpClientError::Error MultiHttpClientImpl::enqueueClientData(const std::shared_ptr<MultiHttpClientData>& data) {
    const auto requestData = data->getHttpRequestData();
    data->provideEasyCURLConnection();
    if (!CurlHttpUtils::configureEasyRequest(requestData)) {
        requestData->returnEasyCURLConnection();
        return HttpClientError::UNKNOWN_ERROR;
    }
    const HttpClientResult::Result ip = requestData->enforceIpFamilyPreferencePolicy();
    if (ip != HttpClientResult::SUCCESS) {
        requestData->returnEasyCURLConnection();
        if (ip == HttpClientResult::POLICY_NOT_AVAILABLE_ERROR) return HttpClientError::POLICY_NOT_AVAILABLE_ERROR;
        if (ip == HttpClientResult::POLICY_NOT_ENFORCED_ERROR) return HttpClientError::POLICY_NOT_ENFORCED_ERROR;
        return HttpClientError::UNKNOWN_ERROR;
    }
    DLOG_INFO(kLog, prefixOf(multiConnection_)
                        << "Adding data to the queue for request " << requestData->formattedRequestID());
    if (processing_->enqueueClientDataOnNewThread(data) != 0) {
        requestData->returnEasyCURLConnection();
        return HttpClientError::UNKNOWN_ERROR;
    }
    return HttpClientError::SUCCESS;
}

}  // namespace http
}  // namespace draxel
