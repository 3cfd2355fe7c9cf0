/*
 * Accepts connections on a background thread and answers each with the same fixed bytes, whatever
 * was asked. Clients are served one after another, so one that is slow to finish its headers
 * delays the next.
 */
#include "RawHttpServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "LoopbackDns.h"

namespace zarviktest {

RawHttpServer::RawHttpServer(std::string answer, After after) : answer_(std::move(answer)), after_(after) {
    fd_ = bindLoopback(SOCK_STREAM, 0);
    if (fd_ < 0 || listen(fd_, 16) != 0) throw std::runtime_error("raw server cannot listen");
    port_ = boundPort(fd_);
    // Started last, because run() uses the listening socket at once.
    thread_ = std::thread([this] { run(); });
}

RawHttpServer::~RawHttpServer() {
    // The thread sees the flag after a poll of at most 50 ms; the socket is closed only after the
    // join, as run() still polls it until then.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
}

std::string RawHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void RawHttpServer::run() {
    std::vector<int> held;
    while (!stop_) {
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, 50) <= 0) continue;
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0) continue;
        std::string request;
        char buffer[4096];
        // The blank line may arrive split over several reads, so the whole text so far is
        // searched.
        while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
            pollfd cp{client, POLLIN, 0};
            if (poll(&cp, 1, 50) <= 0) continue;
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        ++requests_;
        (void)send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        if (after_ == After::Stall) {
            held.push_back(client);
        } else {
            close(client);
        }
    }
    for (int c : held) close(c);
}

}  // namespace zarviktest
