// The IP family preference applied to a real libcurl easy handle against a
// listener that accepts on 127.0.0.1 only.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "draxelnetutils/ip/IpFamilyPreferencePolicy.h"

using draxel::ip::IpFamilyPreferencePolicy;
using Enforcing = draxel::common::Policy::PolicyEnforcingResult;

namespace {

// A tiny HTTP server on 127.0.0.1 and an ephemeral port, answering 200 to
// every connection until stopped.
class LoopbackHttpServer {
public:
    LoopbackHttpServer() {
        // A port of 127.0.0.1 whose ::1 twin is free too; the twin is held
        // without listening, so that no other test's server can answer the
        // IPv6 attempts there.
        for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
            // Drops the sockets of the previous attempt, so that a failed try leaks no descriptor.
            // If all 20 attempts fail, port_ stays 0, which the test has to check.
            closeSockets();
            fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) {
                continue;
            }
            // The bind asked for port 0, so the system chose one; it has to be read back before
            // the IPv6 twin can be bound to the same number.
            socklen_t len = sizeof addr;
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
            v6fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
            sockaddr_in6 v6{};
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = in6addr_loopback;
            v6.sin6_port = addr.sin_port;
            if (v6fd_ >= 0 && ::bind(v6fd_, reinterpret_cast<sockaddr*>(&v6), sizeof v6) == 0) {
                port_ = ntohs(addr.sin_port);
            }
        }
        // The thread starts last, when the descriptors and the port it relies on no longer change.
        if (port_ != 0) {
            thread_ = std::thread([this] { serve(); });
        }
    }
    ~LoopbackHttpServer() {
        // The order matters: the flag ends the loop, the join waits for it, and only then are the
        // sockets closed that the thread was polling.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        closeSockets();
    }
    int port() const { return port_; }
    int served() const { return served_; }

private:
    void closeSockets() {
        if (fd_ >= 0) ::close(fd_);
        if (v6fd_ >= 0) ::close(v6fd_);
        fd_ = -1;
        v6fd_ = -1;
    }
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 millisecond limit lets the loop notice stop_ even when no client connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            char buffer[2048];
            std::string request;
            // A request may arrive in pieces, so reading goes on to the blank line that ends the
            // headers, or until the client closes or fails.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            // Counted before answering: the client may read the count as soon
            // as it has the answer.
            ++served_;
            static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)::send(client, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int fd_ = -1;
    int v6fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    std::thread thread_;
};

// libcurl takes a return value other than the full byte count as a write error, so the whole size
// is reported although nothing is kept.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

struct Outcome {
    CURLcode code;
    long status;
    std::string primaryIp;
};

Outcome fetch(const IpFamilyPreferencePolicy& policy, const std::string& url) {
    CURL* curl = curl_easy_init();
    EXPECT_NE(curl, nullptr);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // Keeps proxy settings from the environment out of the way, since through a proxy the address
    // family would not be tested.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // The preference must be on the handle before the transfer starts, because it governs how the
    // host name is resolved.
    EXPECT_EQ(policy.enforce(curl), Enforcing::SUCCESS);
    Outcome out{curl_easy_perform(curl), 0, ""};
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    char* ip = nullptr;
    // The string belongs to the handle and is gone after the cleanup below, so it is copied first.
    if (curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr) out.primaryIp = ip;
    curl_easy_cleanup(curl);
    return out;
}

}  // namespace

TEST(IpFamilyPreference, AppliedToACurlHandleAgainstAnIpv4OnlyListener) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    LoopbackHttpServer server;
    ASSERT_NE(server.port(), 0);
    const std::string url = "http://localhost:" + std::to_string(server.port()) + "/";

    const Outcome v4 = fetch(*IpFamilyPreferencePolicy::IPV4_ONLY_POLICY, url);
    EXPECT_EQ(v4.code, CURLE_OK) << curl_easy_strerror(v4.code);
    EXPECT_EQ(v4.status, 200);
    EXPECT_EQ(v4.primaryIp, "127.0.0.1");

    const Outcome v6 = fetch(*IpFamilyPreferencePolicy::IPV6_ONLY_POLICY, url);
    // localhost over IPv6 cannot connect: the twin port is bound but not listening. No answer
    // arrives, so the status stays 0.
    EXPECT_NE(v6.code, CURLE_OK);
    EXPECT_EQ(v6.status, 0);

    const Outcome dual = fetch(*IpFamilyPreferencePolicy::DUAL_STACK_POLICY, url);
    EXPECT_EQ(dual.code, CURLE_OK) << curl_easy_strerror(dual.code);
    EXPECT_EQ(dual.status, 200);

    // Only the IPv4 and the dual-stack transfers reached the server; a third request would mean
    // the IPv6-only policy had fallen back to IPv4.
    EXPECT_EQ(server.served(), 2);
    curl_global_cleanup();
}

TEST(IpFamilyPreference, FailuresAreReported) {
    EXPECT_EQ(IpFamilyPreferencePolicy::IPV4_ONLY_POLICY->enforce(nullptr), Enforcing::ENFORCING_FAILURE);
    CURL* curl = curl_easy_init();
    // A value outside the three policies used above. Enforcing it fails even on a valid handle,
    // while verifyEnforceability still answers true, so that answer does not vouch for the value.
    IpFamilyPreferencePolicy unknown(static_cast<IpFamilyPreferencePolicy::PolicyValue::Value>(3));
    EXPECT_EQ(unknown.enforce(curl), Enforcing::ENFORCING_FAILURE);
    EXPECT_TRUE(unknown.verifyEnforceability());
    curl_easy_cleanup(curl);
}
