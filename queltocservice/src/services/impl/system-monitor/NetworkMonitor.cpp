/*
 * Decides whether a configured server can be reached over the device's present network, and looks
 * up local addresses, gateways and the hardware address. setNetworkStatus() is the centre: it
 * finds the local addresses for the probe address, tries a TCP connection if they have changed,
 * stores and publishes the new state and tells the observers. If the server cannot be reached
 * after a change or online event, a timer queues further evaluations on a one-thread pool until
 * one succeeds. An evaluation holds stateMutex_ and may last for whole connection timeouts, so the
 * status and address getters read a published copy under outcomeMutex_. Nothing is evaluated
 * before a probe address and port are set.
 */
#include "NetworkMonitor.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "draxel/Task.h"
#include "draxel/TaskSafety.h"
#include "draxel/Timer.h"
#include "draxellogger/DraxelLogger.h"

namespace LocalDraxelSystemMonitor {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("network-monitor");

// Both ports go into the remote end of a UDP connect, whatever their names say. Such a connect
// sends no packet, so nothing has to listen there.
constexpr int kLocalIpv4Port = 5060;
constexpr int kLocalIpv6Port = 12345;
// Room for 25 interface records of 40 bytes on a 64-bit device; the kernel leaves out records that
// do not fit.
constexpr std::size_t kInterfaceBufferSize = 1024;
const char* const kVpnInterfaces[] = {"tun0", "qorvtun0", "ipsec0"};
// This list and the next are tested for membership, so their order expresses no preference. The
// first match met in the directory or in the route table wins.
const char* const kMacInterfaces[] = {"eth0", "wlan0", "tlan0"};
const char* const kGatewayInterfaces[] = {"wlan0", "eth0", "tiwlan0"};
const char* const kNoGateway = "0.0.0.0";
const char* const kNoMac = "00:00:00:00:00:00";
// The low 48 bits, which is the size of the random generator's state.
constexpr std::uint64_t kRandomMask = (std::uint64_t{1} << 48) - 1;

// Compares whole names: "tun0" matches, "tun1" does not. The array size is deduced, so a list can
// grow without a count to maintain.
template <std::size_t N>
bool isOneOf(const char* const (&names)[N], const std::string& name) {
    for (const char* candidate : names) {
        if (name == candidate) return true;
    }
    return false;
}

// Closes the socket on every way out.
class Socket {
public:
    // Takes ownership of the descriptor. A failed socket() call gives -1, which valid() reports
    // and the destructor leaves alone.
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same number twice, and by then another thread might have been given
    // that number for a descriptor of its own.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

std::string formatIpv4(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return std::string();
    return text;
}

}  // namespace

// Runs a poll on the poll pool; does nothing once the monitor is gone.
class PoolingTask : public draxel::Task {
public:
    // Takes the monitor weakly. The monitor owns the timer and the timer owns this task, so a
    // strong pointer would close a circle and keep the monitor alive for good.
    explicit PoolingTask(std::weak_ptr<NetworkMonitor> monitor)
        : poll_(draxel::safeTask(std::move(monitor), [](NetworkMonitor& m) { m.pollFromTimer(); })) {}
    void execute() override { poll_(); }
    std::string name() const override { return "NetworkMonitor::pollFromTimer"; }

private:
    std::function<void()> poll_;
};

// Each expiry queues the poll task on the poll pool.
class PollIpAddressTimer : public draxel::Timer {
public:
    PollIpAddressTimer(std::shared_ptr<PoolingTask> task, std::shared_ptr<draxel::ThreadPool> pool,
                       std::shared_ptr<draxel::TimeSource> time)
        : draxel::Timer(std::move(time)), task_(std::move(task)), pool_(std::move(pool)) {}
    // The timer is disarmed here, while task_ and pool_ still exist; by the time the base class is
    // destroyed both are gone, and an expiry would use them.
    ~PollIpAddressTimer() override { killTimer(); }
    PollIpAddressTimer(const PollIpAddressTimer&) = delete;
    PollIpAddressTimer& operator=(const PollIpAddressTimer&) = delete;

protected:
    // The evaluation is queued, not run here: it can block for seconds, and on success it ends in
    // stopPolling(), which would destroy this timer inside its own expiry.
    void onTimer() override { pool_->enqueue(task_, false, false); }

private:
    const std::shared_ptr<PoolingTask> task_;
    const std::shared_ptr<draxel::ThreadPool> pool_;
};

std::string NetworkEventTypeEnum::toString(NetworkEventType type) {
    switch (type) {
        case NETWORK_EVENT_INTERFACE_UNKNOWN:
            return "NETWORK_EVENT_INTERFACE_UNKNOWN";
        case NETWORK_INTERFACE_CHANGED:
            return "NETWORK_INTERFACE_CHANGED";
        case NETWORK_EVENT_INTERFACE_OFFLINE:
            return "NETWORK_EVENT_INTERFACE_OFFLINE";
        case NETWORK_EVENT_INTERFACE_ONLINE:
            return "NETWORK_EVENT_INTERFACE_ONLINE";
    }
    // Reached for a value outside the enumeration. With no default case above, a compiler can warn
    // when a new enumerator has no text.
    return std::string();
}

std::string SystemMonitorNetworkTypeEnum::toString(NetworkType type) {
    switch (type) {
        case Unknown:
            return "Unknown";
        case Wifi:
            return "Wifi";
        case Wired:
            return "Wired";
        case MobileData:
            return "MobileData";
    }
    return std::string();
}

std::shared_ptr<NetworkMonitor> NetworkMonitor::create() { return create(nullptr); }

std::shared_ptr<NetworkMonitor> NetworkMonitor::create(std::shared_ptr<draxel::TimeSource> time) {
    std::shared_ptr<NetworkMonitor> monitor(new NetworkMonitor(std::move(time)));
    // The weak self reference can be set only when a shared_ptr owns the object. onPollPool() and
    // startPolling() hand it to their tasks, so it must be in place before either is called.
    monitor->self_ = monitor;
    return monitor;
}

NetworkMonitor::NetworkMonitor(std::shared_ptr<draxel::TimeSource> time)
    : time_(std::move(time)), pollPool_(std::make_shared<draxel::ThreadPool>(0, 1, "NetMonPoll", 60)) {
    {
        // The monitor's own 48-bit generator (the C library's recurrence,
        // with a state of its own so that no other thread races on it),
        // seeded with the time in seconds as srand48() seeds.
        const auto seconds = static_cast<std::uint64_t>(draxel::wallSeconds(time_.get()));
        draxel::ScopedLock lock(pollMutex_);
        // The low 32 bits of the seconds become the upper part of the state and 0x330E the lower
        // 16 bits: 1 second gives 0x1330E.
        randomState_ = ((seconds & 0xFFFFFFFFu) << 16 | 0x330Eu) & kRandomMask;
    }
    setNetworkType(SystemMonitorNetworkTypeEnum::Unknown);
}

// The timer goes before the members are destroyed, so no further poll is queued for a monitor that
// is being taken down.
NetworkMonitor::~NetworkMonitor() { stopPolling(); }

// Runs the evaluation on the calling thread, which may wait for name lookups and connection
// timeouts; requestProbeAddress() does the same on the pool. An empty address leaves the earlier
// server in place, and an unchanged pair does nothing.
void NetworkMonitor::setProbeAddress(const std::string& address, const int& port) {
    draxel::ScopedLock lock(stateMutex_);
    if (address.empty()) {
        DLOG_WARNING(kLog, "Empty destination address was passed as probing address");
        return;
    }
    if (address == probeAddress_ && port == probePort_) {
        DLOG_WARNING(kLog,
                     "Previous destination address/port matches the new address/port: " << address << ", " << port);
        return;
    }
    DLOG_INFO(kLog, "Updating destination address from [" << probeAddress_ << "] to [" << address
                                                          << "] and probing port from [" << probePort_ << "] to ["
                                                          << port << "]");
    probeAddress_ = address;
    probePort_ = port;
    // This locks stateMutex_ a second time on the same thread, so that mutex has to be recursive;
    // reset() relies on the same property. With port 0 the call returns without evaluating.
    setNetworkStatus(NetworkEventTypeEnum::NETWORK_EVENT_INTERFACE_UNKNOWN);
}

void NetworkMonitor::requestProbeAddress(const std::string& address, int port) {
    // Address and port are captured by value because the caller's arguments may be gone when the
    // pool gets to the task.
    onPollPool("NetworkMonitor::setProbeAddress",
               [address, port](NetworkMonitor& monitor) { monitor.setProbeAddress(address, port); });
}

void NetworkMonitor::requestNetworkStatus(NetworkEventTypeEnum::NetworkEventType event) {
    onPollPool("NetworkMonitor::setNetworkStatus",
               [event](NetworkMonitor& monitor) { monitor.setNetworkStatus(event); });
}

void NetworkMonitor::onPollPool(const std::string& name, std::function<void(NetworkMonitor&)> step) {
    // The pool's one thread runs the evaluations in the order asked, beside
    // the polls; the caller goes on at once.
    pollPool_->enqueue(
        [run = draxel::safeTask(self_, std::move(step))]() mutable {
            // Observers run inside the evaluation, so an exception from one of them could
            // otherwise escape from the task into the pool.
            try {
                run();
            } catch (const std::exception& e) {
                DLOG_ERROR(kLog, "Network status evaluation failed: " << e.what());
            }
        },
        name, false, false);
}

// The caller holds stateMutex_, which guards the values read here. The order is stateMutex_ first,
// then outcomeMutex_; the getters take outcomeMutex_ alone and so do not wait for a running
// evaluation.
void NetworkMonitor::publishOutcome() {
    draxel::ScopedLock lock(outcomeMutex_);
    publishedStatus_ = status_;
    publishedIpv4_ = currentIpv4_;
    publishedIpv6_ = currentIpv6_;
}

std::string NetworkMonitor::getProbeAddress() {
    // Unlike the getters below, this waits for stateMutex_ and therefore for an evaluation in
    // progress, including its connection attempts.
    draxel::ScopedLock lock(stateMutex_);
    return probeAddress_;
}

std::string NetworkMonitor::getCurrentLocalAddress() {
    // The getters lock separately, so a status and an address read one after the other may come
    // from different evaluations.
    draxel::ScopedLock lock(outcomeMutex_);
    return publishedIpv4_;
}

std::string NetworkMonitor::getCurrentLocalIPv6Address() {
    draxel::ScopedLock lock(outcomeMutex_);
    return publishedIpv6_;
}

void NetworkMonitor::pollForIPv4(bool poll) {
    draxel::ScopedLock lock(stateMutex_);
    // Takes effect at the next evaluation. A family that is switched off counts there as having no
    // local address.
    pollIpv4_ = poll;
}

void NetworkMonitor::pollForIPv6(bool poll) {
    draxel::ScopedLock lock(stateMutex_);
    pollIpv6_ = poll;
}

void NetworkMonitor::setReachabilityTimeoutDuration(int seconds) {
    // A timeout under one second is refused and the earlier value stays. The limit applies to one
    // address family: with 5 seconds and both families in use, the connection attempts can take 10
    // seconds, with name lookups on top.
    if (seconds < 1) {
        DLOG_DEBUG(kLog, "Invalid new reachability value [" << seconds << "], ignoring.");
        return;
    }
    DLOG_DEBUG(kLog, "Setting the reachability timeout to [" << seconds << "s]");
    draxel::ScopedLock lock(stateMutex_);
    reachabilityTimeout_ = seconds;
}

int NetworkMonitor::getReachabilityTimeoutDuration() {
    draxel::ScopedLock lock(stateMutex_);
    return reachabilityTimeout_;
}

void NetworkMonitor::setUniqueHardwareIdentifier(const std::string& identifier) {
    draxel::ScopedLock lock(stateMutex_);
    uniqueHardwareIdentifier_ = identifier;
}

std::string NetworkMonitor::getUniqueHardwareIdentifier() {
    std::string identifier;
    {
        draxel::ScopedLock lock(stateMutex_);
        identifier = uniqueHardwareIdentifier_;
    }
    // An identifier set by the client wins. Otherwise the hardware address is read afresh, after
    // the lock has been released, since that means file access.
    if (!identifier.empty()) {
        DLOG_DEBUG(kLog, "UniqueHardwareIdentifier has been set by client - returning the value: " << identifier);
        return identifier;
    }
    DLOG_DEBUG(kLog,
               "UniqueHardwareIdentifier has not been set by client - going to call default getLocalMacAddress().");
    return getLocalMacAddress();
}

NetworkEventTypeEnum::NetworkEventType NetworkMonitor::getNetworkStatus() {
    draxel::ScopedLock lock(outcomeMutex_);
    return publishedStatus_;
}

// The event is a hint, not the new state: an offline report is taken at its word, while the other
// three lead to a fresh look at the network.
void NetworkMonitor::setNetworkStatus(NetworkEventTypeEnum::NetworkEventType event) {
    using E = NetworkEventTypeEnum;
    // Held to the end, through name lookups, connection attempts and the observers' calls. An
    // observer may call back into the monitor on this thread, but must not wait for another thread
    // that needs this mutex.
    draxel::ScopedLock lock(stateMutex_);
    // Without a server and port even an offline report is dropped, and state and observers stay as
    // they were.
    if (probeAddress_.empty() || probePort_ == 0) {
        DLOG_WARNING(kLog, "Network event set requested, but no probing address, so ignoring");
        return;
    }
    std::string ipv4;
    std::string ipv6;
    E::NetworkEventType next = E::NETWORK_EVENT_INTERFACE_UNKNOWN;
    switch (event) {
        case E::NETWORK_EVENT_INTERFACE_OFFLINE:
            next = E::NETWORK_EVENT_INTERFACE_OFFLINE;
            break;
        case E::NETWORK_EVENT_INTERFACE_UNKNOWN:
        case E::NETWORK_INTERFACE_CHANGED:
        case E::NETWORK_EVENT_INTERFACE_ONLINE:
            // With the VPN flag set, the addresses are found by interface name; otherwise the
            // system's routing towards the server picks them. A family that is not polled keeps
            // its empty string.
            if (vpnConnected_) {
                if (pollIpv4_) ipv4 = getCurrentVpnAddressToUse(probeAddress_);
                if (pollIpv6_) ipv6 = getCurrentVpnIPv6AddressToUse(probeAddress_);
            } else {
                if (pollIpv4_) ipv4 = getLocalAddressToUse(probeAddress_);
                if (pollIpv6_) ipv6 = getLocalIPv6AddressToUse(probeAddress_);
            }
            next = determineNetworkState(ipv4, ipv6);
            break;
        default:
            next = E::NETWORK_EVENT_INTERFACE_UNKNOWN;
            break;
    }
    // An unchanged state publishes nothing, fires nothing and leaves the timer as it is. A poll
    // that finds the server still unreachable ends here, and the next expiry tries again.
    if (next == status_) return;

    const E::NetworkEventType previous = status_;
    switch (next) {
        // An evaluation ends in online, offline or changed, so this case is reached through the
        // default above. Observers are not told.
        case E::NETWORK_EVENT_INTERFACE_UNKNOWN:
            DLOG_ERROR(kLog, "Setting network state from [" << E::toString(previous) << "] to [" << E::toString(next)
                                                            << "]. Not triggering an event");
            status_ = next;
            currentIpv4_.clear();
            currentIpv6_.clear();
            publishOutcome();
            break;
        case E::NETWORK_INTERFACE_CHANGED:
            DLOG_DEBUG(kLog, "Network state [" << E::toString(previous) << "] but local IP has changed. Triggering a ["
                                               << E::toString(next) << "] event");
            // A change of address is an event for observers, not a state: the stored status
            // remains online, and a later change can be noticed in the same way.
            status_ = E::NETWORK_EVENT_INTERFACE_ONLINE;
            currentIpv4_ = ipv4;
            currentIpv6_ = ipv6;
            // Published before the observers are called, so that one asking for the status or an
            // address in its callback gets the new values.
            publishOutcome();
            fireNetworkEvent(next);
            break;
        case E::NETWORK_EVENT_INTERFACE_OFFLINE:
            DLOG_DEBUG(kLog,
                       "Setting network state from [" << E::toString(previous) << "] to [" << E::toString(next) << "]");
            status_ = next;
            // With the addresses cleared, the next evaluation that finds a local address sees a
            // difference in determineNetworkState() and tries the server again.
            currentIpv4_.clear();
            currentIpv6_.clear();
            publishOutcome();
            fireNetworkEvent(next);
            // Polling starts when the platform reported a usable network but the server did not
            // answer. After a plain offline report, or an evaluation asked for with the unknown
            // event, it is not started here.
            if (event == E::NETWORK_INTERFACE_CHANGED || event == E::NETWORK_EVENT_INTERFACE_ONLINE) startPolling();
            break;
        case E::NETWORK_EVENT_INTERFACE_ONLINE:
            DLOG_DEBUG(kLog,
                       "Setting network state from [" << E::toString(previous) << "] to [" << E::toString(next) << "]");
            status_ = next;
            currentIpv4_ = ipv4;
            currentIpv6_ = ipv6;
            publishOutcome();
            fireNetworkEvent(next);
            // This may run inside a poll task. The pool executes that task, not the timer, so the
            // timer can be destroyed here.
            stopPolling();
            break;
    }
}

NetworkEventTypeEnum::NetworkEventType NetworkMonitor::determineNetworkState(const std::string& ipv4,
                                                                             const std::string& ipv6) {
    using E = NetworkEventTypeEnum;
    DLOG_DEBUG(kLog, "network type = " << SystemMonitorNetworkTypeEnum::toString(getNetworkType()));
    E::NetworkEventType result;
    // The same addresses with a known status give that status again without a connection attempt.
    // Offline with no local address therefore costs no connection; offline with a new address
    // fails this test and goes on to probe.
    if (ipv4 == currentIpv4_ && ipv6 == currentIpv6_ && status_ != E::NETWORK_EVENT_INTERFACE_UNKNOWN) {
        result = status_;
    } else {
        bool reachable = false;
        if (!ipv4.empty()) {
            reachable = isIpAddressReachable(AF_INET, probeAddress_, probePort_, reachabilityTimeout_);
        }
        if (!ipv6.empty()) {
            // The call stands left of the ||, so IPv6 is tried even when IPv4 has already
            // answered. One reachable family is enough.
            reachable = isIpAddressReachable(AF_INET6, probeAddress_, probePort_, reachabilityTimeout_) || reachable;
        }
        if (reachable) {
            // Reaching the server from new addresses while already online is reported as a change;
            // from offline or unknown it is reported as online.
            result = status_ == E::NETWORK_EVENT_INTERFACE_ONLINE ? E::NETWORK_INTERFACE_CHANGED
                                                                  : E::NETWORK_EVENT_INTERFACE_ONLINE;
        } else {
            DLOG_DEBUG(kLog, "Network appears offline");
            result = E::NETWORK_EVENT_INTERFACE_OFFLINE;
        }
    }
    DLOG_DEBUG(kLog, "Exiting. Returning: [" << E::toString(result) << "]");
    return result;
}

// Observers are called on the evaluating thread, while setNetworkStatus() still holds stateMutex_.
void NetworkMonitor::fireNetworkEvent(NetworkEventTypeEnum::NetworkEventType event) {
    DLOG_DEBUG(kLog, "Firing network event: " << NetworkEventTypeEnum::toString(event));
    // Over a snapshot: an observer may remove or destroy itself meanwhile.
    for (const auto& observer : networkObservers_.snapshot()) {
        observer->onNetworkEvent(event);
    }
}

void NetworkMonitor::setVpnConnected(bool connected) {
    DLOG_DEBUG(kLog, "setVpnConnected: " << (connected ? 1 : 0));
    draxel::ScopedLock lock(stateMutex_);
    // Stores the flag without evaluating; the next evaluation chooses its address lookup by it.
    vpnConnected_ = connected;
}

bool NetworkMonitor::getVpnConnected() {
    draxel::ScopedLock lock(stateMutex_);
    DLOG_DEBUG(kLog, "getVpnConnected: " << (vpnConnected_ ? 1 : 0));
    return vpnConnected_;
}

// With stopPoller set, the server is forgotten too, and evaluations are ignored until a new one is
// given. Without it, the server is kept and tried again at once.
void NetworkMonitor::reset(bool stopPoller) {
    DLOG_INFO(kLog, "-->");
    DLOG_INFO(kLog, "Resetting. Stopping Poller: [" << (stopPoller ? "True" : "False") << "]");
    {
        draxel::ScopedLock lock(stateMutex_);
        currentIpv4_.clear();
        currentIpv6_.clear();
        status_ = NetworkEventTypeEnum::NETWORK_EVENT_INTERFACE_UNKNOWN;
        vpnConnected_ = false;
        // Readers see the unknown status and empty addresses from here on; this clearing itself
        // fires no event.
        publishOutcome();
        if (stopPoller) {
            // Comes before the address is cleared, because stopPolling() names the server in its
            // log line.
            stopPolling();
            probeAddress_.clear();
            probePort_ = 0;
        } else {
            // The status was set to unknown above, which keeps determineNetworkState() from
            // reusing an old result.
            setNetworkStatus(NetworkEventTypeEnum::NETWORK_EVENT_INTERFACE_UNKNOWN);
        }
    }
    DLOG_INFO(kLog, "<--");
}

void NetworkMonitor::setNetworkType(SystemMonitorNetworkTypeEnum::NetworkType type) {
    DLOG_DEBUG(kLog, "set network type = " << SystemMonitorNetworkTypeEnum::toString(type));
    // The type has a mutex of its own, so setting or reading it does not wait for a running
    // evaluation. determineNetworkState() logs the type but does not decide by it.
    draxel::ScopedLock lock(networkTypeMutex_);
    networkType_ = type;
}

SystemMonitorNetworkTypeEnum::NetworkType NetworkMonitor::getNetworkType() {
    SystemMonitorNetworkTypeEnum::NetworkType type;
    {
        draxel::ScopedLock lock(networkTypeMutex_);
        type = networkType_;
    }
    DLOG_DEBUG(kLog, "network type = " << SystemMonitorNetworkTypeEnum::toString(type));
    return type;
}

void NetworkMonitor::addNetworkObserver(std::weak_ptr<NetworkEventObserver> observer) {
    networkObservers_.add(observer.lock());
}

void NetworkMonitor::removeNetworkObserver(std::weak_ptr<NetworkEventObserver> observer) {
    // Repeats until remove() reports nothing more to take out, so one call is enough for an
    // observer that was added twice.
    while (networkObservers_.remove(observer)) {
    }
}

void NetworkMonitor::startPolling() {
    std::string address;
    int port = 0;
    {
        draxel::ScopedLock lock(stateMutex_);
        address = probeAddress_;
        port = probePort_;
    }
    if (address.empty() || port == 0) {
        DLOG_WARNING(kLog, "Attempting to start polling, but there's no probing address / port set");
        return;
    }
    // Where both mutexes are held, stateMutex_ comes first, as when setNetworkStatus() calls this.
    // Taking stateMutex_ while holding pollMutex_ would risk a deadlock, which is why the address
    // was read beforehand.
    draxel::ScopedLock lock(pollMutex_);
    if (polling_) {
        DLOG_DEBUG(kLog, "Probing already occurring - ignoring request to start again");
        return;
    }
    auto task = std::make_shared<PoolingTask>(self_);
    auto timer = std::make_unique<PollIpAddressTimer>(std::move(task), pollPool_, time_);
    // The period is drawn once and serves for the whole polling run. generateRandomTimerDuration()
    // locks pollMutex_ again, so this mutex must be recursive too. If arming fails, polling_ stays
    // false and a later call may try again.
    if (timer->setPeriodicTimer(generateRandomTimerDuration()) != 0) {
        DLOG_ERROR(kLog, "Unable to arm the polling timer");
        return;
    }
    pollTimer_ = std::move(timer);
    polling_ = true;
    DLOG_DEBUG(kLog, "Polled probing of [" << address << ":" << port << "] has started");
}

void NetworkMonitor::stopPolling() {
    std::string address;
    int port = 0;
    {
        draxel::ScopedLock lock(stateMutex_);
        address = probeAddress_;
        port = probePort_;
    }
    draxel::ScopedLock lock(pollMutex_);
    // Stopping when nothing is polling does nothing, so the destructor, reset() and the online
    // case need not ask first.
    if (!polling_) return;
    pollTimer_.reset();  // disarms first
    DLOG_DEBUG(kLog, "Polled probing of [" << address << ":" << port << "] has stopped");
    polling_ = false;
}

bool NetworkMonitor::isPolling() {
    draxel::ScopedLock lock(pollMutex_);
    return polling_;
}

// The unknown event asks for an evaluation without claiming anything about the network, and a
// failed one does not try to start a second timer.
void NetworkMonitor::pollFromTimer() { setNetworkStatus(NetworkEventTypeEnum::NETWORK_EVENT_INTERFACE_UNKNOWN); }

unsigned NetworkMonitor::generateRandomTimerDuration() {
    long value = 0;
    {
        draxel::ScopedLock lock(pollMutex_);
        // Values outside 5001 to 29999 are drawn again, not folded into the range, which keeps the
        // accepted ones evenly spread. With 24,999 usable values out of 2,147,483,648, this takes
        // about 86,000 rounds on average.
        do {
            // The product may overflow 64 bits without harm: unsigned arithmetic wraps, and the
            // mask keeps the low 48 bits, which the wrap leaves correct.
            randomState_ = (randomState_ * 0x5DEECE66Du + 0xBu) & kRandomMask;
            // Dropping 17 of the 48 bits leaves the upper 31.
            value = static_cast<long>(randomState_ >> 17);  // the non-negative 31-bit output
        } while (value < 5001 || value > 29999);
    }
    DLOG_DEBUG(kLog, "Timer duration set to [" << value << "]ms");
    return static_cast<unsigned>(value);
}

// ---- Operating-system queries

std::uint32_t NetworkMonitor::toIp4Address(const char* text) {
    // Accepts a dotted IPv4 address, an IPv6 address or a host name, and gives the IPv4 address in
    // network byte order. INADDR_NONE stands for failure, null included.
    if (text == nullptr) return INADDR_NONE;
    const in_addr_t dotted = ::inet_addr(text);
    if (dotted != INADDR_NONE) return dotted;
    std::string name = text;
    in6_addr ipv6{};
    // An IPv6 address cannot be converted directly, so its host name is looked up first and that
    // name is then resolved for IPv4.
    if (::inet_pton(AF_INET6, text, &ipv6) == 1) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = ipv6;
        char host[NI_MAXHOST] = {};
        // NI_NAMEREQD makes a missing name an error. Without it the numeric IPv6 text would come
        // back, and that is of no use in the IPv4 lookup below.
        const int code = ::getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof address, host, sizeof host,
                                       nullptr, 0, NI_NAMEREQD);
        if (code != 0) {
            DLOG_ERROR(kLog, "Unable to get name for IP address: [" << text << "]. Error: [" << code << "]");
            return INADDR_NONE;
        }
        name = host;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // May block on a name lookup. The hint restricts the answers to IPv4, so the first entry can
    // be read as a sockaddr_in further down.
    const int code = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (code != 0 || found == nullptr) {
        DLOG_ERROR(kLog, "Unable to get host by name. Error: [" << code << "]");
        if (found != nullptr) ::freeaddrinfo(found);
        return INADDR_NONE;
    }
    std::uint32_t result = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return result;
}

std::string NetworkMonitor::toIp6Address(const std::string& text) {
    in6_addr ipv6{};
    // An IPv6 address is returned exactly as it was given. An IPv4 address takes the detour over
    // its host name, and a plain name goes straight to the lookup; an empty string means failure.
    if (::inet_pton(AF_INET6, text.c_str(), &ipv6) == 1) return text;
    std::string name = text;
    in_addr ipv4{};
    if (::inet_pton(AF_INET, text.c_str(), &ipv4) == 1) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr = ipv4;
        char host[NI_MAXHOST] = {};
        const int code = ::getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof address, host, sizeof host,
                                       nullptr, 0, NI_NAMEREQD);
        if (code != 0) {
            DLOG_ERROR(kLog, "Unable to get name for IP address: [" << text << "]. Error: [" << code << "]");
            return std::string();
        }
        name = host;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    addrinfo* found = nullptr;
    const int code = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (code != 0) {
        DLOG_ERROR(kLog, "Unable to get host by name. Error: [" << code << "]");
        return std::string();
    }
    std::string result;
    if (found != nullptr && found->ai_addr != nullptr) {
        char out[INET6_ADDRSTRLEN] = {};
        // Only the first address found is used. If it cannot be written as text, the result stays
        // empty and the list is still freed below.
        if (::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr, out, sizeof out) ==
            nullptr) {
            DLOG_ERROR(kLog, "Unable to convert binary network address to string. Error: [" << errno << "]");
        } else {
            result = out;
        }
    }
    if (found != nullptr) ::freeaddrinfo(found);
    return result;
}

std::string NetworkMonitor::getLocalAddressToUse(const std::string& destination) {
    return getLocalAddressToUseAndroid(destination);
}

std::string NetworkMonitor::getLocalAddressToUseAndroid(const std::string& destination) {
    // The address is found by asking the system: connecting a UDP socket sends nothing, but makes
    // the kernel choose a route and a local address, which getsockname() then reads.
    const Socket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.valid()) {
        DLOG_ERROR(kLog, "Unable to open socket. Error: [" << errno << "]");
        return std::string();
    }
    // A destination given as a name is resolved here, which can block and needs a working name
    // service.
    const std::uint32_t address = toIp4Address(destination.c_str());
    if (address == INADDR_NONE) {
        DLOG_ERROR(kLog, "Unable to resolve address: [" << destination << "]");
        return std::string();
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(kLocalIpv4Port);
    remote.sin_addr.s_addr = address;
    if (::connect(sock.fd(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        DLOG_ERROR(kLog, "Unable to connect to remote host: [" << destination << "], Error: [" << errno << "]");
        return std::string();
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(sock.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        DLOG_ERROR(kLog, "Unable to get socket name. Error: [" << errno << "]");
        return std::string();
    }
    // An answer of another size or family is not an IPv4 address and counts as no address.
    if (length != sizeof local || local.sin_family != AF_INET) return std::string();
    std::string result = formatIpv4(local.sin_addr);
    DLOG_TRACE(kLog, "Local IP to connect to: [" << destination << "] is [" << result << "]");
    return result;
}

std::string NetworkMonitor::getLocalIPv6AddressToUse(const std::string& destination) {
    return getLocalIPv6AddressToUseAndroid(destination);
}

std::string NetworkMonitor::getLocalIPv6AddressToUseAndroid(const std::string& destination) {
    // The same method as for IPv4, but the destination is resolved before the socket is opened. A
    // destination with no IPv6 address ends here with an empty string.
    const std::string remoteText = toIp6Address(destination);
    if (remoteText.empty()) {
        DLOG_ERROR(kLog, "Unable to convert address: [" << destination << "] to network binary format");
        return std::string();
    }
    const Socket sock(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!sock.valid()) {
        DLOG_ERROR(kLog, "Unable to create socket. Error: [" << errno << "]");
        return std::string();
    }
    sockaddr_in6 remote{};
    remote.sin6_family = AF_INET6;
    remote.sin6_port = htons(kLocalIpv6Port);
    if (::inet_pton(AF_INET6, remoteText.c_str(), &remote.sin6_addr) != 1) {
        DLOG_ERROR(kLog, "Unable to convert remote IP: [" << remoteText << "] to network binary format. Error: ["
                                                          << errno << "]");
        return std::string();
    }
    if (::connect(sock.fd(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        DLOG_ERROR(kLog, "Unable to connect to remote host: [" << destination << "]. Error: [" << errno << "]");
        return std::string();
    }
    sockaddr_in6 local{};
    socklen_t length = sizeof local;
    if (::getsockname(sock.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        DLOG_ERROR(kLog, "Unable to getsockname. Error: [" << errno << "]");
        return std::string();
    }
    if (length != sizeof local || local.sin6_family != AF_INET6) return std::string();
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET6, &local.sin6_addr, text, sizeof text) == nullptr) return std::string();
    return text;
}

std::string NetworkMonitor::getCurrentVpnAddressToUse(const std::string& destination) {
    return getCurrentVpnAddressToUseAndroid(destination);
}

// The destination plays no part: the address is found by going through the system's interfaces and
// comparing their names with the VPN list.
std::string NetworkMonitor::getCurrentVpnAddressToUseAndroid(const std::string& /*destination*/) {
    const Socket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.valid()) {
        DLOG_ERROR(kLog, "Unable to open the socket. Error: [" << errno << "]");
        return std::string();
    }
    std::vector<char> buffer(kInterfaceBufferSize);
    ifconf config{};
    config.ifc_len = static_cast<int>(buffer.size());
    config.ifc_buf = buffer.data();
    // The kernel overwrites ifc_len with the bytes it filled in. On a 64-bit device 120 bytes are
    // three records of 40.
    if (::ioctl(sock.fd(), SIOCGIFCONF, &config) != 0) {
        DLOG_DEBUG(kLog, "Unable to query the Input / Output Control");
    } else {
        const std::size_t count = static_cast<std::size_t>(config.ifc_len) / sizeof(ifreq);
        DLOG_DEBUG(kLog, "Size of interface buffer: " << config.ifc_len);
        DLOG_DEBUG(kLog, "Number of interfaces: " << count);
        // Runs from the last record to the first, so the last VPN interface listed wins. A count
        // of 3 visits 2, 1 and 0; a count of 0 skips the loop without wrapping the unsigned index.
        for (std::size_t i = count; i-- > 0;) {
            ifreq record{};
            std::memcpy(&record, buffer.data() + i * sizeof(ifreq), sizeof record);
            // A VPN interface without a readable IPv4 address is answered with this word. It is
            // not empty, so determineNetworkState() goes on to try the connection.
            std::string address = "unavailable";
            if (record.ifr_addr.sa_family == AF_INET) {
                sockaddr_in ipv4{};
                std::memcpy(&ipv4, &record.ifr_addr, sizeof ipv4);
                const std::string text = formatIpv4(ipv4.sin_addr);
                if (!text.empty()) address = text;
            }
            // A name that fills the whole field has no terminating zero, so its length is bounded
            // by the field.
            const std::string name(record.ifr_name, strnlen(record.ifr_name, sizeof record.ifr_name));
            if (isOneOf(kVpnInterfaces, name)) {
                DLOG_INFO(kLog, "Current VPN IP Address: " << address);
                return address;
            }
        }
    }
    DLOG_DEBUG(kLog, "VPN IP Address: ");
    return std::string();
}

std::string NetworkMonitor::getCurrentVpnIPv6AddressToUse(const std::string& destination) {
    return getCurrentVpnIPv6AddressToUseAndroid(destination);
}

std::string NetworkMonitor::getCurrentVpnIPv6AddressToUseAndroid(const std::string& /*destination*/) {
    // The interface-configuration list carries IPv4 addresses only: the IPv6
    // addresses come from the interface address list, walked likewise from
    // the last to the first.
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        DLOG_DEBUG(kLog, "Unable to query the Input / Output Control");
        DLOG_DEBUG(kLog, "VPN IP Address: ");
        return std::string();
    }
    // These pointers lead into the system's list and are valid until it is freed; the chosen
    // address is copied into result before that.
    std::vector<const ifaddrs*> ipv6;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so that is checked before the
        // family is read.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET6 && entry->ifa_name != nullptr) {
            ipv6.push_back(entry);
        }
    }
    DLOG_DEBUG(kLog, "Number of interfaces: " << ipv6.size());
    std::string result;
    for (std::size_t i = ipv6.size(); i-- > 0;) {
        if (!isOneOf(kVpnInterfaces, ipv6[i]->ifa_name)) continue;
        char text[INET6_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in6*>(ipv6[i]->ifa_addr);
        result = ::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) != nullptr ? text : "unavailable";
        break;
    }
    ::freeifaddrs(list);
    if (!result.empty()) {
        DLOG_INFO(kLog, "Current VPN IP Address: " << result);
        return result;
    }
    DLOG_DEBUG(kLog, "VPN IP Address: ");
    return std::string();
}

bool NetworkMonitor::isIpAddressReachable(int family, const std::string& destination, const int& port,
                                          int timeoutSeconds) {
    return isIpAddressReachableAndroid(family, destination, port, timeoutSeconds);
}

bool NetworkMonitor::isIpAddressReachableAndroid(int family, const std::string& destination, const int& port,
                                                 int timeoutSeconds) {
    // The socket is non-blocking so that the wait for the connection can be limited by poll(); a
    // blocking connect would last as long as the system's own timeout.
    const Socket sock(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock.valid()) {
        DLOG_ERROR(kLog, "Unable to create local socket. Error: [" << errno << "]");
        return false;
    }
    sockaddr_storage remote{};
    socklen_t remoteLength = 0;
    if (family == AF_INET) {
        const std::uint32_t address = toIp4Address(destination.c_str());
        if (address == INADDR_NONE) {
            DLOG_ERROR(kLog, "Unable to resolve: [" << destination << "] to an IPv4 address");
            return false;
        }
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&remote);
        ipv4->sin_family = AF_INET;
        // The port is narrowed to 16 bits, so the caller must pass a value from 1 to 65535.
        ipv4->sin_port = htons(static_cast<std::uint16_t>(port));
        ipv4->sin_addr.s_addr = address;
        remoteLength = sizeof(sockaddr_in);
    } else {
        const std::string text = toIp6Address(destination);
        if (text.empty()) {
            DLOG_ERROR(kLog, "Unable to resolve: [" << destination << "] to an IPv6 address");
            return false;
        }
        auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&remote);
        if (::inet_pton(AF_INET6, text.c_str(), &ipv6->sin6_addr) != 1) {
            DLOG_ERROR(kLog, "Unable to convert IPv6 address: [" << text << "] to network binary format");
            return false;
        }
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(static_cast<std::uint16_t>(port));
        remoteLength = sizeof(sockaddr_in6);
    }
    bool reachable = false;
    // A connection may be complete at once. EINPROGRESS means that it is still being set up;
    // another error leaves the server unreachable.
    if (::connect(sock.fd(), reinterpret_cast<sockaddr*>(&remote), remoteLength) == 0) {
        reachable = true;
    } else if (errno == EINPROGRESS) {
        pollfd waiting{};
        waiting.fd = sock.fd();
        waiting.events = POLLOUT;
        int ready;
        // A signal can interrupt the wait, which then begins again with the full time: for a
        // timeout of 5 seconds, another 5000 milliseconds.
        do {
            ready = ::poll(&waiting, 1, timeoutSeconds * 1000);
        } while (ready < 0 && errno == EINTR);
        if (ready > 0) {
            // The socket becomes writable when the connection has failed as well, so SO_ERROR
            // decides: 0 means connected, while a refused connection leaves its error code here. A
            // timeout gives ready 0 and skips this.
            int error = 0;
            socklen_t length = sizeof error;
            reachable = ::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    DLOG_INFO(kLog, "Connect Destination: " << destination << " returned: [" << (reachable ? 1 : 0) << "]");
    return reachable;
}

std::string NetworkMonitor::getLocalMacAddress() { return getLocalMacAddressAndroid(); }

std::string NetworkMonitor::generateUniqueIdentifier() { return getLocalMacAddress(); }

std::string NetworkMonitor::getLocalMacAddressAndroid() {
    const std::string base = "/sys/class/net/";
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr) return std::string();
    std::string name;
    while (const dirent* entry = ::readdir(dir)) {
        // The first listed interface in directory order is taken, and that order is not fixed by
        // the list.
        if (isOneOf(kMacInterfaces, entry->d_name)) {
            name = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    if (name.empty()) return std::string();
    std::ifstream file(base + name + "/address");
    std::string line;
    // The file holds the address as one line of text, and getline() drops the line end. A file
    // that cannot be read gives an empty string.
    if (!file || !std::getline(file, line)) return std::string();
    return line;
}

int NetworkMonitor::getCurrentDefaultGateway(std::string& gateway, std::string& mac) {
    return getCurrentDefaultGatewayAndroid(gateway, mac);
}

int NetworkMonitor::getCurrentDefaultGatewayAndroid(std::string& gateway, std::string& mac) {
    // Both output strings are written together on success and left untouched when the result is
    // -1. mac receives this device's own hardware address, from getLocalMacAddress().
    std::string found = kNoGateway;
    std::ifstream routes("/proc/net/route");
    std::string line;
    if (routes && std::getline(routes, line)) {  // the header
        while (std::getline(routes, line)) {
            std::istringstream fields(line);
            std::string name, destination, hop;
            // A line starts with the interface, the destination and the next hop, the last two in
            // hexadecimal. A destination of eight zeros marks the default route.
            if (!(fields >> name >> destination >> hop)) continue;
            if (!isOneOf(kGatewayInterfaces, name) || destination != "00000000") continue;
            // The kernel prints the address as a number in the device's byte
            // order: stored back as it is, it is the address.
            char* end = nullptr;
            const unsigned long value = hop.size() == 8 ? std::strtoul(hop.c_str(), &end, 16) : 0;
            // end is still null when the field is not eight characters long, and stands on the
            // first bad character when it is not hexadecimal. Either way the search stops without
            // a gateway.
            if (end == nullptr || *end != '\0') {
                DLOG_WARNING(kLog, "unable to convert address");
                break;
            }
            in_addr address{};
            address.s_addr = static_cast<in_addr_t>(value);
            const std::string text = formatIpv4(address);
            if (text.empty()) {
                DLOG_WARNING(kLog, "unable to convert address");
            } else {
                found = text;
            }
            // The first default route of a listed interface ends the search, whether or not its
            // address could be converted.
            break;
        }
    }
    const std::string localMac = getLocalMacAddress();
    if (found != kNoGateway && localMac != kNoMac) {
        gateway = found;
        mac = localMac;
        return 0;
    }
    return -1;
}

int NetworkMonitor::getCurrentIPv6DefaultGateway(std::string& gateway, std::string& mac) {
    return getCurrentIPv6DefaultGatewayAndroid(gateway, mac);
}

int NetworkMonitor::getCurrentIPv6DefaultGatewayAndroid(std::string& gateway, std::string& mac) {
    std::ifstream routes("/proc/net/ipv6_route");
    if (!routes) {
        DLOG_ERROR(kLog, "Unable to open route file.");
        return -1;
    }
    bool haveGateway = false;
    std::string line;
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::vector<std::string> field;
        std::string word;
        while (fields >> word) field.push_back(word);
        // A route line has ten columns; this code uses the destination (0), the next hop (4) and
        // the interface name (9). Shorter lines are skipped, which keeps the indexing within
        // bounds.
        if (field.size() < 10) continue;
        if (!isOneOf(kGatewayInterfaces, field[9]) || field[0] != std::string(32, '0')) continue;
        const std::string& hop = field[4];
        if (hop.size() != 32) {
            DLOG_WARNING(kLog, "Unable to convert gateway address to network binary format");
            break;
        }
        // The table prints 32 digits without separators, while inet_pton() expects groups of four:
        // eight groups joined by seven colons. inet_ntop() then gives the usual shortened form.
        std::string grouped;
        for (std::size_t i = 0; i < 32; i += 4) {
            if (i != 0) grouped += ':';
            grouped += hop.substr(i, 4);
        }
        in6_addr address{};
        if (::inet_pton(AF_INET6, grouped.c_str(), &address) != 1) {
            DLOG_WARNING(kLog, "Unable to convert gateway address to network binary format");
            break;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET6, &address, text, sizeof text) == nullptr) {
            DLOG_ERROR(kLog, "Unable to convert network address to string. Error: [" << errno << "]");
            break;
        }
        // Unlike in the IPv4 method, gateway is written before the hardware address is known, so
        // it may have changed even when the result is -1.
        gateway = text;
        haveGateway = true;
        break;
    }
    if (!haveGateway) {
        DLOG_ERROR(kLog, "Unable to obtain the gateway IP address");
        return -1;
    }
    const std::string localMac = getLocalMacAddress();
    // An all-zero hardware address is not stored, and mac keeps what the caller passed in; the
    // final test then looks at that value.
    if (localMac != kNoMac) mac = localMac;
    return !gateway.empty() && !mac.empty() ? 0 : -1;
}

int NetworkMonitor::discoverCurrentGatewayAndMacAddress(std::string& gateway, std::string& mac) {
    const int result = getCurrentDefaultGateway(gateway, mac);
    if (result != 0) {
        DLOG_ERROR(kLog, "Unable to get the gateway info");
    } else {
        DLOG_DEBUG(kLog, "Gateway IP Address: [" << gateway << "], Gateway Mac Address: [" << mac << "]");
    }
    return result;
}

int NetworkMonitor::discoverCurrentIPv6GatewayAndMacAddress(std::string& gateway, std::string& mac) {
    // The result is passed on unchanged, 0 for success and -1 for failure; this wrapper adds the
    // logging.
    const int result = getCurrentIPv6DefaultGateway(gateway, mac);
    if (result != 0) {
        DLOG_ERROR(kLog, "Unable to get the IPv6 gateway info");
    } else {
        DLOG_DEBUG(kLog, "Gateway IPv6 Address: [" << gateway << "], Gateway Mac Address: [" << mac << "]");
    }
    return result;
}

std::string NetworkMonitor::getSubnet(const std::string& /*address*/) { return std::string(); }

}  // namespace LocalDraxelSystemMonitor
