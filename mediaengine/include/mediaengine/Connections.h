#pragma once
// The engine's network side: a connection factory per call, groups of UDP
// connections (RTP and RTCP components) over a local port range, TURN relay
// allocations and the ICE machine.
//
// Two kinds of factory, chosen by configureTURN():
// - Without TURN, every connection is a plain UDP socket bound to the local
//   address in the group's port range; sendData() goes to the address given
//   to bindRemote().
// - With TURN, connections are ICE components of a libnice agent: each group
//   gathers host and relay candidates (createConnectionGroup() waits for the
//   gathering, so the addresses are known when it returns), the ICE machine
//   takes the peer's candidates from its SDP text and concludes a path, and
//   sendData() goes over the path ICE selected.
//
// Threads: every factory runs one engine network thread ("MivexNet") with its
// own GLib main context; received datagrams reach the ConnectionSink on that
// thread. All other operations may be called on any thread. TURN credentials
// are never logged.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "mediaengine/MediaTypes.h"

namespace Draxel {
namespace media {
namespace rtp {

class Connection;

// Receives the datagrams of a connection, on the factory's network thread.
class ConnectionSink {
public:
    virtual ~ConnectionSink() = default;
    virtual void receiveData(Connection* connection, const void* bytes, unsigned length) = 0;
};

// Media kinds of the ICE queries: the ICE machine's first stream is audio,
// its second main video.
enum Media_Type : int {
    Media_Audio = 0,
    Media_Video = 1,
};

// One TURN server address. `transport` 1 is UDP (the only one supported).
struct TURNServer {
    std::string address;
    int port = 3478;
    int transport = 1;
    bool ipv6 = false;
};

// One component of a connection group.
class Connection {
public:
    virtual ~Connection() = default;

    virtual std::string getHostAddress() const = 0;
    virtual int getHostPort() const = 0;
    // Empty / 0 when the group has no relay allocation.
    virtual std::string getRelayAddress() const = 0;
    virtual int getRelayPort() const = 0;
    // Empty / 0 unless a server-reflexive candidate was learned.
    virtual std::string getReflexAddress() const = 0;
    virtual int getReflexPort() const = 0;

    // The peer's address for this connection. `mode` 1: the address the peer
    // advertised in its session description (the only mode). Host
    // connections send there; ICE connections keep it for reference and send
    // over the concluded path. False for an empty address or port 0.
    virtual bool bindRemote(const std::string& address, int port, int mode, MivexError* error = nullptr) = 0;
    // Sends one datagram; false (and the error) when there is no peer yet or
    // the send failed.
    virtual bool sendData(const void* bytes, unsigned length, MivexError* error = nullptr) = 0;
    // The sink is held weakly: a sink that is gone is skipped. Null clears.
    virtual void setSink(std::weak_ptr<ConnectionSink> sink) = 0;

    // 1 = RTP, 2 = RTCP.
    virtual int getComponentId() const = 0;
    // True once ICE selected a path for this component (always false for host
    // connections).
    virtual bool isIceConnected() const = 0;
};

class ConnectionGroup {
public:
    virtual ~ConnectionGroup() = default;
    // index 0 = RTP, 1 = RTCP; empty when out of range.
    virtual SharedPtr<Connection> getConnection(int index) const = 0;
    virtual int getConnectionCount() const = 0;
};

class IceMachine {
public:
    virtual ~IceMachine() = default;

    // Adds the next stream (the RTP and, unless null, RTCP connection of one
    // group). `candidateKinds`: local candidates offered, bits 1 host,
    // 2 relayed, 4 server-reflexive (3 = host and relayed); `concludes`: 1 when
    // the stream counts for the conclusion; `reserved`: 0. False when the
    // connections are not ICE connections of this factory.
    virtual bool addStream(SharedPtr<Connection> rtp, SharedPtr<Connection> rtcp, int candidateKinds, int concludes,
                           int reserved) = 0;
    // Starts the checks once remote candidates arrive.
    virtual bool start() = 0;
    // The peer's whole SDP text: "a=ice-ufrag", "a=ice-pwd" (session or media
    // level) and "a=candidate" lines; the n-th "m=" section belongs to the
    // n-th stream; a section with port 0 declines its stream, which then
    // counts neither for the conclusion nor as failed. False when no stream
    // got credentials and candidates.
    virtual bool setRemoteSdp(const std::string& sdp) = 0;
    // The local "a=ice-ufrag", "a=ice-pwd" and "a=candidate" lines of a
    // stream, each ending in "\r\n".
    virtual std::string getLocalCandidates(Media_Type media) const = 0;
    virtual std::string getLocalCandidatesOfStream(int streamIndex) const = 0;
    // The concluded remote address of the medium's RTP component.
    virtual bool getConclusion(Media_Type media, std::string& address, int& port) const = 0;
    // True when every concluding stream the peer did not decline has a
    // selected path for each component.
    virtual bool isConcluded() const = 0;
    // True when a concluding stream failed.
    virtual bool hasFailed() const = 0;
};

class ConnectionFactory {
public:
    virtual ~ConnectionFactory() = default;

    // A new factory with its network thread; empty when it cannot start. The
    // first factory of the process loads the network libraries (GLib,
    // GObject, libnice); when they cannot be loaded every factory is empty
    // and the reason is logged.
    static SharedPtr<ConnectionFactory> create();

    // The local address connections bind to (dotted or colon notation).
    virtual void setLocalAddress(const std::string& address) = 0;
    virtual std::string getLocalAddress() const = 0;

    // Switches the factory to ICE connections with TURN relays. `minRelayPort`
    // and `maxRelayPort` are the relay port range the deployment's servers
    // allocate from; it is kept for reference (the server chooses the port).
    // False (nothing changed) without a local address, with an empty server
    // list or with a server that is not a numeric address of the local
    // address's family.
    virtual bool configureTURN(const std::string& user, const std::string& password,
                               const std::list<TURNServer>& servers, int minRelayPort, int maxRelayPort,
                               MivexError* error = nullptr) = 0;
    virtual bool isTurnConfigured() const = 0;

    // Offer host candidates (default) or only relayed ones (all traffic then
    // goes through the TURN server). Takes effect for groups made afterwards.
    virtual void setHostCandidatesEnabled(bool enabled) = 0;
    // Longest wait of createConnectionGroup() for candidate gathering.
    virtual void setGatheringTimeoutMs(int ms) = 0;

    // `components` connections on local ports in [lowPort, highPort]. `kind`
    // 1 = UDP. An ICE group waits for its candidates; a failed TURN
    // allocation still gives a group, whose connections then have no relay
    // address. Empty (and the error) when no port in the range can be bound.
    virtual SharedPtr<ConnectionGroup> createConnectionGroup(int components, int lowPort, int highPort, int kind,
                                                             MivexError* error = nullptr) = 0;

    // A new ICE machine over this factory's ICE connections.
    virtual SharedPtr<IceMachine> createIceMachine() = 0;
};

}  // namespace rtp
}  // namespace media
}  // namespace Draxel
