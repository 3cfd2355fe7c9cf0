#pragma once
// The guest call's network monitor: it knows the probe address (the
// guest-call server and its port), finds the local IPv4 and IPv6 addresses
// used to reach it, decides by a TCP connection attempt whether the server is
// reachable, keeps the network status (unknown, online, offline) and tells
// network observers about changes. While offline after a failed change or
// online report it polls again, at a random period of 5001..29999 ms, on a
// one-thread pool. It also holds the operating-system queries behind this
// (local address towards a destination, VPN interface address,
// reachability, MAC address, default gateways).
//
// Threads: every member may be called on any thread. The state mutex
// serialises every status evaluation; setNetworkStatus(), setProbeAddress()
// and reset(false) hold it while they probe, so they block their caller for
// up to the reachability time-out (5 s unless set) per address family probed,
// plus name resolution of the probe address. requestNetworkStatus() and
// requestProbeAddress() never block: they queue the same evaluation on the
// poll pool (in order, one at a time). The status and address getters answer
// the outcome of the last finished evaluation under a short lock of their
// own and never wait for one that runs; the other members block only on the
// state mutex, and on name resolution where they resolve a name. Network
// observers are called on the thread of the report (the poll pool's thread
// for polls) with the state mutex held: an observer must not wait for
// another thread that calls into this monitor. Observers are called over a
// snapshot, so one may add or remove observers (itself included) or drop
// its last reference from its call.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "SystemMonitorTypes.h"
#include "draxel/Mutex.h"
#include "draxel/ObserverList.h"
#include "draxel/ThreadAnnotations.h"
#include "draxel/ThreadPool.h"
#include "draxel/TimeSource.h"

namespace LocalDraxelSystemMonitor {

class PollIpAddressTimer;

class NetworkMonitor {
public:
    // On real time.
    static std::shared_ptr<NetworkMonitor> create();
    // Poll timers on `time` (null: real time), for tests that move the clock.
    static std::shared_ptr<NetworkMonitor> create(std::shared_ptr<draxel::TimeSource> time);
    // Stops polling first; a poll task still queued does nothing.
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;

    // Stores a new probe address and port and re-evaluates at once (blocks,
    // see above); an empty address or the stored pair only log a warning.
    void setProbeAddress(const std::string& address, const int& port);
    // setProbeAddress on the poll pool; returns at once. For callers that
    // must not wait on the network (the services dispatcher).
    void requestProbeAddress(const std::string& address, int port);
    std::string getProbeAddress();
    // The addresses found by the last evaluation that found the server.
    std::string getCurrentLocalAddress();
    std::string getCurrentLocalIPv6Address();
    void pollForIPv4(bool poll);
    void pollForIPv6(bool poll);
    // Seconds one reachability probe may take; below 1 is refused.
    void setReachabilityTimeoutDuration(int seconds);
    int getReachabilityTimeoutDuration();
    void setUniqueHardwareIdentifier(const std::string& identifier);
    // The client's identifier, else the local MAC address.
    std::string getUniqueHardwareIdentifier();

    NetworkEventTypeEnum::NetworkEventType getNetworkStatus();
    // Reports a network change: 2 sets offline without probing; 0, 1 and 3
    // look up the local addresses and probe the server (blocks, see above);
    // any other value sets unknown without an event. Ignored with a warning
    // while there is no probe address or port.
    void setNetworkStatus(NetworkEventTypeEnum::NetworkEventType event);
    // setNetworkStatus on the poll pool; returns at once.
    void requestNetworkStatus(NetworkEventTypeEnum::NetworkEventType event);
    void setVpnConnected(bool connected);
    bool getVpnConnected();
    // Empties the addresses and sets unknown and no VPN; with `stopPoller`
    // also stops polling and forgets the probe address, else re-evaluates at
    // once (blocks, see above).
    void reset(bool stopPoller);
    void setNetworkType(SystemMonitorNetworkTypeEnum::NetworkType type);
    SystemMonitorNetworkTypeEnum::NetworkType getNetworkType();

    // Held weakly and once each; removal goes by owner. Any thread.
    void addNetworkObserver(std::weak_ptr<NetworkEventObserver> observer);
    void removeNetworkObserver(std::weak_ptr<NetworkEventObserver> observer);

    // Polling: started when a change or online report finds the server
    // unreachable, stopped when an evaluation finds it again.
    void startPolling();
    void stopPolling();
    bool isPolling();
    // What each poll runs: setNetworkStatus(0). Poll pool thread.
    void pollFromTimer();
    // A period of 5001..29999 ms from the monitor's 48-bit generator.
    unsigned generateRandomTimerDuration();

    // ---- Operating-system queries. Any thread; each fails as an empty
    // string, all ones or -1 after logging why, and never throws.

    // A dotted address unchanged, else the first IPv4 address of the name (an
    // IPv6 literal is first looked up by name); network byte order, all ones
    // on failure.
    static std::uint32_t toIp4Address(const char* text);
    // An IPv6 literal unchanged, else the first IPv6 address of the name (an
    // IPv4 literal is first looked up by name); empty on failure.
    std::string toIp6Address(const std::string& text);
    // The local address the system would use towards `destination`, found
    // by connecting a datagram socket (no packet is sent).
    std::string getLocalAddressToUse(const std::string& destination);
    std::string getLocalIPv6AddressToUse(const std::string& destination);
    // The address of the VPN interface "tun0", "qorvtun0" or "ipsec0", the
    // last such interface listed winning; `destination` is not used.
    std::string getCurrentVpnAddressToUse(const std::string& destination);
    std::string getCurrentVpnIPv6AddressToUse(const std::string& destination);
    // Whether a TCP connection to destination:port (family AF_INET or
    // AF_INET6) is accepted within `timeoutSeconds`. Blocks up to that long.
    bool isIpAddressReachable(int family, const std::string& destination, const int& port, int timeoutSeconds);
    // "/sys/class/net/<eth0|wlan0|tlan0>/address" of the first such entry.
    std::string getLocalMacAddress();
    std::string generateUniqueIdentifier();
    // The default gateway on wlan0, eth0 or tiwlan0 and the MAC address;
    // 0, or -1 leaving both out-parameters unchanged.
    [[nodiscard]] int getCurrentDefaultGateway(std::string& gateway, std::string& mac);
    // The IPv6 default gateway likewise; each out-parameter is written as
    // soon as it is known, 0 when both are set.
    [[nodiscard]] int getCurrentIPv6DefaultGateway(std::string& gateway, std::string& mac);
    [[nodiscard]] int discoverCurrentGatewayAndMacAddress(std::string& gateway, std::string& mac);
    [[nodiscard]] int discoverCurrentIPv6GatewayAndMacAddress(std::string& gateway, std::string& mac);
    std::string getSubnet(const std::string& address);

private:
    explicit NetworkMonitor(std::shared_ptr<draxel::TimeSource> time);

    // The platform forms behind the plain names above.
    std::string getLocalAddressToUseAndroid(const std::string& destination);
    std::string getLocalIPv6AddressToUseAndroid(const std::string& destination);
    std::string getCurrentVpnAddressToUseAndroid(const std::string& destination);
    std::string getCurrentVpnIPv6AddressToUseAndroid(const std::string& destination);
    bool isIpAddressReachableAndroid(int family, const std::string& destination, const int& port, int timeoutSeconds);
    std::string getLocalMacAddressAndroid();
    int getCurrentDefaultGatewayAndroid(std::string& gateway, std::string& mac);
    int getCurrentIPv6DefaultGatewayAndroid(std::string& gateway, std::string& mac);

    NetworkEventTypeEnum::NetworkEventType determineNetworkState(const std::string& ipv4, const std::string& ipv6)
        REQUIRES(stateMutex_);
    void fireNetworkEvent(NetworkEventTypeEnum::NetworkEventType event);
    // Copies the status and the addresses to what the getters answer.
    void publishOutcome() REQUIRES(stateMutex_) EXCLUDES(outcomeMutex_);
    // Runs `step` on the poll pool unless the monitor is gone by then.
    void onPollPool(const std::string& name, std::function<void(NetworkMonitor&)> step);

    std::weak_ptr<NetworkMonitor> self_;
    const std::shared_ptr<draxel::TimeSource> time_;
    // Guards the polling flag, the poll timer and the random generator.
    draxel::Mutex pollMutex_;
    bool polling_ GUARDED_BY(pollMutex_) = false;
    std::uint64_t randomState_ GUARDED_BY(pollMutex_) = 0;
    // Guards the addresses, the status, the probe settings and every
    // evaluation (probes and observer calls included).
    draxel::Mutex stateMutex_;
    draxel::Mutex networkTypeMutex_;
    // Has its own short lock; notified over a snapshot.
    draxel::WeakObserverList<NetworkEventObserver> networkObservers_;
    SystemMonitorNetworkTypeEnum::NetworkType networkType_ GUARDED_BY(networkTypeMutex_) =
        SystemMonitorNetworkTypeEnum::Unknown;
    std::string currentIpv4_ GUARDED_BY(stateMutex_);
    std::string currentIpv6_ GUARDED_BY(stateMutex_);
    bool vpnConnected_ GUARDED_BY(stateMutex_) = false;
    std::string probeAddress_ GUARDED_BY(stateMutex_);
    std::string uniqueHardwareIdentifier_ GUARDED_BY(stateMutex_);
    std::int32_t probePort_ GUARDED_BY(stateMutex_) = 0;
    std::int32_t reachabilityTimeout_ GUARDED_BY(stateMutex_) = 5;
    NetworkEventTypeEnum::NetworkEventType status_ GUARDED_BY(stateMutex_) =
        NetworkEventTypeEnum::NETWORK_EVENT_INTERFACE_UNKNOWN;
    // The last outcome, for the getters: never held while probing.
    draxel::Mutex outcomeMutex_;
    NetworkEventTypeEnum::NetworkEventType publishedStatus_ GUARDED_BY(outcomeMutex_) =
        NetworkEventTypeEnum::NETWORK_EVENT_INTERFACE_UNKNOWN;
    std::string publishedIpv4_ GUARDED_BY(outcomeMutex_);
    std::string publishedIpv6_ GUARDED_BY(outcomeMutex_);
    bool pollIpv6_ GUARDED_BY(stateMutex_) = false;
    bool pollIpv4_ GUARDED_BY(stateMutex_) = true;
    // 0..1 threads, 60 s idle time-out.
    std::shared_ptr<draxel::ThreadPool> pollPool_;
    std::unique_ptr<PollIpAddressTimer> pollTimer_ GUARDED_BY(pollMutex_);
};

}  // namespace LocalDraxelSystemMonitor
