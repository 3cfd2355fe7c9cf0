/*
 * Runs HTTP requests over libcurl, either on the caller's thread through execute or on a thread
 * pool through an AsyncTask; both paths end in executeImpl. The edge policy is applied first and
 * can end a request before a transfer starts, while the IP family policy is attached to the
 * request and enforced in executeImpl. There a connection is obtained, configured, performed,
 * repeated with failover URLs where needed, and returned. HttpClientData is shared by the client
 * and its tasks and supplies the policy, evaluator, transformer and connections. Identity digests
 * keep a connection that carried passwords from serving other credentials.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <exception>

#include "draxel/AndroidInterfaceCheck.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/CurlLibrary.h"
#include "draxelnetutils/common/FailureManagementPolicy.h"
#include "draxelnetutils/http/BasicHttpClient.h"
#include "draxelnetutils/http/CurlHttpUtils.h"
#include "draxelnetutils/http/EdgePolicy.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/http/Proxy.h"
#include "draxelnetutils/ip/IpFamilyPreferencePolicy.h"

namespace draxel {
namespace http {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.httpclient");

// Contract: a request made while no network interface is available ends, without
// reaching libcurl, with code 89 (libcurl's "no connection available"), which the
// evaluator turns into the request's result like any other code.
constexpr auto kNoNetworkInterface = static_cast<CURLcode>(89);

using Enforcing = common::Policy::PolicyEnforcingResult;
using TransformResult = EdgeTransformer::TransformRequestResult;

// The edge policy's request step; an exception inside it (for instance an edge
// layer not yet set up) answers "not enforceable" instead of leaving the thread.
Enforcing::EnforcingResult enforceEdge(const std::shared_ptr<common::Policy>& policy,
                                       const std::shared_ptr<HttpRequestData>& requestData,
                                       const std::shared_ptr<EdgeTransformer>& transformer) {
    // The cast gives null both for a missing policy and for one that is not an EdgePolicy, so the
    // two cases get the same answer.
    const auto edge = std::dynamic_pointer_cast<EdgePolicy>(policy);
    if (!edge) return Enforcing::NOT_ENFORCEABLE;
    try {
        return edge->enforce(requestData, transformer);
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Edge policy enforcement failed: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "Edge policy enforcement failed");
    }
    return Enforcing::NOT_ENFORCEABLE;
}

// Returns the secret as an ordinary string that does not clear itself, so the caller has to wipe
// it, as identityOf does.
std::string plain(const SecureString& secret) {
    SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

// Mixed into every identity digest: random per process, so a digest never
// stands for a password outside it.
const std::array<unsigned char, 32>& identitySalt() {
    // A function-local static is initialized once, even with several threads arriving together.
    // The bytes must stay the same for the life of the process, because digests made at different
    // times are compared with each other.
    static const std::array<unsigned char, 32> salt = [] {
        std::array<unsigned char, 32> bytes{};
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
            // No randomness: the digest still tells identities apart.
            DLOG_WARNING(kLog, "No random salt for connection identities");
        }
        return bytes;
    }();
    return salt;
}

// The identity a request shows on its connection when it carries a password
// (to the server or to its proxy): a digest of the scheme, host and port, the
// user names and the passwords; empty when it carries none.
std::string identityOf(const HttpRequestData& requestData) {
    const auto options = requestData.getOptions();
    const auto request = requestData.getRequest();
    const auto proxy = request ? request->getProxy() : nullptr;
    // A server password counts only for authType 1 or 4; with other types it has no influence on
    // the identity, even if it is set.
    const bool server = options && options->credentials && !options->credentials->password.empty() &&
                        (options->authType == 1 || options->authType == 4);
    const bool viaProxy = proxy && !proxy->getPassword().empty();
    // The empty string is reserved for requests without a password, and prepareIdentity relies on
    // that meaning.
    if (!server && !viaProxy) return std::string();
    // The deleter frees the digest context on each of the return paths below.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) return "unknown";
    // Each part is preceded by its length so that neighbouring parts cannot run together: "ab" and
    // "c" are hashed with lengths 2 and 1, "a" and "bc" with 1 and 2, and so they give different
    // digests although the joined text is the same.
    auto add = [&digest](const std::string& part) {
        const std::uint64_t length = part.size();
        EVP_DigestUpdate(digest.get(), &length, sizeof(length));
        EVP_DigestUpdate(digest.get(), part.data(), part.size());
    };
    EVP_DigestUpdate(digest.get(), identitySalt().data(), identitySalt().size());
    // options can be null here when only the proxy has a password; the URL parts are then taken
    // from an empty string.
    add(HttpUtils::extractProtocolFromHttpUrl(options ? options->url : std::string()));
    add(HttpUtils::extractHostFromHttpUrl(options ? options->url : std::string()));
    add(std::to_string(HttpUtils::extractPortFromHttpUrl(options ? options->url : std::string())));
    if (server) {
        std::string password = plain(options->credentials->password);
        add(std::to_string(options->authType));
        add(options->credentials->username);
        add(password);
        // The readable copy is needed just for hashing and is overwritten right after it.
        SecureStringUtils::DraxelZeroString(password);
    } else {
        // Fills the place of the server credentials when only the proxy has a password.
        add("-");
    }
    if (viaProxy) {
        std::string password = plain(proxy->getPassword());
        // The proxy's address and user name are part of the identity, so the same password at
        // another proxy gives another digest.
        add(proxy->getURL());
        add(proxy->getUsername());
        add(password);
        SecureStringUtils::DraxelZeroString(password);
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(digest.get(), out, &size) != 1) return "unknown";
    // The result is 32 raw SHA-256 bytes, not hex text. They may include zero bytes, so the size
    // is passed explicitly; the string is for comparison, not for printing.
    return std::string(reinterpret_cast<const char*>(out), size);
}

// A handle whose kept connection (and libcurl's copies of its credentials)
// belongs to another identity than the next transfer's is replaced before
// that transfer, so those copies are released and wiped by the allocation
// hooks and no credentials ride a connection made for someone else. The
// same host with the same credentials keeps its connection.
void prepareIdentity(const HttpRequestData& requestData, EasyCURLConnection& connection) {
    const std::string identity = identityOf(requestData);
    // With a connection marked A, a request of identity A keeps it, while one of identity B gets a
    // renewed handle. So does a request without a password, since its empty identity differs from
    // A. A connection with no mark yet is used as it is.
    if (!connection.getIdentity().empty() && connection.getIdentity() != identity) connection.renew();
    // From here on the connection is marked with the credentials it is about to carry, which is
    // what the next request is compared against.
    if (!identity.empty()) connection.setIdentity(identity);
}

bool isTokenExpired(TransformResult::Result code) { return code == 5 || code == 6; }

// Must be called only after isTokenExpired said yes: code 5 becomes 401, and whatever else arrives
// becomes 407, which is then meant for code 6.
void setTokenExpiredStatus(TransformResult::Result code, Response& response) {
    if (code == 5) {
        DLOG_INFO(kLog, "Edge policy not enforced. token is expired, set response code 401");
        response.statusCode = 401;
    } else {
        DLOG_INFO(kLog, "Edge policy not enforced. token is expired, set response code 407");
        response.statusCode = 407;
    }
}

}  // namespace

std::shared_ptr<BasicHttpClientImpl> BasicHttpClientImpl::buildBasicHttpClientImpl(
    std::shared_ptr<EdgeTransformer> edgeTransformer, std::shared_ptr<CertVerifier> certVerifier,
    std::shared_ptr<ThreadPool> threadPool, std::shared_ptr<HttpNetworkEventReporter> networkEventReporter) {
    return std::shared_ptr<BasicHttpClientImpl>(new BasicHttpClientImpl(
        std::move(edgeTransformer), std::move(certVerifier), std::move(threadPool), std::move(networkEventReporter)));
}

// A new client starts with the edge policy NEVER_USE_EDGE_POLICY, soft failures ignored and
// dual-stack addressing. clientData_ is a shared object that each queued task also holds, so a
// task can still run after the client itself is gone.
BasicHttpClientImpl::BasicHttpClientImpl(std::shared_ptr<EdgeTransformer> edgeTransformer,
                                         std::shared_ptr<CertVerifier> certVerifier,
                                         std::shared_ptr<ThreadPool> threadPool,
                                         std::shared_ptr<HttpNetworkEventReporter> networkEventReporter)
    : BasicHttpClient(common::PolicySet::Policies{EdgePolicy::NEVER_USE_EDGE_POLICY,
                                                  common::FailureManagementPolicy::IGNORE_SOFT_FAILURE_POLICY,
                                                  ip::IpFamilyPreferencePolicy::DUAL_STACK_POLICY},
                      false),
      certVerifier_(std::move(certVerifier)),
      threadPool_(std::move(threadPool)),
      clientData_(HttpClientData::build(std::move(networkEventReporter), std::move(edgeTransformer))) {}

BasicHttpClientImpl::~BasicHttpClientImpl() = default;

void BasicHttpClientImpl::setCurlAnswerEvaluator(std::shared_ptr<CurlAnswerEvaluator> evaluator) {
    // Stored in the shared client data. executeImpl fetches the evaluator once per request, so a
    // request already in its transfer loop keeps the one it started with.
    clientData_->setCurlAnswerEvaluator(std::move(evaluator));
}

std::shared_ptr<EasyCURLConnection> BasicHttpClientImpl::getEasyCURLConnection() const {
    return clientData_->getEasyCURLConnection();
}

// Only attaches the policy and the flag for tolerating its failure to the request; executeImpl
// enforces it later. A missing policy is logged and the request goes on, whereas a missing edge
// policy ends the request.
void BasicHttpClientImpl::applyIpFamilyPolicy(HttpRequestData& requestData) {
    const auto policy = getPolicy(common::Policy::PolicyNature::IP_FAMILY_PREFERENCE);
    if (!policy || policy->getNature() == common::Policy::PolicyNature::UNKNOWN) {
        DLOG_WARNING(kLog, "IP family policy not available.");
        return;
    }
    requestData.setIpFamilyPreferencePolicy(std::dynamic_pointer_cast<ip::IpFamilyPreferencePolicy>(policy));
    requestData.setIfPolicyFailureCanBeIgnored(policyFailureCanBeIgnored(*policy));
}

// Runs the request on the calling thread. response is written when an expired token is answered
// locally or when executeImpl returns; the other error exits leave it as the caller passed it.
HttpClientResult::Result BasicHttpClientImpl::execute(std::shared_ptr<Request> request, Response& response) {
    auto requestData = std::make_shared<HttpRequestData>(request, certVerifier_);
    const auto edgePolicy = getPolicy(common::Policy::PolicyNature::EDGE_USAGE);
    if (!edgePolicy || edgePolicy->getNature() == common::Policy::PolicyNature::UNKNOWN) {
        DLOG_WARNING(kLog, "Edge policy not available");
        return HttpClientResult::POLICY_NOT_AVAILABLE_ERROR;
    }
    if (enforceEdge(edgePolicy, requestData, clientData_->getEdgeTransformer()) != Enforcing::SUCCESS) {
        const TransformResult::Result code = requestData->getEdgeTransformResult();
        const bool ignorable = policyFailureCanBeIgnored(*edgePolicy);
        // Checked ahead of the ignorable flag, so an expired token ends the request under either
        // setting. It is reported as SUCCESS with status 401 or 407, and the caller has to look at
        // the status code as with an answer from a server.
        if (isTokenExpired(code)) {
            setTokenExpiredStatus(code, response);
            return HttpClientResult::SUCCESS;
        }
        // A failure that may be ignored falls through, and the transfer is made anyway.
        if (!ignorable) {
            if (code == TransformResult::EDGE_AUTHENTICATION_FAILED) {
                DLOG_INFO(kLog, "Edge authentication failed");
                return HttpClientResult::EDGE_AUTHENTICATION_FAILED;
            }
            if (code == TransformResult::EDGE_SSL_CONNECTION_ERROR) {
                DLOG_INFO(kLog, "Edge SSL/TLS connection failed");
                return HttpClientResult::SSL_CONNECTION_ERROR;
            }
            DLOG_INFO(kLog, "Edge policy not enforced");
            return HttpClientResult::POLICY_NOT_ENFORCED_ERROR;
        }
    }
    DLOG_DEBUG(kLog, "Edge policy enforced successfully with transformed Url: "
                         << (request ? CurlHttpUtils::loggableUrl(*request) : std::string()) << " for request "
                         << requestData->formattedRequestID());
    // Has to be stored before executeImpl, which reads the policy back from the client data to
    // process the response and to report the network event.
    clientData_->setEdgePolicy(edgePolicy);
    applyIpFamilyPolicy(*requestData);
    HttpClientResult::Result result = HttpClientResult::UNKNOWN_ERROR;
    try {
        result = executeImpl(clientData_, requestData);
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Request " << requestData->formattedRequestID() << " failed: " << e.what());
        // An exception can leave executeImpl at a point where the file transfer is open and the
        // connection still belongs to the request, so both are released here.
        CurlHttpUtils::finishFileTransfer(*requestData, false);
        requestData->returnEasyCURLConnection();
        return HttpClientResult::UNKNOWN_ERROR;
    }
    // Copied for failed results as well, so the caller can also see the status code of a request
    // that did not succeed.
    response = requestData->getResponse();
    // The caller now has its own copy; the one left in the request data is wiped so that the body
    // does not linger there.
    SecureStringUtils::DraxelZeroString(requestData->getResponse().body);
    return result;
}

HttpClientError::Error BasicHttpClientImpl::executeAsync(std::shared_ptr<Request> request, std::uint32_t& requestId) {
    return enqueueRequest(request, HTTPFileOperation::NONE, std::string(), requestId);
}

HttpClientError::Error BasicHttpClientImpl::downloadAsync(std::shared_ptr<Request> request, std::uint32_t& requestId,
                                                          const std::string& filePath) {
    // Changes the method in the caller's own options object, so the caller sees GET there
    // afterwards.
    if (request && request->getOptions()) request->getOptions()->method = HttpMethod::GET;
    return enqueueRequest(request, HTTPFileOperation::DOWNLOAD, filePath, requestId);
}

HttpClientError::Error BasicHttpClientImpl::uploadAsync(std::shared_ptr<Request> request, std::uint32_t& requestId,
                                                        const std::string& filePath) {
    // Uploads go out as PUT unless the caller chose POST: GET is turned into PUT in the caller's
    // options, while POST stays.
    if (request && request->getOptions() && request->getOptions()->method != HttpMethod::POST) {
        request->getOptions()->method = HttpMethod::PUT;
    }
    return enqueueRequest(request, HTTPFileOperation::UPLOAD, filePath, requestId);
}

// Common path of the three asynchronous calls. Checks what can be checked at once and reports it
// through the return code; after SUCCESS the outcome arrives through the listener. requestId is
// not written when the request or the edge policy is missing.
HttpClientError::Error BasicHttpClientImpl::enqueueRequest(const std::shared_ptr<Request>& request,
                                                           HTTPFileOperation::Method fileOperation,
                                                           const std::string& filePath, std::uint32_t& requestId) {
    if (!request) return HttpClientError::REQUEST_NOT_SET_ERROR;
    // A missing listener is no error: the transfer still runs, but its result is just logged.
    if (!request->getListener()) {
        DLOG_WARNING(kLog, "Listener is not set for request: " << CurlHttpUtils::loggableUrl(*request));
    }
    const auto edgePolicy = getPolicy(common::Policy::PolicyNature::EDGE_USAGE);
    if (!edgePolicy || edgePolicy->getNature() == common::Policy::PolicyNature::UNKNOWN) {
        DLOG_WARNING(kLog, "Edge policy not available");
        return HttpClientError::POLICY_NOT_AVAILABLE_ERROR;
    }
    // The task reads the edge policy and the ignorable flag from the client data when it runs, so
    // both have to be in place before it is queued.
    clientData_->setEdgePolicy(edgePolicy);
    clientData_->setEdgeUsagePolicyCanBeIgnored(policyFailureCanBeIgnored(*edgePolicy));
    auto requestData = std::make_shared<HttpRequestData>(request, certVerifier_);
    RequestWrapper& wrapper = requestData->getRequestWrapper();
    wrapper.fileOperation = fileOperation;
    if (fileOperation != HTTPFileOperation::NONE) wrapper.filePath = filePath;
    // Set before the task is queued, because the listener may be called with this id on a pool
    // thread before this method returns.
    requestId = requestData->getRequestId();
    applyIpFamilyPolicy(*requestData);
    // Without a pool the error code is the one answer: no task exists that
    // would report the request as lost.
    if (!threadPool_) return HttpClientError::UNABLE_TO_PROCESS_REQUEST_ERROR;
    DLOG_DEBUG(kLog, "Creating task...");
    auto task = std::make_shared<AsyncTask>(clientData_, requestData);
    DLOG_DEBUG(kLog, "Executing task...");
    // If the pool drops the task without running it, the task's destructor reports the request as
    // lost.
    threadPool_->enqueue(task, false, false);
    return HttpClientError::SUCCESS;
}

// ---- asynchronous task ----

BasicHttpClientImpl::AsyncTask::AsyncTask(std::shared_ptr<HttpClientData> clientData,
                                          std::shared_ptr<HttpRequestData> requestData)
    : clientData_(std::move(clientData)), requestData_(std::move(requestData)) {}

BasicHttpClientImpl::AsyncTask::~AsyncTask() {
    // started_ is set at the beginning of execute, so REQUEST_LOST is sent only for a task that
    // did not run and cannot follow another answer.
    if (started_ || !requestData_) return;
    try {
        DLOG_WARNING(kLog, "The Async task is going to be destroyed before its execution");
        const auto request = requestData_->getRequest();
        const auto listener = request ? request->getListener() : nullptr;
        if (listener) {
            listener->onRequestFailure(requestData_->getRequestId(), HttpClientResult::REQUEST_LOST);
        } else {
            DLOG_DEBUG(kLog, "Unable to report the task as lost, no listeners registered for this request");
        }
    } catch (...) {
        DLOG_ERROR(kLog, "The listener failed while the lost request was reported");
    }
}

// Answers without a transfer: the status is set locally and delivered as a received response, not
// as a failure, which matches what the synchronous execute does with an expired token.
void BasicHttpClientImpl::AsyncTask::answerEdgeTokenExpired(TransformResult::Result code) {
    Response& response = requestData_->getResponse();
    setTokenExpiredStatus(code, response);
    const auto request = requestData_->getRequest();
    if (const auto listener = request ? request->getListener() : nullptr) {
        listener->onResponseReceived(requestData_->getRequestId(), response);
    }
    // The body is wiped as soon as the listener returns, so a listener that needs it later must
    // copy it during the call.
    SecureStringUtils::DraxelZeroString(response.body);
}

// Runs on the pool thread and gives the listener one answer at most. answered is set just before
// the listener is called, so an exception thrown by the listener itself does not lead to a second
// call from the code at the end.
void BasicHttpClientImpl::AsyncTask::execute() {
    started_ = true;
    const auto request = requestData_->getRequest();
    const auto listener = request ? request->getListener() : nullptr;
    bool answered = false;
    try {
        const std::uint32_t id = requestData_->getRequestId();
        // Cancellation is checked before the edge policy, so a request cancelled while it was
        // waiting in the queue costs no network work.
        if (!request || request->isCancelled()) {
            DLOG_INFO(kLog, "request has been canceled, return.");
            if (listener) {
                answered = true;
                listener->onRequestFailure(id, HttpClientResult::REQUEST_CANCELLED);
            } else {
                DLOG_WARNING(kLog, "No listener is available to notify the client of the result.");
            }
            return;
        }
        const auto edgePolicy = clientData_->getEdgePolicy();
        // The edge step is done here and not in enqueueRequest, so that its work takes place on
        // the pool thread and the caller does not wait for it.
        if (enforceEdge(edgePolicy, requestData_, clientData_->getEdgeTransformer()) != Enforcing::SUCCESS) {
            const TransformResult::Result code = requestData_->getEdgeTransformResult();
            if (!clientData_->getEdgeUsagePolicyCanBeIgnored()) {
                // Set for the case without a listener too, since the request is finished either
                // way.
                answered = true;
                if (!listener) {
                    DLOG_WARNING(kLog, "No listener is available to notify the client of the result.");
                } else if (code == TransformResult::EDGE_AUTHENTICATION_FAILED) {
                    DLOG_INFO(kLog, "Edge authentication failed");
                    listener->onRequestFailure(id, HttpClientResult::EDGE_AUTHENTICATION_FAILED);
                } else if (isTokenExpired(code)) {
                    answerEdgeTokenExpired(code);
                } else if (code == TransformResult::EDGE_SSL_CONNECTION_ERROR) {
                    DLOG_INFO(kLog, "Edge SSL/TLS connection failed");
                    listener->onRequestFailure(id, HttpClientResult::SSL_CONNECTION_ERROR);
                } else {
                    DLOG_INFO(kLog, "Edge policy not enforced");
                    listener->onRequestFailure(id, HttpClientResult::POLICY_NOT_ENFORCED_ERROR);
                }
                return;
            }
            // An expired token is answered even when edge failures may be ignored. Without a
            // listener there is nobody to tell, and the request goes on to the transfer.
            if (isTokenExpired(code) && listener) {
                answered = true;
                answerEdgeTokenExpired(code);
                return;
            }
            if (!listener) DLOG_WARNING(kLog, "Http request client listener is empty");
        }
        DLOG_DEBUG(kLog, "Edge policy enforced successfully with transformed Url:"
                             << CurlHttpUtils::loggableUrl(*request) << " for request "
                             << requestData_->formattedRequestID());
        const HttpClientResult::Result result = executeImpl(clientData_, requestData_);
        Response& response = requestData_->getResponse();
        // Set only after executeImpl has returned. If that call throws, answered is still false
        // and the code at the end cleans up and reports UNKNOWN_ERROR.
        answered = true;
        if (listener) {
            if (result == HttpClientResult::SUCCESS) {
                DLOG_DEBUG(kLog, "Notifying listener of a completed transfer for request "
                                     << requestData_->formattedRequestID() << ", response code: " << response.statusCode
                                     << ".");
                listener->onResponseReceived(id, response);
                SecureStringUtils::DraxelZeroString(response.body);
            } else {
                DLOG_DEBUG(kLog, "Notifying listener of a failure for request " << requestData_->formattedRequestID());
                listener->onRequestFailure(id, result);
            }
        } else {
            // The body is wiped here as well, although nobody has read it.
            SecureStringUtils::DraxelZeroString(response.body);
            DLOG_WARNING(kLog, "No listener is available to notify the client of the result. Result was " << result);
        }
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Asynchronous request " << requestData_->formattedRequestID() << " failed: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "Asynchronous request " << requestData_->formattedRequestID() << " failed");
    }
    if (answered) return;
    // Exactly one answer, also when the execution failed with an exception.
    CurlHttpUtils::finishFileTransfer(*requestData_, false);
    // Gives back a connection that the exception left with the request, before the listener hears
    // of the failure.
    requestData_->returnEasyCURLConnection();
    if (!listener) return;
    try {
        listener->onRequestFailure(requestData_->getRequestId(), HttpClientResult::UNKNOWN_ERROR);
    } catch (...) {
        DLOG_ERROR(kLog, "The listener failed");
    }
}

// ---- the transfer ----

HttpClientResult::Result BasicHttpClientImpl::executeImpl(const std::shared_ptr<HttpClientData>& clientData,
                                                          const std::shared_ptr<HttpRequestData>& requestData) {
    // Performs the transfer for both the synchronous and the asynchronous path. It works solely on
    // its arguments, so it needs no living client object. Once a connection was requested, each
    // return gives it back; an exception does not, so both callers do that in their own error
    // handling.
    if (!clientData || !requestData) {
        DLOG_WARNING(kLog, "Internal object is NULL!");
        return HttpClientResult::UNKNOWN_ERROR;
    }
    const auto request = requestData->getRequest();
    if (!request) {
        DLOG_WARNING(kLog, "Request not set.");
        return HttpClientResult::URL_NOT_SET_ERROR;
    }
    const auto options = request->getOptions();
    if (!options || options->url.empty()) {
        DLOG_INFO(kLog, "URL not set");
        return HttpClientResult::URL_NOT_SET_ERROR;
    }
    clientData->provideEasyCURLConnection(requestData);
    const auto connection = requestData->getCurlConnection();
    if (!connection || connection->getHandle() == nullptr) {
        DLOG_ERROR(kLog, "No CURL connection available");
        // Also called when the handle is null, so that a connection without a usable handle does
        // not stay with the request.
        requestData->returnEasyCURLConnection();
        return HttpClientResult::UNKNOWN_ERROR;
    }
    const auto evaluator = clientData->getCurlAnswerEvaluator();
    HttpClientResult::Result result = HttpClientResult::UNKNOWN_ERROR;
    // Each pass tries one URL. The loop repeats only through the failover branch at its end; the
    // other outcomes break or return.
    while (true) {
        // Comes before the configuration because it may replace the handle, and options set on the
        // old handle would be lost. It is repeated on each pass, since a failover can lead to
        // another host and thus another identity.
        prepareIdentity(*requestData, *connection);
        if (!CurlHttpUtils::configureEasyRequest(requestData)) {
            DLOG_ERROR(kLog, "There was an issue configuring the request.");
            CurlHttpUtils::finishFileTransfer(*requestData, false);
            requestData->returnEasyCURLConnection();
            return HttpClientResult::HTTP_CONFIGURATION_ERROR;
        }
        const HttpClientResult::Result ipResult = requestData->enforceIpFamilyPreferencePolicy();
        // A policy that cannot be met ends the request with its own result before anything is
        // sent.
        if (ipResult != HttpClientResult::SUCCESS) {
            CurlHttpUtils::finishFileTransfer(*requestData, false);
            requestData->returnEasyCURLConnection();
            return ipResult;
        }
        // Starts out as the code for a missing interface, so that skipping easy_perform still runs
        // through the same password reset, evaluation and cancellation checks as a real transfer.
        CURLcode code = kNoNetworkInterface;
        if (!AndroidInterfaceCheck::isNetworkInterfaceAvailable()) {
            DLOG_ERROR(kLog, "Could not perform the request as there is no network interface available.");
        } else {
            DLOG_DEBUG(kLog, "About to perform curl connection request " << requestData->getRequestId());
            code = netutils::curl().easy_perform(connection->getHandle());
        }
        // Done after each attempt, successful or not, so the password does not stay on the handle;
        // a failover pass configures the request anew.
        CurlHttpUtils::resetCurlPassword(requestData);
        CurlHttpUtils::logOperationTiming(requestData);
        // The evaluator has the first word on the result. The two checks below can override it,
        // and they come before the failover test so that a stopped request does not move on to
        // another URL.
        result = evaluator->curlCodeToResult(code, requestData.get());
        // A cancelled request is answered as cancelled, whatever callback
        // stopped it, and never tries another URL; so is a failed callback.
        if (code != CURLE_OK && request->isCancelled()) {
            result = HttpClientResult::REQUEST_CANCELLED;
            break;
        }
        if (code != CURLE_OK && requestData->hasCallbackFailed()) {
            result = HttpClientResult::UNKNOWN_ERROR;
            break;
        }
        // Both conditions are needed: the code must stand for a server failure and another URL
        // must be left. With one failover URL and two failing servers, the second pass finds none
        // left and keeps its own result.
        if (evaluator->representServerFailure(code) && requestData->hasFailoverUrl()) {
            DLOG_ERROR(kLog, "There was an issue performing the call to curl_easy_perform: "
                                 << static_cast<int>(code) << " Failing over to the next URL");
            // The switch has to come first, as setUrl and the next pass's configuration work with
            // the URL that it selects.
            requestData->switchToNextUrl(result);
            CurlHttpUtils::setUrl(requestData);
            continue;
        }
        break;
    }
    // Read while the request still holds its connection, and for failed transfers too, so that the
    // status is in the response either way.
    if (!CurlHttpUtils::getResponseCode(requestData.get())) {
        DLOG_WARNING(kLog, "Failed to get the response code for request " << requestData->formattedRequestID());
    }
    Response& response = requestData->getResponse();
    DLOG_INFO(kLog, "*-----* HTTP response code " << response.statusCode << " for request "
                                                  << requestData->formattedRequestID() << " to "
                                                  << CurlHttpUtils::loggableUrl(*options));
    const auto edgePolicy = clientData->getEdgePolicy();
    if (result != HttpClientResult::SUCCESS) {
        DLOG_ERROR(kLog, "There was an issue performing the call to curl_easy_perform for request "
                             << requestData->formattedRequestID() << ": " << result);
        // A failed transfer closes its file as unsuccessful and gives the connection back before
        // the network event is reported.
        CurlHttpUtils::finishFileTransfer(*requestData, false);
        requestData->returnEasyCURLConnection();
        clientData->getNetworkEvent().notifyNetworkEventReporter(result, *requestData, edgePolicy);
        return result;
    }
    const auto transformer = clientData->getEdgeTransformer();
    if (transformer && transformer->isRequestTransformed(requestData->getRequestWrapper())) {
        // Shows the caller which URL was really used when the edge transformer rewrote the
        // request.
        response.transformedUrl = options->url;
    }
    // The addresses and the cookies are collected before the connection is returned below, since
    // another request may use it afterwards. Failing to get either one is logged and does not
    // change the result.
    if (CurlHttpUtils::getIpAddress(requestData)) {
        DLOG_DEBUG(kLog, "Request " << requestData->formattedRequestID()
                                    << " -> local IP address: " << response.localAddress
                                    << ", destination IP address: " << response.destinationAddress);
    } else {
        DLOG_DEBUG(kLog, "Unable to get the IP addresses for request " << requestData->formattedRequestID());
    }
    if (!CurlHttpUtils::storeCookies(requestData)) {
        DLOG_WARNING(kLog, "Failed to store cookies in the response for request " << requestData->formattedRequestID());
    }
    requestData->returnEasyCURLConnection();
    const auto edge = std::dynamic_pointer_cast<EdgePolicy>(edgePolicy);
    if (!edge) {
        DLOG_WARNING(kLog, "Edge policy not available.");
    } else {
        // Starts as a failure so that an exception in the edge step is logged like a refusal.
        // Neither changes the result: the response is delivered in both cases.
        Enforcing::EnforcingResult removed = Enforcing::ENFORCING_FAILURE;
        try {
            removed = edge->enforce(response, requestData->getRequestWrapper().url, transformer);
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "Edge cookie removal failed: " << e.what());
        }
        if (removed != Enforcing::SUCCESS) DLOG_INFO(kLog, "Edge policy not enforced.");
    }
    const RequestWrapper& wrapper = requestData->getRequestWrapper();
    // The file counts as complete only for status 200 or for a file URL, where there is no HTTP
    // status to check. A download answered with 404 is therefore finished as unsuccessful.
    if (!CurlHttpUtils::finishFileTransfer(*requestData,
                                           response.statusCode == 200 || CurlHttpUtils::isFileProtocol(wrapper.url))) {
        DLOG_ERROR(kLog, "The download of request " << requestData->formattedRequestID() << " could not be saved");
        // The exchange with the server itself worked, but the file did not. This exit returns
        // without a network event.
        return HttpClientResult::FILE_WRITE_ERROR;
    }
    // Reached by successful requests only, after the file is finished; failed transfers have
    // reported their event above.
    clientData->getNetworkEvent().notifyNetworkEventReporter(result, *requestData, edgePolicy);
    DLOG_DEBUG(kLog, "For request " << requestData->formattedRequestID()
                                    << " the total size of the data received is: " << requestData->getBytesReceived()
                                    << ", the size of the response body is: " << response.body.size());
    return HttpClientResult::SUCCESS;
}

}  // namespace http
}  // namespace draxel
