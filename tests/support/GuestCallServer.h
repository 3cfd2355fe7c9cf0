#pragma once
// A guest-call server on a loopback ephemeral port (guest_call_server.py
// beside this file): HTTPS with the test authority's "localhost"
// certificate, so the library reaches it as server() = "localhost:<port>".
// It answers the version resources, the call allocation, the actions and
// release on the call's resource URI, the long-poll wait channel with queued
// events, the two bandwidth files and the upload, and can relay to a far-end
// program. Every request is recorded; the test steers the answers through a
// control file that each setter rewrites atomically. It stops with its owner.
//
// Extending it (the script's header tells the server side): a new answer is
// a route and a handler method in guest_call_server.py reading a new control
// key, and here a setter that calls setControl(key, json). Keep the existing
// keys' meaning and defaults.
//
// Threads: one test thread uses the fixture; the server runs on its own.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HttpsTestServer.h"
#include "TestCertificateAuthority.h"

namespace zarviktest {

struct GuestCallServerOptions {
    // A program started by the server as the far end (run through the
    // shell's word splitting, no shell): action bodies reach its standard
    // input as JSON lines, each JSON line it prints becomes a wait event.
    std::string farEndCommand;
};

class GuestCallServer {
public:
    // Issues its certificate from `authority` (a leaf for localhost) and
    // starts it with its files in `workDir`. Throws std::runtime_error when it
    // does not come up.
    GuestCallServer(const std::string& workDir, TestCertificateAuthority& authority,
                    const GuestCallServerOptions& options = GuestCallServerOptions());
    ~GuestCallServer();
    GuestCallServer(const GuestCallServer&) = delete;
    GuestCallServer& operator=(const GuestCallServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "localhost:<port>", the server name the library is given.
    std::string server() const;

    // Version answers: that status and body ("" with 404 gives an empty 404).
    void setApiVersionAnswer(int status, const std::string& body);
    void setServerVersionAnswer(int status, const std::string& body);
    // Members of the allocated call object, as JSON values by name (for
    // example {"iv", jsonString("...")}, {"useSRTP", "true"}); "name" is sent
    // URL-encoded. Replaces the members set before.
    void setCallMembers(const std::map<std::string, std::string>& members);
    // Answer allocations with {"error": {category, code, message}}.
    void setAllocationError(int category, int code, const std::string& message);
    void setAllocationStatus(int status);
    // Answers of the action POSTs and of the DELETE: `body` as given (empty:
    // no body), or an empty 204.
    void setActionAnswer(int status, const std::string& body, bool empty204 = false);
    void setReleaseAnswer(int status, const std::string& body, bool empty204 = false);
    // Queues one wait event (a JSON object text), delivered once, in order.
    void queueEvent(const std::string& eventJson);
    // How long a long-poll waits for an event before {"event":"timeout"}.
    void setHoldTime(std::chrono::seconds hold);
    // Fail long-polls with `status` (0: close the connection unanswered) for
    // `count` requests (0: no count) and/or `seconds` from the first (0: no
    // limit); each call starts a new run.
    void failWaits(int status, int count, int seconds);
    // A bandwidth file ("testfile128.bin", "testfile256.bin"): status, size,
    // whether it carries Content-Length, whether it stalls after the headers,
    // whether the connection is closed unanswered instead.
    void setFile(const std::string& name, int status, int bytes, bool contentLength = true, bool stall = false,
                 bool close = false);
    void setUploadStatus(int status);
    // A line for the far-end program, as {"command": line}.
    void sendToFarEnd(const std::string& line);

    // Any control key with a raw JSON value (for settings the setters above
    // do not cover yet).
    void setControl(const std::string& key, const std::string& json);

    // Every request received so far, in order.
    std::vector<ReceivedRequest> received() const;
    // Waits until at least `count` requests were received.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    // `text` as a JSON string literal.
    static std::string jsonString(const std::string& text);

private:
    void writeControl();

    ServerProcess process_;
    std::string controlPath_;
    std::string recordPath_;
    std::uint16_t port_ = 0;
    std::map<std::string, std::string> control_;
    std::map<std::string, std::string> files_;
    std::vector<std::string> events_;
    std::vector<std::string> farEndCommands_;
    int failureSerial_ = 0;
};

}  // namespace zarviktest
