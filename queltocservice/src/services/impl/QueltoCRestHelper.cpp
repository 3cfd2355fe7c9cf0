/*
 * Sends the REST requests of a guest call and hands each outcome to the completion given with it.
 * The public operations only choose resource, method and JSON body; makeRestCall() builds the
 * request, starts it and files the completion under the request's id. The HTTP client later
 * reports to this object as listener, which looks the completion up, runs it without the lock and
 * then removes the entry. Cancelling removes the entry early, so a later outcome finds no
 * completion. The map of pending requests is the state these paths share, guarded by requestLock_.
 */
#include "queltocservice/QueltoCRestHelper.h"

#include <sstream>

#include "BodyMasking.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/EdgePolicy.h"
#include "draxelnetutils/netutils/NetUtilsFactory.h"
#include "queltocservice/JSONObject.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& helperLog() {
    static const draxellogger::Logger& log = draxellogger::getLogger("QueltoCRestHelper");
    return log;
}

// In URL syntax the "#" opens an empty fragment, which is not part of the path that names the
// resource.
const char kApiVersionResource[] = "/queltoc/rest/calls/apiversion#";
const char kServerVersionResource[] = "/queltoc/rest/calls/vynserverversion#";
const char kCallsResource[] = "/queltoc/rest/calls#";

std::string write(const JSONObject& object) { return JSONStreamer()(object); }

std::string actionBody(const std::string& action) {
    JSONObject body;
    body.emplace("action", action);
    return write(body);
}

// Line breaks in the SDP leave as the escapes \r\n, since the streamer escapes them inside
// strings.
std::string actionBody(const std::string& action, const std::string& sdp) {
    JSONObject body;
    body.emplace("action", action);
    body.emplace("sdp", sdp);
    return write(body);
}

// Gives the result's text form through its stream operator, for the log and as the text of a
// failed completion.
std::string printed(draxel::http::HttpClientResult::Result result) {
    std::ostringstream out;
    out << result;
    return out.str();
}

}  // namespace

QueltoCRestHelper::QueltoCRestHelper(const std::string& server, const std::string& clientType,
                                     const std::string& clientId)
    : server_(server), clientType_(clientType), clientId_(clientId) {}

QueltoCRestHelper::~QueltoCRestHelper() = default;

// The server argument is ignored; the request goes to the server given at construction, like those
// of all other operations.
std::uint32_t QueltoCRestHelper::getAPIVersion(const std::string& /*server*/, Completion done) {
    return makeRestCall(kApiVersionResource, std::string(), draxel::http::HttpMethod::GET, std::move(done));
}

std::uint32_t QueltoCRestHelper::getServerVersion(const std::string& /*server*/, Completion done) {
    return makeRestCall(kServerVersionResource, std::string(), draxel::http::HttpMethod::GET, std::move(done));
}

std::uint32_t QueltoCRestHelper::allocateCallTo(const std::string& uri, const std::string& callerName,
                                                Completion done) {
    JSONObject body;
    body.emplace("uri", uri);
    body.emplace("type", clientType_);
    body.emplace("clientId", clientId_);
    // An empty name leaves the member out instead of sending an empty string.
    if (!callerName.empty()) body.emplace("customizedCallerName", callerName);
    return makeRestCall(kCallsResource, write(body), draxel::http::HttpMethod::POST, std::move(done));
}

std::uint32_t QueltoCRestHelper::offerCall(const std::string& resourceUri, const std::string& sdp, Completion done) {
    return makeRestCall(resourceUri, actionBody("offer", sdp), draxel::http::HttpMethod::POST, std::move(done));
}

std::uint32_t QueltoCRestHelper::answerCall(const std::string& resourceUri, const std::string& sdp, Completion done) {
    return makeRestCall(resourceUri, actionBody("answer", sdp), draxel::http::HttpMethod::POST, std::move(done));
}

std::uint32_t QueltoCRestHelper::reofferCall(const std::string& resourceUri, const std::string& sdp, Completion done) {
    return makeRestCall(resourceUri, actionBody("reoffer", sdp), draxel::http::HttpMethod::POST, std::move(done));
}

std::uint32_t QueltoCRestHelper::requestKeyFrame(const std::string& resourceUri, Completion done) {
    return makeRestCall(resourceUri, actionBody("keyframe"), draxel::http::HttpMethod::POST, std::move(done));
}

// Posts the action "bye" to the resource and leaves the pending requests alone; releaseCall() is
// the operation that sends a DELETE.
std::uint32_t QueltoCRestHelper::hangup(const std::string& resourceUri, Completion done) {
    return makeRestCall(resourceUri, actionBody("bye"), draxel::http::HttpMethod::POST, std::move(done));
}

std::uint32_t QueltoCRestHelper::releaseCall(const std::string& resourceUri, Completion done) {
    return makeRestCall(resourceUri, std::string(), draxel::http::HttpMethod::DELETE, std::move(done));
}

// The long poll runs under the same kTimeoutMs as other requests, so a poll that stays unanswered
// that long ends as a failure.
std::uint32_t QueltoCRestHelper::wait(const std::string& longpollUri, Completion done) {
    return makeRestCall(longpollUri, std::string(), draxel::http::HttpMethod::GET, std::move(done));
}

// Starts one request on a client of its own and returns its id, which cancel() accepts. The
// completion is run from the listener methods, not from here. If the request cannot be started,
// the completion is never called and the id is returned as executeAsync left it, 0 if it set none.
std::uint32_t QueltoCRestHelper::makeRestCall(const std::string& resource, const std::string& body, std::int32_t method,
                                              Completion done) {
    // Throws std::bad_weak_ptr when the helper is not held by a shared pointer.
    const std::shared_ptr<QueltoCRestHelper> self = shared_from_this();
    auto client = draxel::netutils::NetUtilsFactory().createBasicHttpClient();
    client->addPolicy(draxel::http::EdgePolicy::NEVER_USE_EDGE_POLICY);

    const std::string url = "https://" + server_ + resource;
    auto options = std::make_shared<draxel::http::HttpRequestOptions>(url);
    options->method = static_cast<draxel::http::HttpMethod::Method>(method);
    options->transferTimeout = kTimeoutMs;
    options->connectionTimeout = kTimeoutMs;
    // With no retries a lost request is reported at once, and a POST such as an offer is not
    // repeated behind the caller's back.
    options->numRetries = 0;
    auto headers = std::make_shared<draxel::http::HeaderList>();
    headers->emplace_back("Accept", "application/json");
    // GET and DELETE pass an empty body and so carry no content headers. The length counts bytes,
    // not characters.
    if (!body.empty()) {
        options->body = draxel::SecureString(body);
        headers->emplace_back("Content-Length", std::to_string(body.size()));
        headers->emplace_back("Content-Type", "application/json; charset=utf-8");
        headers->emplace_back("Expect", "");
    }
    options->headers = headers;
    auto request = std::make_shared<draxel::http::Request>(options);
    // The request holds this helper as its listener and the map holds the request, so the helper
    // stays alive while an entry exists.
    request->setListener(self);

    std::uint32_t id = 0;
    {
        // The entry is in the map before an answer can look for it.
        draxel::ScopedWriteRWLock lock(requestLock_);
        // Each call replaces client_, so it refers to the most recent client only.
        client_ = client;
        const draxel::http::HttpClientError::Error started = client->executeAsync(request, id);
        if (started != draxel::http::HttpClientError::SUCCESS) {
            DLOG_ERROR(helperLog(), "Could not start REST request - resource:" << url << " error:" << started);
            return id;
        }
        requests_.emplace(id, Pending(std::move(done), request));
    }
    // Logged after the lock is released, so the line of a very fast answer can come before this
    // one.
    DLOG_INFO(helperLog(), "Starting REST request - requestID:" << id << " resource:" << url
                                                                << " body:" << maskGuestCallSecretsForLog(body)
                                                                << " type:" << method);
    return id;
}

// Returns a copy, so the completion runs without the lock. It may then start or cancel requests,
// which need the write lock and would block if the read lock were still held. An empty result
// means that the id is unknown or was cancelled.
QueltoCRestHelper::Completion QueltoCRestHelper::pendingCallback(std::uint32_t requestId) {
    Completion callback;
    {
        draxel::ScopedReadRWLock lock(requestLock_);
        const auto found = requests_.find(requestId);
        if (found != requests_.end()) callback = found->second.first;
    }
    if (!callback) DLOG_ERROR(helperLog(), "Could not find handler for request ID " << requestId);
    return callback;
}

void QueltoCRestHelper::erase(std::uint32_t requestId) {
    draxel::ScopedWriteRWLock lock(requestLock_);
    requests_.erase(requestId);
}

// Any answer from the server counts as a response, whatever its status: a 404 arrives as (id, 404,
// body, false), and judging the code is left to the completion.
void QueltoCRestHelper::onResponseReceived(std::uint32_t requestId, const draxel::http::Response& response) {
    DLOG_INFO(helperLog(),
              "Completed REST request - requestID:" << requestId << " responseCode:" << response.statusCode
                                                    << " responseBody:" << maskGuestCallSecretsForLog(response.body));
    const Completion callback = pendingCallback(requestId);
    if (!callback) return;
    // An exception must not escape into the HTTP client's thread, and stopping it here lets the
    // entry still be removed below.
    try {
        callback(requestId, static_cast<std::uint32_t>(response.statusCode), response.body, false);
    } catch (const std::exception& e) {
        DLOG_ERROR(helperLog(), "Completion of request " << requestId << " threw: " << e.what());
    } catch (...) {
        DLOG_ERROR(helperLog(), "Completion of request " << requestId << " threw");
    }
    // Removed only after the completion returned, so the request stays held while it runs. If the
    // completion cancelled its own id, this does nothing.
    erase(requestId);
}

// Called when no answer came. The last argument true tells the completion that the number is a
// client result and the text its name, not an HTTP status and a body.
void QueltoCRestHelper::onRequestFailure(std::uint32_t requestId, draxel::http::HttpClientResult::Result result) {
    const std::string name = printed(result);
    if (helperLog().isDebugEnabled()) {
        DLOG_DEBUG(helperLog(),
                   "QueltoCRestHelper Request " << requestId << " has been updated with a status: " << name);
    }
    const Completion callback = pendingCallback(requestId);
    if (!callback) return;
    try {
        callback(requestId, static_cast<std::uint32_t>(result), name, true);
    } catch (const std::exception& e) {
        DLOG_ERROR(helperLog(), "Completion of request " << requestId << " threw: " << e.what());
    } catch (...) {
        DLOG_ERROR(helperLog(), "Completion of request " << requestId << " threw");
    }
    erase(requestId);
}

// Progress is only logged; it neither touches the entry nor extends the timeout.
void QueltoCRestHelper::onProgressUpdated(std::uint32_t requestId, draxel::http::ProgressData progress) {
    DLOG_DEBUG(helperLog(), "QueltoCRestHelper Request "
                                << requestId << " has been updated with progress data transferred: " << progress.now);
}

// Drops the completion without calling it. One already copied out by pendingCallback() can still
// run, so callers must allow for a late outcome. An unknown or finished id is only logged.
void QueltoCRestHelper::cancel(std::uint32_t requestId) {
    // Declared outside the locked block so that it outlives the lock. If it held the last
    // reference to this helper, releasing it inside would destroy requestLock_ while it is locked.
    std::shared_ptr<draxel::http::Request> request;
    {
        draxel::ScopedWriteRWLock lock(requestLock_);
        const auto found = requests_.find(requestId);
        if (found == requests_.end()) {
            DLOG_WARNING(helperLog(), "Could not find request " << requestId << " in order to cancel it.");
            return;
        }
        DLOG_INFO(helperLog(), "Canceling request " << requestId);
        found->second.second->cancel();
        // Copied before the erase, which destroys the entry and would otherwise drop the map's
        // reference under the lock.
        request = found->second.second;
        requests_.erase(found);
    }
    // The request (and through its listener this helper) is released here,
    // outside the lock.
}

}  // namespace DraxelUnified
