#pragma once
// A real forward proxy (tinyproxy) on 127.0.0.1, on a free port, optionally
// asking for basic proxy authentication. Its log tells which requests went
// through it. Stopped with its owner.

#include <cstdint>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace zarviktest {

class ForwardProxy {
public:
    // Empty user: no authentication. Throws std::runtime_error when it does
    // not come up.
    ForwardProxy(const std::string& workDir, const std::string& user = std::string(),
                 const std::string& password = std::string());
    ~ForwardProxy();
    ForwardProxy(const ForwardProxy&) = delete;
    ForwardProxy& operator=(const ForwardProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // "127.0.0.1:port"
    std::string address() const;
    // The request lines the proxy logged ("GET http://… HTTP/1.1",
    // "CONNECT host:port HTTP/1.1"), in order.
    std::vector<std::string> requestLines() const;
    // Whether any logged request line contains `text`.
    bool sawRequestFor(const std::string& text) const;
    std::string logText() const;

private:
    ServerProcess process_;
    std::string logPath_;
    std::uint16_t port_ = 0;
};

}  // namespace zarviktest
