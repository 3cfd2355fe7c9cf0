#pragma once
// One asynchronous HTTPS request per guest-call protocol operation, answered
// through a completion callback. Each request goes through a new basic HTTP
// client (never through the edge gateway) to "https://" + the helper's
// server + the resource, with JSON bodies written by JSONStreamer.
//
// Answers: the callback gets (request id, code, text, failed). For an answer
// of the server, whatever its status: (id, HTTP status, body, false). For a
// request that did not complete: (id, the HttpClientResult value, its
// printed name such as "REQUEST_CANCELLED", true).
//
// Threads: operations may be called on any thread. Callbacks run on the HTTP
// client's worker thread with no lock held, exactly once per request unless
// it was cancelled first; a callback should move its work to its owner's own
// thread. Logs go to the logger "QueltoCRestHelper" with the SRTP key texts
// and the "iv" and "creds" values of bodies masked.
//
// Lifetime: always held by a std::shared_ptr (sending from a helper that is
// not fails with std::bad_weak_ptr). A pending request keeps its helper
// alive until its outcome arrived. Destroying the helper drops pending
// entries without calling them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "draxel/RWLock.h"
#include "draxel/ThreadAnnotations.h"
#include "draxelnetutils/http/BasicHttpClient.h"
#include "draxelnetutils/http/Request.h"

namespace DraxelUnified {

class QueltoCRestHelper : public draxel::http::HttpClientListener,
                          public std::enable_shared_from_this<QueltoCRestHelper> {
public:
    using Completion =
        std::function<void(std::uint32_t requestId, std::uint32_t code, const std::string& text, bool failed)>;

    // Transfer and connection time-outs of every request.
    static constexpr std::int32_t kTimeoutMs = 31000;

    // `server` is a host name, or host and port joined by ":"; `clientType`
    // is sent as "type" and `clientId` as "clientId" when a call is allocated.
    QueltoCRestHelper(const std::string& server, const std::string& clientType, const std::string& clientId);
    ~QueltoCRestHelper() override;
    QueltoCRestHelper(const QueltoCRestHelper&) = delete;
    QueltoCRestHelper& operator=(const QueltoCRestHelper&) = delete;

    // The protocol operations. Each answers the request id. Should the HTTP
    // client refuse to start a request (it never does for the clients the
    // helper makes), that is logged at error level and the callback never
    // runs. The version queries go to the helper's own server whatever
    // `server` says.
    std::uint32_t getAPIVersion(const std::string& server, Completion done);
    std::uint32_t getServerVersion(const std::string& server, Completion done);
    // Body {"clientId","customizedCallerName","type","uri"}, the caller name
    // only when not empty.
    std::uint32_t allocateCallTo(const std::string& uri, const std::string& callerName, Completion done);
    std::uint32_t offerCall(const std::string& resourceUri, const std::string& sdp, Completion done);
    std::uint32_t answerCall(const std::string& resourceUri, const std::string& sdp, Completion done);
    std::uint32_t reofferCall(const std::string& resourceUri, const std::string& sdp, Completion done);
    std::uint32_t requestKeyFrame(const std::string& resourceUri, Completion done);
    std::uint32_t hangup(const std::string& resourceUri, Completion done);
    std::uint32_t releaseCall(const std::string& resourceUri, Completion done);
    std::uint32_t wait(const std::string& longpollUri, Completion done);

    // Sends `body` (none when empty) to the resource with the method
    // (draxel::http::HttpMethod values: 0 GET, 1 POST, 2 PUT, 3 DELETE,
    // 4 OPTIONS). A GET carries only "Accept: application/json"; a request
    // with a body adds Content-Length, the JSON Content-Type and an empty
    // Expect.
    std::uint32_t makeRestCall(const std::string& resource, const std::string& body, std::int32_t method,
                               Completion done);

    // Cancels a pending request: its callback never runs and its late outcome
    // is logged and dropped. An unknown id is logged at warning level and
    // changes nothing. Any thread, also from a callback.
    void cancel(std::uint32_t requestId);

    // HttpClientListener, called by the HTTP client on its worker thread.
    void onRequestFailure(std::uint32_t requestId, draxel::http::HttpClientResult::Result result) override;
    void onResponseReceived(std::uint32_t requestId, const draxel::http::Response& response) override;
    void onProgressUpdated(std::uint32_t requestId, draxel::http::ProgressData progress) override;

private:
    using Pending = std::pair<Completion, std::shared_ptr<draxel::http::Request>>;

    // A copy of the pending callback, or an empty one (logged) when none.
    Completion pendingCallback(std::uint32_t requestId);
    void erase(std::uint32_t requestId);

    std::map<std::uint32_t, Pending> requests_ GUARDED_BY(requestLock_);
    draxel::RWLock requestLock_;
    const std::string server_;
    const std::string clientType_;
    const std::string clientId_;
    // The client of the latest request; replaced by each request.
    std::shared_ptr<draxel::http::BasicHttpClient> client_ GUARDED_BY(requestLock_);
};

}  // namespace DraxelUnified
