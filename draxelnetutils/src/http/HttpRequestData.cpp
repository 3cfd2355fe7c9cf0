/*
 * Holds the state of a request and the curl handles it runs on. HttpClientData owns an
 * EasyCURLConnection and lends it to an HttpRequestData: provideEasyCURLConnection() waits until
 * the connection is marked free, and returnEasyCURLConnection() gives it back and tells the
 * lender. HttpRequestData also keeps the request id, the TLS identity settings, the IP family
 * policy and the queue of failover URLs. CurlAnswerEvaluator maps a curl code to a client result
 * and says whether it warrants trying another URL. The borrowed connection, the failover lists and
 * the client data's policy fields are each guarded by a mutex of their own.
 */
#include "draxelnetutils/http/HttpRequestData.h"

#include <cstring>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/CurlLibrary.h"
#include "draxelnetutils/common/FipsUtils.h"
#include "draxelnetutils/http/CurlHttpUtils.h"
#include "draxelnetutils/http/CurlOption.h"

namespace draxel {
namespace http {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.httpclient");

// Shared by the requests of all clients in the process. fetch_add() gives the first request id 0,
// and after 4294967295 the ids start at 0 again.
std::atomic<std::uint32_t> g_nextRequestId{0};

}  // namespace

// ---- connections ----

EasyCURLConnection::EasyCURLConnection() : handle_(netutils::curl().easy_init()) {
    // A refusal is logged; the request set-up sets the buffer again and fails then.
    if (handle_ != nullptr && !ZARVIK_CURL_SET(handle_, CURLOPT_ERRORBUFFER, errorBuffer_)) errorBuffer_[0] = '\0';
}

EasyCURLConnection::~EasyCURLConnection() {
    if (handle_ != nullptr) netutils::curl().easy_cleanup(handle_);
}

// Replaces the handle in place. Pointers from an earlier getHandle() are dead afterwards, and
// handle_ is null if easy_init() fails. A new handle starts with libcurl's defaults, so the
// recorded TLS values are emptied with the old one and the error buffer has to be registered
// again.
void EasyCURLConnection::renew() {
    if (handle_ != nullptr) netutils::curl().easy_cleanup(handle_);
    handle_ = netutils::curl().easy_init();
    tlsRequirements_.clear();
    identity_.clear();
    std::memset(errorBuffer_, 0, sizeof errorBuffer_);
    if (handle_ != nullptr && !ZARVIK_CURL_SET(handle_, CURLOPT_ERRORBUFFER, errorBuffer_)) errorBuffer_[0] = '\0';
}

MultiCurlConnection::MultiCurlConnection() : handle_(netutils::curl().multi_init()) {
    if (handle_ != nullptr) netutils::curl().multi_setopt(handle_, CURLMOPT_PIPELINING, 1L);
}

// libcurl expects the easy handles to be off the multi handle by now; the processing thread
// removes them on its way out.
MultiCurlConnection::~MultiCurlConnection() {
    if (handle_ != nullptr) netutils::curl().multi_cleanup(handle_);
    handle_ = nullptr;
}

// ---- answer evaluation ----

bool CurlAnswerEvaluator::representServerFailure(CURLcode code) const {
    // Resolve proxy, resolve host, connect, write, read, time-out, TLS connect,
    // peer verification (51 and 60), remote disk full.
    switch (static_cast<int>(code)) {
        // MultiHttpClientImpl tries the next failover URL only when this returns true. Of the TLS
        // errors just 35, 51 and 60 are listed, so the others end the request.
        case 5:
        case 6:
        case 7:
        case 23:
        case 26:
        case 28:
        case 35:
        case 51:
        case 60:
        case 70:
            return true;
        default:
            return false;
    }
}

// Codes without a case become UNKNOWN_ERROR. requestData may be null; it only feeds the log line,
// which then shows "#?" as the id. The result alone does not decide on a failover: codes 35 and 54
// both give SSL_CONNECTION_ERROR, but representServerFailure() accepts only 35.
HttpClientResult::Result CurlAnswerEvaluator::curlCodeToResult(CURLcode code, HttpRequestData* requestData) const {
    HttpClientResult::Result result = HttpClientResult::UNKNOWN_ERROR;
    switch (static_cast<int>(code)) {
        case 0:
            result = HttpClientResult::SUCCESS;
            break;
        case 3:
            result = HttpClientResult::URL_FORMAT_ERROR;
            break;
        case 5:
            result = HttpClientResult::UNRESOLVED_PROXY_ERROR;
            break;
        case 6:
            result = HttpClientResult::UNRESOLVED_HOST_ERROR;
            break;
        case 7:
            result = HttpClientResult::HOST_UNREACHABLE_ERROR;
            break;
        case 23:
            result = HttpClientResult::FILE_WRITE_ERROR;
            break;
        case 26:
            result = static_cast<HttpClientResult::Result>(11);
            break;
        case 28:
            result = HttpClientResult::CONNECTION_TIMEOUT_ERROR;
            break;
        case 35:
        case 53:
        case 54:
        case 59:
        case 64:
        case 66:
        case 80:
            result = HttpClientResult::SSL_CONNECTION_ERROR;
            break;
        case 37:
            result = HttpClientResult::FILE_READ_ERROR;
            break;
        case 42:
            result = HttpClientResult::REQUEST_CANCELLED;
            break;
        case 51:
        case 60:
            result = HttpClientResult::CERTIFICATE_VALIDATION_ERROR;
            break;
        case 58:
            result = HttpClientResult::CLIENT_CERTIFICATE_ERROR;
            break;
        default:
            break;
    }
    std::string message;
    std::string id = "#?";
    if (requestData != nullptr) {
        id = requestData->formattedRequestID();
        const auto connection = requestData->getCurlConnection();
        // Read only after a failure, since libcurl need not clear the buffer on success and old
        // text could show up in the log.
        if (connection && code != CURLE_OK) message = connection->getErrorBuffer();
    }
    DLOG_INFO(kLog, "Request " << id << " got curlCode=[" << static_cast<int>(code) << "] curl error message=["
                               << message << "] HttpClientResult=[" << result << "]"
                               << " fips enabled=[" << (common::FipsUtils::isFipsEnabled() ? "true" : "false") << "]");
    return result;
}

// ---- request data ----

std::uint32_t HttpRequestData::getNextRequestId() { return g_nextRequestId.fetch_add(1); }

// Copies the identity settings out of the options into sslData_. The certificate verifier is
// stored before the early return, so a request without options still has it. Empty identities are
// dropped with a warning: {"a", "", "b"} leaves "a" and "b".
HttpRequestData::HttpRequestData(std::shared_ptr<Request> request, std::shared_ptr<CertVerifier> certVerifier)
    : wrapper_(std::move(request)), requestId_(getNextRequestId()) {
    sslData_.certVerifier = std::move(certVerifier);
    const auto options = getOptions();
    if (!options) return;
    if (options->useProvidedIdentity) {
        if (options->referenceIdentifiers.empty()) {
            DLOG_WARNING(kLog, "Received a malformed request options! useProvidedIdentity flag is set but empty "
                                   << "identities vector is provided");
        }
        for (const auto& identity : options->referenceIdentifiers) {
            if (identity.empty()) {
                DLOG_WARNING(kLog, "Received a malformed request options! some of the provided identities are empty");
                continue;
            }
            DLOG_INFO(kLog, "adding custom reference identifier: '" << identity << "'");
            sslData_.customReferenceIdentifiers.push_back(identity);
        }
    }
    if (!options->identifierToDisplay.empty()) {
        DLOG_DEBUG(kLog, "using display identifier provided : " << options->identifierToDisplay);
        sslData_.identifierToDisplay = options->identifierToDisplay;
    }
    sslData_.identityMatchModel = options->certIdentityValidationModel;
}

// Gives back a connection that no earlier step returned; after an earlier return this does
// nothing.
HttpRequestData::~HttpRequestData() { returnEasyCURLConnection(); }

std::shared_ptr<HttpRequestOptions> HttpRequestData::getOptions() const {
    return wrapper_.request ? wrapper_.request->getOptions() : nullptr;
}

std::shared_ptr<EasyCURLConnection> HttpRequestData::getCurlConnection() const {
    FastScopedLock lock(connectionMutex_);
    return connection_;
}

// A second call while a connection is borrowed changes nothing: the first connection and lender
// stay, and the new pointers are dropped. Holding the lender keeps it alive until the return.
void HttpRequestData::consumeEasyCURLConnection(std::shared_ptr<EasyCURLConnection> connection,
                                                std::shared_ptr<HttpClientData> lender) {
    FastScopedLock lock(connectionMutex_);
    DLOG_DEBUG(kLog, "Request " << requestId_ << " acquiring EasyCURLConnection");
    if (borrowed_) return;
    connection_ = std::move(connection);
    lender_ = std::move(lender);
    borrowed_ = true;
}

// May be called repeatedly and from different threads: borrowed_ lets one call through per loan,
// so the lender is told once. When the lender in turn holds this request, as MultiHttpClientData
// does, dropping lender_ also breaks the ownership cycle between the two.
void HttpRequestData::returnEasyCURLConnection() {
    std::shared_ptr<HttpClientData> lender;
    {
        FastScopedLock lock(connectionMutex_);
        if (!borrowed_) return;
        DLOG_DEBUG(kLog, "Request " << requestId_ << " returning borrowed EasyCURLConnection");
        lender = std::move(lender_);
        lender_.reset();
        connection_.reset();
        borrowed_ = false;
    }
    // Runs outside the lock, so the lender's code is not called under connectionMutex_, and if
    // this is the last reference its destructor does not run there either.
    if (lender) lender->onEasyCURLConnectionReturned();
}

// Call this while a connection is borrowed, since the policy acts on its handle and is given null
// without one. A missing policy is an error even when failures may be ignored;
// ipPolicyFailureCanBeIgnored_ covers only a policy that was tried. A std::exception from
// enforce() leaves the initial failure value and is treated like a refusal.
HttpClientResult::Result HttpRequestData::enforceIpFamilyPreferencePolicy() {
    if (!ipFamilyPolicy_) {
        DLOG_WARNING(kLog, "IpFamilyPreferencePolicy is null and has not been enforced.");
        return HttpClientResult::POLICY_NOT_AVAILABLE_ERROR;
    }
    const auto connection = getCurlConnection();
    common::Policy::PolicyEnforcingResult::EnforcingResult enforced =
        common::Policy::PolicyEnforcingResult::ENFORCING_FAILURE;
    try {
        enforced = ipFamilyPolicy_->enforce(connection ? connection->getHandle() : nullptr);
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "IP family policy enforcement threw: " << e.what());
    }
    if (enforced == common::Policy::PolicyEnforcingResult::SUCCESS) return HttpClientResult::SUCCESS;
    if (!ipPolicyFailureCanBeIgnored_) {
        DLOG_WARNING(kLog, "IP family policy enforcement failed and policy cannot be ignored.");
        return HttpClientResult::POLICY_NOT_ENFORCED_ERROR;
    }
    DLOG_DEBUG(kLog, "IP family policy enforcement failed but the policy can be ignored.");
    return HttpClientResult::SUCCESS;
}

// Replaces the whole queue and forgets earlier failures, so getFailedUrlInfo() starts empty again.
void HttpRequestData::setFailoverUrls(const std::deque<std::string>& urls) {
    FastScopedLock lock(failoverMutex_);
    failedUrls_.clear();
    failoverUrls_ = urls;
}

bool HttpRequestData::hasFailoverUrl() const {
    FastScopedLock lock(failoverMutex_);
    return !failoverUrls_.empty();
}

std::vector<std::pair<std::string, HttpClientResult::Result>> HttpRequestData::getFailedUrlInfo() const {
    FastScopedLock lock(failoverMutex_);
    return failedUrls_;
}

// With url A and queue {B, C}, a failure records (A, result), makes B the url and leaves {C}. The
// new URL is written into the object that getOptions() hands out, so later readers of the options
// see it. With an empty queue or no options nothing changes and nothing is recorded.
void HttpRequestData::switchUrls(HttpClientResult::Result result) {
    FastScopedLock lock(failoverMutex_);
    const auto options = getOptions();
    if (failoverUrls_.empty() || !options) return;
    failedUrls_.emplace_back(options->url, result);
    options->url = failoverUrls_.front();
    failoverUrls_.pop_front();
}

// Identifiers flagged as taken from the old URL are cleared, because they need not fit the next
// host's certificate. Values the constructor copied from the options survive while the flags are
// unset; it sets neither.
void HttpRequestData::switchToNextUrl(HttpClientResult::Result result) {
    switchUrls(result);
    if (const auto request = getRequest()) {
        DLOG_DEBUG(kLog, "switching to next url: " << CurlHttpUtils::loggableUrl(*request));
    }
    if (sslData_.displayFromUrl) {
        DLOG_DEBUG(kLog, "resetting identifier to display");
        sslData_.displayFromUrl = false;
        sslData_.identifierToDisplay.clear();
    }
    if (sslData_.referenceFromUrl) {
        DLOG_DEBUG(kLog, "resetting reference identifiers");
        sslData_.referenceFromUrl = false;
        sslData_.customReferenceIdentifiers.clear();
        sslData_.referenceIdentifier.clear();
    }
}

// ---- client data ----

std::shared_ptr<HttpClientData> HttpClientData::build(std::shared_ptr<HttpNetworkEventReporter> reporter,
                                                      std::shared_ptr<EdgeTransformer> transformer) {
    return std::shared_ptr<HttpClientData>(new HttpClientData(std::move(reporter), std::move(transformer)));
}

// networkEvent_ takes a copy of transformer because the next initialiser moves from it, so
// networkEvent_ has to be declared before transformer_.
HttpClientData::HttpClientData(std::shared_ptr<HttpNetworkEventReporter> reporter,
                               std::shared_ptr<EdgeTransformer> transformer)
    : networkEvent_(std::move(reporter), transformer),
      transformer_(std::move(transformer)),
      connectionFree_(std::make_shared<Event>(true)),
      connection_(std::make_shared<EasyCURLConnection>()),
      evaluator_(std::make_shared<CurlAnswerEvaluator>()) {
    // The connection starts out free; without this the first provideEasyCURLConnection() would
    // have nothing to end its wait.
    connectionFree_->set();
}

HttpClientData::~HttpClientData() = default;

// The ownership check comes before the wait because a request that already holds the connection
// would wait for a return it has to make itself. shared_from_this() needs the object to be owned
// by a shared_ptr, which build() sees to.
void HttpClientData::provideEasyCURLConnection(const std::shared_ptr<HttpRequestData>& requestData) {
    if (!requestData) return;
    if (requestData->getCurlConnection()) {
        DLOG_DEBUG(kLog, "The provided consumer already owns a curl connection");
        return;
    }
    connectionFree_->wait();
    requestData->consumeEasyCURLConnection(connection_, shared_from_this());
}

void HttpClientData::onEasyCURLConnectionReturned() { connectionFree_->set(); }

std::shared_ptr<common::Policy> HttpClientData::getEdgePolicy() const {
    ScopedLock lock(policyMutex_);
    return edgePolicy_;
}

void HttpClientData::setEdgePolicy(std::shared_ptr<common::Policy> policy) {
    ScopedLock lock(policyMutex_);
    edgePolicy_ = std::move(policy);
}

// policyMutex_ guards the evaluator as well as the policy. The returned pointer stays valid when a
// later set call replaces the member.
std::shared_ptr<CurlAnswerEvaluator> HttpClientData::getCurlAnswerEvaluator() const {
    ScopedLock lock(policyMutex_);
    return evaluator_;
}

void HttpClientData::setCurlAnswerEvaluator(std::shared_ptr<CurlAnswerEvaluator> evaluator) {
    ScopedLock lock(policyMutex_);
    evaluator_ = std::move(evaluator);
}

std::shared_ptr<MultiHttpClientData> MultiHttpClientData::build(std::shared_ptr<HttpNetworkEventReporter> reporter,
                                                                std::shared_ptr<EdgeTransformer> transformer,
                                                                std::shared_ptr<HttpRequestData> requestData) {
    return std::shared_ptr<MultiHttpClientData>(
        new MultiHttpClientData(std::move(reporter), std::move(transformer), std::move(requestData)));
}

MultiHttpClientData::MultiHttpClientData(std::shared_ptr<HttpNetworkEventReporter> reporter,
                                         std::shared_ptr<EdgeTransformer> transformer,
                                         std::shared_ptr<HttpRequestData> requestData)
    : HttpClientData(std::move(reporter), std::move(transformer)), requestData_(std::move(requestData)) {}

}  // namespace http
}  // namespace draxel
