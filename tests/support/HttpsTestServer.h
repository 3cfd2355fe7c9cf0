#pragma once
// An HTTP(S) server on a loopback ephemeral port (python3 http.server + ssl,
// the script https_test_server.py beside this file) that records every
// request it received, so tests check what reached the wire. Its endpoints
// are listed in the script. It stops with its owner, or by itself.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"

namespace zarviktest {

struct ReceivedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The path as the server decoded it (call-control site only; else empty).
    std::string decodedPath;
    // When the request arrived, CLOCK_MONOTONIC in nanoseconds (call-control
    // site and cloud lookup server only; else -1): orders the requests of
    // several servers in time.
    std::int64_t arrivedNs = -1;

    // The first header of that name (any case); empty when there is none.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

// The requests recorded in a record file written by the loopback servers'
// scripts (one tab-separated line per request: method, then hex-encoded
// target, headers and body, and from the call-control site the decoded
// path, then the time it arrived).
std::vector<ReceivedRequest> readReceivedRequests(const std::string& recordPath);

struct HttpsServerOptions {
    // Empty: plain HTTP.
    std::string certificate;
    std::string key;
    bool ipv6 = false;
    // "1.0" … "1.3"; empty leaves the default.
    std::string minTls;
    std::string maxTls;
    // Accept keys and protocols that the default security level refuses.
    bool lowSecurityLevel = false;

    // HTTPS with this certificate and key.
    static HttpsServerOptions withCertificate(const std::string& certificate, const std::string& key) {
        HttpsServerOptions options;
        options.certificate = certificate;
        options.key = key;
        return options;
    }
};

class HttpsTestServer {
public:
    // Starts the server with its files in `workDir`. Throws std::runtime_error
    // when it does not come up.
    HttpsTestServer(const std::string& workDir, const HttpsServerOptions& options);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    // scheme://host:port + path (path begins with "/").
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;
    // Every request received so far, in order.
    std::vector<ReceivedRequest> received() const;
    // Waits until at least `count` requests were received.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Where the file that "/file/<name>" serves is written (a plain name).
    std::string servedFilePath(const std::string& name) const { return filesDir_ + "/" + name; }

private:
    ServerProcess process_;
    std::string recordPath_;
    std::string filesDir_;
    std::uint16_t port_ = 0;
    bool tls_ = false;
    bool ipv6_ = false;
};

}  // namespace zarviktest
