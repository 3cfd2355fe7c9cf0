#pragma once
// A raw-socket server on 127.0.0.1 for answers no real server gives: it reads
// each request up to its blank line and sends the scripted bytes as they
// stand, then closes the connection or, when asked, holds it open until the
// server stops. One thread; stops with its owner.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace zarviktest {

class RawHttpServer {
public:
    enum class After { Close, Stall };

    RawHttpServer(std::string answer, After after = After::Close);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const;
    // Number of requests read so far.
    int requests() const { return requests_.load(); }

private:
    void run();

    std::string answer_;
    After after_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace zarviktest
