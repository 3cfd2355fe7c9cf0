#pragma once
// A real HTTP server (nginx) on 127.0.0.1, on a free port, with a prefix,
// configuration, logs and temporary folders of its own below a fresh
// directory. The caller gives the directives of its one server block
// (locations, return codes, headers). Runs as the test's own user, one
// process in the foreground; stopped with its owner, and killed by the kernel
// when the test process dies.

#include <cstdint>
#include <string>

#include "ChildProcess.h"

namespace zarviktest {

class NginxServer {
public:
    // `serverDirectives` go inside `server { ... }`. Throws std::runtime_error
    // when nginx does not come up (its error log is in the message).
    NginxServer(const std::string& workDir, const std::string& serverDirectives);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://host:port" + path (path begins with "/").
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;
    // The access log so far (one line per request, method and path first).
    std::string accessLog() const;

private:
    bool start(const std::string& serverDirectives);
    void stop();

    std::string dir_;
    std::uint16_t port_ = 0;
    ServerProcess process_;
};

}  // namespace zarviktest
