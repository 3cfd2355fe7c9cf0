// The network side of the engine: a GLib main loop on a thread of each
// factory, plain UDP connections for host mode and libnice components for
// TURN and ICE.

#include "mediaengine/Connections.h"

#include <agent.h>
#include <arpa/inet.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "MediaLibraries.h"
#include "draxel/Condition.h"
#include "draxel/FastMutex.h"
#include "draxel/Mutex.h"
#include "draxel/Thread.h"
#include "draxellogger/DraxelLogger.h"
#include "mediaengine/Engine.h"

namespace Draxel {
namespace media {
namespace rtp {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("mivex.net");

// GLib, GObject and libnice, loaded by ConnectionFactory::create before any
// object below exists.
const IceFunctions& lib() { return iceFunctions(); }

// Answers false so that a bool method can fail with a single return statement; functions that
// answer a pointer call it and then return null themselves. A null error is accepted and the text
// is dropped.
bool fail(MivexError* error, int code, const std::string& text) {
    if (error != nullptr) {
        error->set(code, text);
    }
    return false;
}

// Only tells the families apart by the colon and does not validate; numericAddress and toSockaddr
// do the real parsing.
bool isIPv6(const std::string& address) { return address.find(':') != std::string::npos; }

// Host names fail here, since inet_pton takes numeric text only and no lookup is made. The buffer
// has the size of the larger family, so it holds either result.
bool numericAddress(const std::string& address, bool ipv6) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(ipv6 ? AF_INET6 : AF_INET, address.c_str(), buffer) == 1;
}

// Port 0 is accepted here, so callers that need a real port check for it themselves. The output is
// zeroed first, which leaves the IPv6 flow and scope fields at 0.
bool toSockaddr(const std::string& address, int port, sockaddr_storage& out, socklen_t& length) {
    out = sockaddr_storage{};
    if (port < 0 || port > 65535) {
        return false;
    }
    if (isIPv6(address)) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&out);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in6);
        return inet_pton(AF_INET6, address.c_str(), &sa->sin6_addr) == 1;
    }
    auto* sa = reinterpret_cast<sockaddr_in*>(&out);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof(sockaddr_in);
    return inet_pton(AF_INET, address.c_str(), &sa->sin_addr) == 1;
}

// ---------------------------------------------------------------------------
// The factory's network thread and everything the loop's callbacks reach.
// Callbacks hold no strong reference: they find their connection in the
// registry under dispatchMutex, which a connection's destructor also takes,
// so a connection is never used after its destructor has returned.

class ConnectionBase;

// Two locks with different jobs: dispatchMutex is held while a sink handles a datagram, stateMutex
// only for short updates of what the agent reported. A thread waiting for gathering therefore does
// not hold up delivery.
struct NetCore {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    NiceAgent* agent = nullptr;  // made with the first ICE group; set once, on the caller's thread

    draxel::Mutex dispatchMutex;  // recursive: a sink may drop its own connection
    // Raw pointers, entered by a connection's constructor and erased by its destructor. Look them
    // up and use them under the same hold of dispatchMutex.
    std::map<int, ConnectionBase*> hostConnections GUARDED_BY(dispatchMutex);
    std::map<std::pair<guint, guint>, ConnectionBase*> iceConnections GUARDED_BY(dispatchMutex);

    draxel::FastMutex stateMutex;
    draxel::Condition stateChanged;
    // Keyed by stream; set by onGatheringDone and awaited by createIceGroup.
    std::map<guint, bool> gatheringDone GUARDED_BY(stateMutex);
    // Remote address and port of the latest selected pair, keyed by stream and component.
    std::map<std::pair<guint, guint>, std::pair<std::string, int>> selected GUARDED_BY(stateMutex);

    // Host connections are keyed by a running number, not by their socket: the system reuses
    // descriptor numbers, so a late callback could otherwise reach a newer connection.
    int nextHostId GUARDED_BY(dispatchMutex) = 1;

    // Runs once the loop has stopped. The agent goes first because releasing it may queue work on
    // the context, which is drained before the context is released.
    ~NetCore() {
        if (agent != nullptr) {
            lib().g_object_unref(agent);
        }
        if (loop != nullptr) {
            lib().g_main_loop_unref(loop);
        }
        if (context != nullptr) {
            // Release what the agent left queued on the context.
            while (lib().g_main_context_iteration(context, FALSE)) {
            }
            lib().g_main_context_unref(context);
        }
    }
};

// Owns the network thread. Factories, groups and connections hold the core
// through aliases of this handle, so the thread stops when the last of them
// goes. The thread itself holds the core until its loop has returned: a
// handle released on the network thread (a sink dropping the last reference
// from receiveData) stops the loop and detaches instead of joining itself.
struct NetHandle {
    std::shared_ptr<NetCore> core;
    std::thread thread;

    // Returns only when the new thread has set running. The thread's function refers to the mutex,
    // condition and flag on this stack frame, so leaving earlier would let it touch dead
    // variables.
    bool start() {
        core = std::make_shared<NetCore>();
        core->context = lib().g_main_context_new();
        core->loop = lib().g_main_loop_new(core->context, FALSE);
        draxel::FastMutex startMutex;
        draxel::Condition started;
        bool running = false;
        std::shared_ptr<NetCore> loopCore = core;
        thread = std::thread([loopCore, &startMutex, &started, &running]() mutable {
            draxel::SetThreadName("MivexNet");
            // Asynchronous GLib operations begun on this thread then report to this context
            // instead of the global default one. The push must be undone on the same thread, as is
            // done after the loop.
            lib().g_main_context_push_thread_default(loopCore->context);
            {
                draxel::FastScopedLock lock(startMutex);
                running = true;
                started.signal();
            }
            lib().g_main_loop_run(loopCore->loop);
            lib().g_main_context_pop_thread_default(loopCore->context);
            // When the handle has detached, this is the last reference, so the core is destroyed
            // here, after the loop has returned.
            loopCore.reset();
        });
        draxel::FastScopedLock lock(startMutex);
        // The flag covers a signal sent before the wait began as well as a wakeup without a
        // signal.
        while (!running) {
            started.wait(startMutex);
        }
        return true;
    }

    // Callback of the two-second limit in the destructor; it ends the loop even if the agent's
    // close has not reported back.
    static gboolean quitLoop(gpointer loop) {
        lib().g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }

    // Runs on the loop thread. Without an agent there is nothing to release and the loop ends at
    // once; with one, the loop has to keep running, because the close finishes through callbacks
    // on this same context.
    static gboolean closeAndQuit(gpointer data) {
        auto* netCore = static_cast<NetCore*>(data);
        if (netCore->agent == nullptr) {
            lib().g_main_loop_quit(netCore->loop);
        } else {
            lib().nice_agent_close_async(
                netCore->agent,
                [](GObject*, GAsyncResult*, gpointer loop) { lib().g_main_loop_quit(static_cast<GMainLoop*>(loop)); },
                netCore->loop);
        }
        return G_SOURCE_REMOVE;
    }

    // There are two ways out. Another thread queues the close on the loop and joins; the network
    // thread itself quits the loop and detaches, because joining itself would never return.
    ~NetHandle() {
        if (core && core->loop != nullptr) {
            if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
                // Quit from inside the loop (a quit before the loop has begun
                // to run would be lost), after the agent has released its
                // TURN allocations on the servers, or after two seconds.
                GSource* quit = lib().g_idle_source_new();
                lib().g_source_set_callback(quit, &closeAndQuit, core.get(), nullptr);
                // The context takes its own reference on attach, so ours is dropped right after.
                // The core pointer passed as data stays valid because the join below comes before
                // the member core is released.
                lib().g_source_attach(quit, core->context);
                lib().g_source_unref(quit);
                GSource* limit = lib().g_timeout_source_new(2000);
                lib().g_source_set_callback(limit, &quitLoop, core->loop, nullptr);
                lib().g_source_attach(limit, core->context);
                lib().g_source_unref(limit);
            } else {
                // On the network thread the loop is already running, so a direct quit is not lost;
                // it takes effect once the current callback returns.
                lib().g_main_loop_quit(core->loop);
            }
        }
        // A std::thread destroyed while still joinable ends the process, so each path must either
        // join or detach.
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else {
                thread.join();
            }
        }
    }
};

// The sink half shared by host and ICE connections. The sink is held weakly, so a connection does
// not keep its receiver alive, and data arriving after the receiver is gone is dropped.
class ConnectionBase : public Connection {
public:
    // May be called while a delivery runs and does not wait for it: deliver has then already taken
    // its own reference, so the old sink can still be given that one datagram.
    void setSink(std::weak_ptr<ConnectionSink> sink) override {
        draxel::FastScopedLock lock(sinkMutex_);
        sink_ = std::move(sink);
    }

    // Loop thread, under the core's dispatchMutex.
    void deliver(const void* bytes, unsigned length) {
        // The strong reference keeps the sink alive for the whole call. sinkMutex_ is released
        // before receiveData, so the sink can call setSink from inside it.
        std::shared_ptr<ConnectionSink> sink;
        {
            draxel::FastScopedLock lock(sinkMutex_);
            sink = sink_.lock();
        }
        if (!sink) {
            return;
        }
        // The callers below are GLib's C frames, which an exception must not cross. After
        // receiveData no member may be touched, since the sink may have destroyed this connection
        // during the call.
        try {
            sink->receiveData(this, bytes, length);
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "Connection sink threw: " << e.what());
        } catch (...) {
            DLOG_ERROR(kLog, "Connection sink threw an unknown exception");
        }
    }

protected:
    draxel::FastMutex sinkMutex_;
    std::weak_ptr<ConnectionSink> sink_ GUARDED_BY(sinkMutex_);
};

// ---------------------------------------------------------------------------
// Host connections: one UDP socket each.

class HostConnection : public ConnectionBase {
public:
    // Takes over the descriptor, which the destructor closes. The connection enters the registry
    // before its source is attached, so the first readable event already finds it.
    HostConnection(std::shared_ptr<NetCore> core, int fd, std::string address, int port, int component)
        : core_(std::move(core)), fd_(fd), address_(std::move(address)), port_(port), component_(component) {
        {
            draxel::ScopedLock lock(core_->dispatchMutex);
            id_ = core_->nextHostId++;
            core_->hostConnections[id_] = this;
        }
        source_ = lib().g_unix_fd_source_new(fd_, G_IO_IN);
        // The callback gets the core and the number, not this object, so it can find out that the
        // connection has gone. The source owns the pair and frees it through the destroy function.
        auto* key = new std::pair<NetCore*, int>(core_.get(), id_);
        // GLib calls the callback of a descriptor source with the descriptor and condition as
        // well, a different signature from GSourceFunc; the cast goes through a plain function
        // pointer to store it in the generic slot.
        lib().g_source_set_callback(source_, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&onReadable)),
                                    key, [](gpointer data) { delete static_cast<std::pair<NetCore*, int>*>(data); });
        lib().g_source_attach(source_, core_->context);
    }

    // Leaving the registry comes first: taking dispatchMutex waits for a delivery running on
    // another thread, and later callbacks find no entry. The socket is closed last, after its
    // source is destroyed, so the loop is not left polling a closed descriptor.
    ~HostConnection() override {
        {
            draxel::ScopedLock lock(core_->dispatchMutex);
            core_->hostConnections.erase(id_);
        }
        lib().g_source_destroy(source_);
        lib().g_source_unref(source_);
        ::close(fd_);
    }

    std::string getHostAddress() const override { return address_; }
    int getHostPort() const override { return port_; }
    // A plain socket has no relay or reflexive address; an empty text and port 0 stand for that.
    std::string getRelayAddress() const override { return std::string(); }
    int getRelayPort() const override { return 0; }
    std::string getReflexAddress() const override { return std::string(); }
    int getReflexPort() const override { return 0; }
    int getComponentId() const override { return component_; }
    bool isIceConnected() const override { return false; }

    // Sets where sendData sends and may be called again to change it. It does not filter incoming
    // datagrams by sender. The remote must be of the local address's family, because the socket
    // was opened for that family, and only mode 1 is taken.
    bool bindRemote(const std::string& address, int port, int mode, MivexError* error) override {
        sockaddr_storage sa;
        socklen_t length = 0;
        if (mode != 1 || port <= 0 || !toSockaddr(address, port, sa, length) || isIPv6(address) != isIPv6(address_)) {
            return fail(error, kMivexInvalidArgument, "bindRemote: invalid remote address");
        }
        draxel::FastScopedLock lock(remoteMutex_);
        // Address and length change under one lock, so a concurrent sendData never pairs a new
        // address with an old length.
        remote_ = sa;
        remoteLength_ = length;
        return true;
    }

    // Works on a copy of the remote address so that the system call runs outside the lock.
    bool sendData(const void* bytes, unsigned length, MivexError* error) override {
        sockaddr_storage sa;
        socklen_t saLength = 0;
        {
            draxel::FastScopedLock lock(remoteMutex_);
            sa = remote_;
            saLength = remoteLength_;
        }
        // The length stays 0 until the first successful bindRemote, which makes it the "no remote
        // yet" mark.
        if (saLength == 0) {
            return fail(error, kMivexInvalidState, "sendData: no remote address");
        }
        // The socket is non-blocking, so a full send buffer is reported as a network error rather
        // than holding up the caller.
        const ssize_t n = ::sendto(fd_, bytes, length, 0, reinterpret_cast<sockaddr*>(&sa), saLength);
        if (n != static_cast<ssize_t>(length)) {
            char text[128];
            // Relies on the GNU strerror_r, which returns the text and may leave the buffer
            // unused.
            return fail(error, kMivexNetwork, std::string("sendData: ") + ::strerror_r(errno, text, sizeof(text)));
        }
        return true;
    }

private:
    // Keeps the source whatever the read gave; only the connection's destructor takes it off the
    // loop.
    static gboolean onReadable(gint fd, GIOCondition, gpointer data) {
        auto* key = static_cast<std::pair<NetCore*, int>*>(data);
        readable(key->first, key->second, fd);
        return G_SOURCE_CONTINUE;
    }

    // Reads one datagram for each readable event; if more are queued, the descriptor stays
    // readable and the loop calls again.
    static void readable(NetCore* core, int id, int fd) {
        // Larger than any UDP payload, so a datagram is not cut short.
        unsigned char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // A negative result means nothing was waiting or the socket had an error pending; both are
        // passed over. An empty datagram gives 0 and is still delivered, with length 0.
        if (n < 0) {
            return;
        }
        draxel::ScopedLock lock(core->dispatchMutex);
        // The lock spans the lookup and the delivery, so a destructor on another thread waits
        // until the sink has returned.
        auto it = core->hostConnections.find(id);
        if (it != core->hostConnections.end()) {
            it->second->deliver(buffer, static_cast<unsigned>(n));
        }
    }

    // Shares ownership of the NetHandle, so the network thread runs at least as long as this
    // connection exists.
    std::shared_ptr<NetCore> core_;
    int fd_;
    std::string address_;
    int port_;
    int component_;
    int id_ = 0;
    // The reference from creation, kept until the destructor; the context holds one of its own
    // while the source is attached.
    GSource* source_ = nullptr;
    draxel::FastMutex remoteMutex_;
    sockaddr_storage remote_ GUARDED_BY(remoteMutex_){};
    socklen_t remoteLength_ GUARDED_BY(remoteMutex_) = 0;
};

// A UDP socket on `address` with a port in [low, high], tried from a random
// start; -1 when none can be bound.
int bindInRange(const std::string& address, int low, int high, int& port) {
    // Port 0 is refused because binding to it would let the system choose a port, possibly outside
    // the range.
    if (low < 1 || high > 65535 || low > high) {
        return -1;
    }
    const bool v6 = isIPv6(address);
    // One generator per thread, so no lock is needed and it is seeded only once.
    static thread_local std::mt19937 random(std::random_device{}());
    const int span = high - low + 1;
    const int start = std::uniform_int_distribution<int>(0, span - 1)(random);
    for (int i = 0; i < span; ++i) {
        // Wraps around so that each port is tried once. For 5000..5003 with start 2 the order is
        // 5002, 5003, 5000, 5001.
        const int candidate = low + (start + i) % span;
        sockaddr_storage sa;
        socklen_t length = 0;
        // An address that does not parse would fail for every port, so the search ends here.
        if (!toSockaddr(address, candidate, sa, length)) {
            return -1;
        }
        const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            return -1;
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), length) == 0) {
            port = candidate;
            return fd;
        }
        // Saved before the close, which may overwrite errno.
        const int err = errno;
        ::close(fd);
        // A port that is taken or not permitted only rules out that port. Another error, such as
        // an address this device does not have, would repeat for the whole range.
        if (err != EADDRINUSE && err != EACCES) {
            return -1;
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------
// ICE connections: components of a libnice stream.

struct IceAddresses {
    // An empty text with port 0 means that gathering gave no candidate of that kind.
    // createIceGroup fills in an empty host with the local address and leaves its port at 0.
    std::string host;
    int hostPort = 0;
    std::string relay;
    int relayPort = 0;
    std::string reflex;
    int reflexPort = 0;
};

// One component of an agent's stream. It does not own the stream, which its GroupImpl removes, and
// its addresses are a snapshot taken when gathering ended.
class IceConnection : public ConnectionBase {
public:
    // The agent's receive callback is attached before this object exists; what arrives before this
    // registration finds no entry and is dropped.
    IceConnection(std::shared_ptr<NetCore> core, guint stream, guint component, IceAddresses addresses)
        : core_(std::move(core)), stream_(stream), component_(component), addresses_(std::move(addresses)) {
        draxel::ScopedLock lock(core_->dispatchMutex);
        core_->iceConnections[{stream_, component_}] = this;
    }

    // Taking dispatchMutex waits for a delivery in progress on the network thread. When the sink
    // itself drops the connection there, the recursive lock lets it through.
    ~IceConnection() override {
        draxel::ScopedLock lock(core_->dispatchMutex);
        core_->iceConnections.erase({stream_, component_});
    }

    std::string getHostAddress() const override { return addresses_.host; }
    int getHostPort() const override { return addresses_.hostPort; }
    std::string getRelayAddress() const override { return addresses_.relay; }
    int getRelayPort() const override { return addresses_.relayPort; }
    std::string getReflexAddress() const override { return addresses_.reflex; }
    int getReflexPort() const override { return addresses_.reflexPort; }
    int getComponentId() const override { return static_cast<int>(component_); }

    // CONNECTED already has a working pair while checks may still go on, so data can flow from
    // then on. IceMachineImpl::isConcluded is stricter and waits for READY.
    bool isIceConnected() const override {
        const NiceComponentState state = lib().nice_agent_get_component_state(core_->agent, stream_, component_);
        return state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY;
    }

    bool bindRemote(const std::string& address, int port, int mode, MivexError* error) override {
        if (mode != 1 || address.empty() || port <= 0 || port > 65535) {
            return fail(error, kMivexInvalidArgument, "bindRemote: invalid remote address");
        }
        draxel::FastScopedLock lock(remoteMutex_);
        remoteAddress_ = address;
        remotePort_ = port;
        return true;
    }

    // The agent sends over the pair it selected; the address given to bindRemote plays no part in
    // the destination. Before such a pair exists the call fails with kMivexInvalidState.
    bool sendData(const void* bytes, unsigned length, MivexError* error) override {
        if (!isIceConnected()) {
            return fail(error, kMivexInvalidState, "sendData: ICE has not concluded");
        }
        const gint n =
            lib().nice_agent_send(core_->agent, stream_, component_, length, static_cast<const gchar*>(bytes));
        // The agent answers the number of octets sent or a negative value, so anything but the
        // full length counts as a failure.
        if (n != static_cast<gint>(length)) {
            return fail(error, kMivexNetwork, "sendData: send failed");
        }
        return true;
    }

    guint stream() const { return stream_; }
    const std::shared_ptr<NetCore>& core() const { return core_; }

private:
    std::shared_ptr<NetCore> core_;
    guint stream_;
    guint component_;
    IceAddresses addresses_;
    draxel::FastMutex remoteMutex_;
    std::string remoteAddress_ GUARDED_BY(remoteMutex_);
    int remotePort_ GUARDED_BY(remoteMutex_) = 0;
};

// Ties a set of connections to the agent's stream they belong to: dropping the group removes the
// stream. Host groups use stream 0, a number the agent does not give out.
class GroupImpl : public ConnectionGroup {
public:
    GroupImpl(std::shared_ptr<NetCore> core, guint stream) : core_(std::move(core)), stream_(stream) {}
    ~GroupImpl() override {
        // The group's connections are let go first, so those held by nobody else leave the
        // registry before their stream is removed.
        connections_.clear();
        if (stream_ != 0 && core_->agent != nullptr) {
            lib().nice_agent_remove_stream(core_->agent, stream_);
        }
    }

    // The index starts at 0 while component ids start at 1: index 0 is component 1, index 1 is
    // component 2. Any other index gives null.
    SharedPtr<Connection> getConnection(int index) const override {
        if (index < 0 || index >= static_cast<int>(connections_.size())) {
            return nullptr;
        }
        return connections_[static_cast<size_t>(index)];
    }
    int getConnectionCount() const override { return static_cast<int>(connections_.size()); }

    // Made once, before the group is handed out.
    std::vector<SharedPtr<Connection>> connections_;

private:
    std::shared_ptr<NetCore> core_;
    guint stream_;  // 0 for host groups
};

// The text holds the address without its port, which callers read separately.
std::string addressText(const NiceAddress& address) {
    gchar text[NICE_ADDRESS_STRING_LEN] = {};
    lib().nice_address_to_string(&address, text);
    return text;
}

// ---------------------------------------------------------------------------

class IceMachineImpl : public IceMachine {
public:
    explicit IceMachineImpl(std::shared_ptr<NetCore> core) : core_(std::move(core)) {}

    // The order of the calls matters: a stream's position is its index in the candidate getters
    // and is matched to the media section of the same position in the peer's description.
    // Connections of a host group or of another factory are refused, as is an RTCP connection from
    // a different stream.
    bool addStream(SharedPtr<Connection> rtp, SharedPtr<Connection> rtcp, int candidateKinds, int concludes,
                   int reserved) override {
        auto ice = std::dynamic_pointer_cast<IceConnection>(rtp);
        // candidateKinds is a bit mask: 1 host, 2 relayed, 4 server reflexive. At least one of the
        // three bits must be set.
        if (!ice || ice->core() != core_ || reserved != 0 || (candidateKinds & 7) == 0) {
            return false;
        }
        Stream entry;
        entry.stream = ice->stream();
        entry.components = 1;
        if (rtcp) {
            auto iceRtcp = std::dynamic_pointer_cast<IceConnection>(rtcp);
            if (!iceRtcp || iceRtcp->stream() != entry.stream) {
                return false;
            }
            entry.components = 2;
        }
        entry.kinds = candidateKinds;
        // Only the value 1 makes the stream count in isConcluded and hasFailed; others still get
        // remote candidates.
        entry.concludes = concludes == 1;
        // Holding the connections keeps them registered, and so receiving, for as long as the
        // machine lives.
        entry.rtp = std::move(rtp);
        entry.rtcp = std::move(rtcp);
        draxel::ScopedLock lock(mutex_);
        streams_.push_back(std::move(entry));
        return true;
    }

    // Sends nothing itself: gathering was done when the group was made, and checks need the peer's
    // candidates. It only opens the way for setRemoteSdp, and fails while no stream has been
    // added.
    bool start() override {
        draxel::ScopedLock lock(mutex_);
        started_ = !streams_.empty();
        return started_;
    }

    // Pairs the first stream with the first media section, the second with the second, and so on,
    // and hands credentials and candidates to the agent. True when at least one component took a
    // candidate; false also before start.
    bool setRemoteSdp(const std::string& sdp) override {
        std::vector<Stream> streams;
        {
            draxel::ScopedLock lock(mutex_);
            if (!started_) {
                return false;
            }
            // Works on a copy, so the agent is called without holding mutex_.
            streams = streams_;
        }
        // Session-level credentials, then per "m=" section.
        struct Section {
            std::string ufrag;
            std::string pwd;
            std::vector<std::string> candidates;
            bool declined = false;  // "m=<media> 0 ...": the peer took no part in it
        };
        Section session;
        std::vector<Section> sections;
        std::istringstream in(sdp);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            // Lines before the first media section belong to the session. This reference may
            // dangle once emplace_back has moved the sections, which is why the branch for a new
            // section uses sections.back() instead.
            Section& current = sections.empty() ? session : sections.back();
            if (line.rfind("m=", 0) == 0) {
                sections.emplace_back();
                std::istringstream fields(line.substr(2));
                std::string media;
                std::string port;
                fields >> media >> port;
                // For "m=video 0 RTP/SAVP 99" the second field is "0", so the section is declined.
                sections.back().declined = port == "0";
            } else if (line.rfind("a=ice-ufrag:", 0) == 0) {
                current.ufrag = line.substr(12);
            } else if (line.rfind("a=ice-pwd:", 0) == 0) {
                current.pwd = line.substr(10);
            } else if (line.rfind("a=candidate:", 0) == 0) {
                // The whole line is kept, prefix included, because the libnice parser expects it.
                // Candidate lines before the first section end up in the session record and are
                // not used.
                current.candidates.push_back(line);
            }
        }
        // A stream the peer declined never gets a path: it no longer counts
        // for the conclusion.
        {
            draxel::ScopedLock lock(mutex_);
            // Recomputed for all streams on each call, so a later description can bring a declined
            // stream back. A stream without a matching section does not count as declined.
            for (size_t i = 0; i < streams_.size(); ++i) {
                streams_[i].declined = i < sections.size() && sections[i].declined;
            }
        }
        bool any = false;
        for (size_t i = 0; i < streams.size() && i < sections.size(); ++i) {
            const Section& section = sections[i];
            if (section.declined) {
                continue;
            }
            // Each credential falls back to the session's value on its own when the section has
            // none.
            const std::string ufrag = section.ufrag.empty() ? session.ufrag : section.ufrag;
            const std::string pwd = section.pwd.empty() ? session.pwd : section.pwd;
            // An incomplete section is skipped without failing the rest; it just adds nothing to
            // the result.
            if (ufrag.empty() || pwd.empty() || section.candidates.empty()) {
                continue;
            }
            const guint stream = streams[i].stream;
            if (!lib().nice_agent_set_remote_credentials(core_->agent, stream, ufrag.c_str(), pwd.c_str())) {
                continue;
            }
            // The agent takes remote candidates as one list per component, so they are sorted by
            // component id first.
            std::map<guint, GSList*> byComponent;
            for (const std::string& text : section.candidates) {
                NiceCandidate* candidate =
                    lib().nice_agent_parse_remote_candidate_sdp(core_->agent, stream, text.c_str());
                if (candidate == nullptr) {
                    continue;
                }
                // A stream made without RTCP has one component, so the peer's candidates for
                // component 2 are dropped. They enter no list and must be freed here.
                if (candidate->component_id < 1 || candidate->component_id > streams[i].components) {
                    lib().nice_candidate_free(candidate);
                    continue;
                }
                // A new map entry is a null pointer, which GLib treats as an empty list. The
                // append answers the list's head, so the result has to be stored back.
                byComponent[candidate->component_id] =
                    lib().g_slist_append(byComponent[candidate->component_id], candidate);
            }
            for (auto& entry : byComponent) {
                // The answer is the number of candidates added, negative on an error. The list
                // stays ours in either case and is freed below.
                if (lib().nice_agent_set_remote_candidates(core_->agent, stream, entry.first, entry.second) > 0) {
                    any = true;
                }
                lib().g_slist_free_full(entry.second, reinterpret_cast<GDestroyNotify>(lib().nice_candidate_free));
            }
        }
        return any;
    }

    // The media value doubles as the stream's index, so streams have to be added in the order of
    // the Media_Type values.
    std::string getLocalCandidates(Media_Type media) const override {
        return getLocalCandidatesOfStream(static_cast<int>(media));
    }

    // Builds attribute lines ending in CRLF: the credentials first, then the candidates of each
    // component that the stream's mask lets through. An unknown index gives an empty text.
    std::string getLocalCandidatesOfStream(int index) const override {
        Stream stream;
        if (!streamAt(index, stream)) {
            return std::string();
        }
        std::string out;
        gchar* ufrag = nullptr;
        gchar* pwd = nullptr;
        // Both pointers start as null, so freeing them is harmless when the agent has no
        // credentials to give.
        if (lib().nice_agent_get_local_credentials(core_->agent, stream.stream, &ufrag, &pwd)) {
            out += std::string("a=ice-ufrag:") + ufrag + "\r\n";
            out += std::string("a=ice-pwd:") + pwd + "\r\n";
        }
        lib().g_free(ufrag);
        lib().g_free(pwd);
        for (guint component = 1; component <= stream.components; ++component) {
            GSList* candidates = lib().nice_agent_get_local_candidates(core_->agent, stream.stream, component);
            for (GSList* item = candidates; item != nullptr; item = item->next) {
                auto* candidate = static_cast<NiceCandidate*>(item->data);
                // With a mask of 6 (2 + 4), relayed and reflexive candidates are written and host
                // ones left out. Any other type maps to 0 and is left out whatever the mask.
                const int kind = candidate->type == NICE_CANDIDATE_TYPE_HOST               ? 1
                                 : candidate->type == NICE_CANDIDATE_TYPE_RELAYED          ? 2
                                 : candidate->type == NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE ? 4
                                                                                           : 0;
                if ((stream.kinds & kind) == 0) {
                    continue;
                }
                gchar* text = lib().nice_agent_generate_local_candidate_sdp(core_->agent, candidate);
                if (text != nullptr) {
                    out += std::string(text) + "\r\n";
                    lib().g_free(text);
                }
            }
            // The agent hands out copies, so the list and each candidate in it are freed here.
            lib().g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(lib().nice_candidate_free));
        }
        return out;
    }

    // Gives the remote address of component 1 from the latest selected pair. A pair may be
    // recorded before isConcluded turns true, and on false the outputs are left untouched.
    bool getConclusion(Media_Type media, std::string& address, int& port) const override {
        Stream stream;
        if (!streamAt(static_cast<int>(media), stream)) {
            return false;
        }
        draxel::FastScopedLock lock(core_->stateMutex);
        auto it = core_->selected.find({stream.stream, 1});
        if (it == core_->selected.end()) {
            return false;
        }
        address = it->second.first;
        port = it->second.second;
        return true;
    }

    // True only when each component of each counting stream is READY. If audio is ready and video
    // was declined, the answer is true.
    bool isConcluded() const override {
        std::vector<Stream> streams;
        {
            draxel::ScopedLock lock(mutex_);
            streams = streams_;
        }
        bool any = false;
        for (const Stream& stream : streams) {
            if (!stream.concludes || stream.declined) {
                continue;
            }
            any = true;
            for (guint component = 1; component <= stream.components; ++component) {
                if (lib().nice_agent_get_component_state(core_->agent, stream.stream, component) !=
                    NICE_COMPONENT_STATE_READY) {
                    return false;
                }
            }
        }
        // With no counting stream left, for example when the peer declined them all, nothing has
        // concluded and the answer is false.
        return any;
    }

    // One failed component of a counting stream is enough. While both this and isConcluded are
    // false, the checks are still open or no stream counts.
    bool hasFailed() const override {
        std::vector<Stream> streams;
        {
            draxel::ScopedLock lock(mutex_);
            streams = streams_;
        }
        for (const Stream& stream : streams) {
            for (guint component = 1; component <= stream.components; ++component) {
                if (stream.concludes && !stream.declined &&
                    lib().nice_agent_get_component_state(core_->agent, stream.stream, component) ==
                        NICE_COMPONENT_STATE_FAILED) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    struct Stream {
        guint stream = 0;
        guint components = 0;
        int kinds = 0;
        bool concludes = false;
        bool declined = false;  // by the peer's last description
        SharedPtr<Connection> rtp;
        SharedPtr<Connection> rtcp;
    };

    // Answers a copy, so callers can use the agent without holding mutex_.
    bool streamAt(int index, Stream& out) const {
        draxel::ScopedLock lock(mutex_);
        if (index < 0 || index >= static_cast<int>(streams_.size())) {
            return false;
        }
        out = streams_[static_cast<size_t>(index)];
        return true;
    }

    std::shared_ptr<NetCore> core_;
    mutable draxel::Mutex mutex_;
    std::vector<Stream> streams_ GUARDED_BY(mutex_);
    bool started_ GUARDED_BY(mutex_) = false;
};

// ---------------------------------------------------------------------------

class FactoryImpl : public ConnectionFactory {
public:
    explicit FactoryImpl(std::shared_ptr<NetCore> core) : core_(std::move(core)) {}

    // The text is only stored here and is checked when a group is made. Set it before the first
    // ICE group, because the agent is given the local address just once.
    void setLocalAddress(const std::string& address) override {
        draxel::ScopedLock lock(mutex_);
        localAddress_ = address;
    }

    std::string getLocalAddress() const override {
        draxel::ScopedLock lock(mutex_);
        return localAddress_;
    }

    // Checks everything before storing anything, so a failed call leaves the earlier configuration
    // in force. Success switches later groups from plain sockets to ICE; groups already made keep
    // what they have.
    bool configureTURN(const std::string& user, const std::string& password, const std::list<TURNServer>& servers,
                       int minRelayPort, int maxRelayPort, MivexError* error) override {
        if (EngineControl::shouldFail("ConnectionFactory::configureTURN")) {
            return fail(error, kMivexInjected, "ConnectionFactory::configureTURN failed");
        }
        draxel::ScopedLock lock(mutex_);
        if (localAddress_.empty()) {
            return fail(error, kMivexInvalidState, "configureTURN: no local address");
        }
        if (servers.empty()) {
            return fail(error, kMivexInvalidArgument, "configureTURN: no server");
        }
        const bool v6 = isIPv6(localAddress_);
        for (const TURNServer& server : servers) {
            // Servers must be numeric and of the local address's family, so the local address has
            // to be set first. Only transport 1 is taken.
            if (server.transport != 1 || server.port <= 0 || server.port > 65535 || server.ipv6 != v6 ||
                !numericAddress(server.address, v6)) {
                return fail(error, kMivexInvalidArgument, "configureTURN: invalid server address");
            }
        }
        if (minRelayPort > maxRelayPort) {
            return fail(error, kMivexInvalidArgument, "configureTURN: invalid relay port range");
        }
        turnUser_ = user;
        turnPassword_ = password;
        servers_ = servers;
        minRelayPort_ = minRelayPort;
        maxRelayPort_ = maxRelayPort;
        turn_ = true;
        // Only whether user and password are empty goes to the log, not their text.
        DLOG_INFO(kLog, "TURN configured with " << servers.size() << " server(s), user "
                                                << (user.empty() ? "empty" : "not empty") << ", password "
                                                << (password.empty() ? "empty" : "not empty"));
        return true;
    }

    bool isTurnConfigured() const override {
        draxel::ScopedLock lock(mutex_);
        return turn_;
    }

    void setHostCandidatesEnabled(bool enabled) override {
        draxel::ScopedLock lock(mutex_);
        hostCandidates_ = enabled;
        // An agent that exists already is switched at once, which concerns all its streams.
        // Otherwise ensureAgent applies the stored value when it makes one.
        if (core_->agent != nullptr) {
            lib().g_object_set(core_->agent, "force-relay", enabled ? FALSE : TRUE, nullptr);
        }
    }

    void setGatheringTimeoutMs(int ms) override {
        draxel::ScopedLock lock(mutex_);
        gatheringTimeoutMs_ = std::max(1, ms);
    }

    // Makes plain sockets, or ICE components once TURN is configured. The settings are copied
    // under the lock, which is then released because gathering can take as long as its timeout.
    SharedPtr<ConnectionGroup> createConnectionGroup(int components, int lowPort, int highPort, int kind,
                                                     MivexError* error) override {
        if (EngineControl::shouldFail("ConnectionFactory::createConnectionGroup")) {
            fail(error, kMivexInjected, "ConnectionFactory::createConnectionGroup failed");
            return nullptr;
        }
        if (components < 1 || components > 2 || kind != 1 || lowPort < 1 || highPort > 65535 || lowPort > highPort) {
            fail(error, kMivexInvalidArgument, "createConnectionGroup: invalid arguments");
            return nullptr;
        }
        std::string local;
        bool turn = false;
        {
            draxel::ScopedLock lock(mutex_);
            local = localAddress_;
            turn = turn_;
        }
        // setLocalAddress takes any text, so an empty or non-numeric address is caught here.
        if (local.empty() || !numericAddress(local, isIPv6(local))) {
            fail(error, kMivexInvalidState, "createConnectionGroup: no numeric local address");
            return nullptr;
        }
        return turn ? createIceGroup(components, lowPort, highPort, local, error)
                    : createHostGroup(components, lowPort, highPort, local, error);
    }

    SharedPtr<IceMachine> createIceMachine() override { return std::make_shared<IceMachineImpl>(core_); }

private:
    SharedPtr<ConnectionGroup> createHostGroup(int components, int lowPort, int highPort, const std::string& local,
                                               MivexError* error) {
        auto group = std::make_shared<GroupImpl>(core_, 0);
        for (int component = 1; component <= components; ++component) {
            int port = 0;
            const int fd = bindInRange(local, lowPort, highPort, port);
            // Returning drops the group, and with it the sockets bound so far. Two components need
            // two free ports: in a range of a single port the first socket takes it and the second
            // finds none.
            if (fd < 0) {
                fail(error, kMivexNetwork, "createConnectionGroup: no free port in the range");
                return nullptr;
            }
            group->connections_.push_back(std::make_shared<HostConnection>(core_, fd, local, port, component));
        }
        return group;
    }

    // Runs on the network thread. The broadcast wakes all waiting callers, since each may wait for
    // a different stream and checks its own flag.
    static void onGatheringDone(NiceAgent*, guint stream, gpointer data) {
        auto* core = static_cast<NetCore*>(data);
        draxel::FastScopedLock lock(core->stateMutex);
        core->gatheringDone[stream] = true;
        core->stateChanged.broadcast();
    }

    // May fire more than once for a component as better pairs are found; the last one replaces the
    // earlier entry.
    static void onSelectedPair(NiceAgent*, guint stream, guint component, NiceCandidate*, NiceCandidate* remote,
                               gpointer data) {
        auto* core = static_cast<NetCore*>(data);
        draxel::FastScopedLock lock(core->stateMutex);
        core->selected[{stream, component}] = {addressText(remote->addr),
                                               static_cast<int>(lib().nice_address_get_port(&remote->addr))};
        core->stateChanged.broadcast();
    }

    // Like HostConnection::readable, it looks the connection up and delivers under dispatchMutex;
    // data for a component without a connection is dropped.
    static void onReceive(NiceAgent*, guint streamId, guint componentId, guint length, gchar* bytes, gpointer data) {
        auto* core = static_cast<NetCore*>(data);
        draxel::ScopedLock lock(core->dispatchMutex);
        auto it = core->iceConnections.find({streamId, componentId});
        if (it != core->iceConnections.end()) {
            it->second->deliver(bytes, length);
        }
    }

    // The factory has one agent for all its ICE groups, made with the first of them. Later calls
    // return at once.
    void ensureAgent() REQUIRES(mutex_) {
        if (core_->agent != nullptr) {
            return;
        }
        NiceAgent* agent = lib().nice_agent_new(core_->context, NICE_COMPATIBILITY_RFC5245);
        // The properties go through a variable argument list, so the unsigned values need their u
        // suffix and a null must end the list.
        lib().g_object_set(agent, "controlling-mode", EngineControl::iceControlled() ? FALSE : TRUE, "upnp", FALSE,
                           "ice-tcp", FALSE, "stun-max-retransmissions", 3u, "stun-initial-timeout", 200u,
                           "force-relay", hostCandidates_ ? FALSE : TRUE, nullptr);
        // Both signals are connected before the agent is published, so none is missed. They get a
        // plain pointer to the core, because the core owns the agent and a counted reference would
        // keep both alive for good.
        lib().g_signal_connect_data(agent, "candidate-gathering-done", G_CALLBACK(&onGatheringDone), core_.get(),
                                    nullptr, static_cast<GConnectFlags>(0));
        lib().g_signal_connect_data(agent, "new-selected-pair-full", G_CALLBACK(&onSelectedPair), core_.get(), nullptr,
                                    static_cast<GConnectFlags>(0));
        core_->agent = agent;
    }

    // Blocks the caller until gathering ends or times out. Do not call it on the network thread:
    // the signal it waits for is delivered there, so the wait would only run out.
    SharedPtr<ConnectionGroup> createIceGroup(int components, int lowPort, int highPort, const std::string& local,
                                              MivexError* error) {
        guint stream = 0;
        int timeoutMs = 0;
        {
            draxel::ScopedLock lock(mutex_);
            ensureAgent();
            // The agent is shared by all groups, so the local address is added once and not for
            // each stream.
            if (!localAdded_) {
                NiceAddress address;
                lib().nice_address_init(&address);
                if (!lib().nice_address_set_from_string(&address, local.c_str()) ||
                    !lib().nice_agent_add_local_address(core_->agent, &address)) {
                    fail(error, kMivexInvalidState, "createConnectionGroup: local address refused");
                    return nullptr;
                }
                localAdded_ = true;
            }
            stream = lib().nice_agent_add_stream(core_->agent, static_cast<guint>(components));
            if (stream == 0) {
                fail(error, kMivexNetwork, "createConnectionGroup: stream refused");
                return nullptr;
            }
            // Port range and relay servers are used by gathering, so each component is set up
            // before it starts. Every configured server is offered to every component.
            for (guint component = 1; component <= static_cast<guint>(components); ++component) {
                lib().nice_agent_set_port_range(core_->agent, stream, component, static_cast<guint>(lowPort),
                                                static_cast<guint>(highPort));
                for (const TURNServer& server : servers_) {
                    lib().nice_agent_set_relay_info(core_->agent, stream, component, server.address.c_str(),
                                                    static_cast<guint>(server.port), turnUser_.c_str(),
                                                    turnPassword_.c_str(), NICE_RELAY_TYPE_TURN_UDP);
                }
                lib().nice_agent_attach_recv(core_->agent, stream, component, core_->context, &onReceive, core_.get());
            }
            // Copied so that the long wait below runs without mutex_ and other calls on the
            // factory can go on.
            timeoutMs = gatheringTimeoutMs_;
        }
        // The group owns the stream from here on: every way out removes it.
        auto group = std::make_shared<GroupImpl>(core_, stream);
        if (!lib().nice_agent_gather_candidates(core_->agent, stream)) {
            fail(error, kMivexNetwork, "createConnectionGroup: no free port in the range");
            return nullptr;
        }
        // A fixed deadline: wakeups meant for other streams shorten the next wait instead of
        // starting the full time again.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        {
            draxel::FastScopedLock lock(core_->stateMutex);
            // The flag is looked at before the first wait, so gathering that finished earlier is
            // not missed.
            while (!core_->gatheringDone[stream]) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                        .count();
                // Running out of time is not a failure; the group goes on with the candidates
                // found so far.
                if (left <= 0) {
                    DLOG_WARNING(kLog, "Candidate gathering of stream " << stream << " timed out");
                    break;
                }
                core_->stateChanged.timedWait(core_->stateMutex, static_cast<long>(left));
            }
        }
        for (guint component = 1; component <= static_cast<guint>(components); ++component) {
            IceAddresses addresses;
            GSList* candidates = lib().nice_agent_get_local_candidates(core_->agent, stream, component);
            for (GSList* item = candidates; item != nullptr; item = item->next) {
                auto* candidate = static_cast<NiceCandidate*>(item->data);
                const std::string text = addressText(candidate->addr);
                const int port = static_cast<int>(lib().nice_address_get_port(&candidate->addr));
                // The first candidate of each kind is the one reported. With two TURN servers a
                // second relayed address is not kept here, yet getLocalCandidatesOfStream still
                // writes it.
                if (candidate->type == NICE_CANDIDATE_TYPE_HOST && addresses.host.empty()) {
                    addresses.host = text;
                    addresses.hostPort = port;
                } else if (candidate->type == NICE_CANDIDATE_TYPE_RELAYED && addresses.relay.empty()) {
                    addresses.relay = text;
                    addresses.relayPort = port;
                } else if (candidate->type == NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE && addresses.reflex.empty()) {
                    addresses.reflex = text;
                    addresses.reflexPort = port;
                }
            }
            lib().g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(lib().nice_candidate_free));
            if (addresses.host.empty()) {
                // With relay-only gathering the host address is the relay's base.
                addresses.host = local;
            }
            group->connections_.push_back(std::make_shared<IceConnection>(core_, stream, component, addresses));
        }
        return group;
    }

    std::shared_ptr<NetCore> core_;
    mutable draxel::Mutex mutex_;
    std::string localAddress_ GUARDED_BY(mutex_);
    bool turn_ GUARDED_BY(mutex_) = false;
    std::string turnUser_ GUARDED_BY(mutex_);      // never logged
    std::string turnPassword_ GUARDED_BY(mutex_);  // never logged
    std::list<TURNServer> servers_ GUARDED_BY(mutex_);
    int minRelayPort_ GUARDED_BY(mutex_) = 0;
    int maxRelayPort_ GUARDED_BY(mutex_) = 0;
    bool hostCandidates_ GUARDED_BY(mutex_) = true;
    // Ten seconds unless setGatheringTimeoutMs changes it.
    int gatheringTimeoutMs_ GUARDED_BY(mutex_) = 10000;
    bool localAdded_ GUARDED_BY(mutex_) = false;
};

}  // namespace

// Null when the libraries cannot be loaded, with the reason in the log. The load has to come
// before the network thread starts, since that already calls GLib through lib().
SharedPtr<ConnectionFactory> ConnectionFactory::create() {
    if (EngineControl::shouldFail("ConnectionFactory::create")) {
        return nullptr;
    }
    std::string error;
    if (loadIceLibraries(&error) == nullptr) {
        DLOG_WARNING(kLog, "No connection factory: " << error);
        return nullptr;
    }
    auto handle = std::make_shared<NetHandle>();
    if (!handle->start()) {
        return nullptr;
    }
    // Points at the core but counts references on the handle. Everything made by the factory
    // copies this pointer, so releasing the last copy runs the handle's destructor and stops the
    // thread.
    std::shared_ptr<NetCore> core(handle, handle->core.get());
    return std::make_shared<FactoryImpl>(std::move(core));
}

}  // namespace rtp
}  // namespace media
}  // namespace Draxel
