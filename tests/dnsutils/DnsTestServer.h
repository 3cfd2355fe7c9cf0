#pragma once
// Loopback DNS servers for the DNS tests: a real dnsmasq on an ephemeral
// port holding the standard test records, a relay in front of it that can
// hold back the answers of chosen names, and a server that never answers.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackDns.h"

namespace dnstest {

// The question name of a DNS packet in lower case, dotted, without the root
// dot; empty when the packet cannot be read.
std::string questionName(const std::uint8_t* packet, std::size_t length);

// dnsmasq serving the records given as command-line options, up once it
// answers for "a.test.lan".
class Dnsmasq : public zarviktest::Dnsmasq {
public:
    // `records`: options such as "--host-record=a.test.lan,192.0.2.10".
    explicit Dnsmasq(const std::vector<std::string>& records) : zarviktest::Dnsmasq(records, "a.test.lan") {}
};

// The records every test server holds (domain "test.lan").
std::vector<std::string> standardRecords();

// UDP relay to an upstream server. Queries for a name with a delay are held
// until that delay has passed since the name was first seen, so the answer
// of such a name arrives no earlier than first sight + delay.
class DelayingRelay {
public:
    explicit DelayingRelay(std::uint16_t upstreamPort);
    ~DelayingRelay();
    DelayingRelay(const DelayingRelay&) = delete;
    DelayingRelay& operator=(const DelayingRelay&) = delete;

    void setDelay(const std::string& name, std::chrono::milliseconds delay);
    std::string address() const;
    // Packets received so far.
    std::size_t queriesReceived() const { return received_.load(); }
    // When each name was first seen and when the first answer was relayed.
    std::map<std::string, std::chrono::steady_clock::time_point> firstSeen() const;
    std::chrono::steady_clock::time_point firstAnswerRelayed() const;
    bool anyAnswerRelayed() const;

private:
    void run();
    void relay(const std::vector<std::uint8_t>& packet, const void* peer, unsigned peerLength);

    int socket_ = -1;
    std::uint16_t port_ = 0;
    std::uint16_t upstreamPort_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> received_{0};
    mutable std::mutex lock_;
    std::map<std::string, std::chrono::milliseconds> delays_;
    std::map<std::string, std::chrono::steady_clock::time_point> firstSeen_;
    std::chrono::steady_clock::time_point firstAnswer_{};
    bool answered_ = false;
    std::thread thread_;
};

// Binds UDP and TCP on one port and never answers.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    std::string address() const;

private:
    int udp_ = -1;
    int tcp_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace dnstest
