#pragma once
// BFCP floor control for content sharing: plays the floor control server or
// the floor participant (client) of one call.
//
// Transport: in ICE mode the engine's BFCP control connection; in host mode
// two UDP sockets of its own (the BFCP socket and a loopback socket that
// wakes its thread) read by a thread of its own ("BfcpHandler").
//
// Threads:
// - The facade's task thread makes every state change: Init, BindRemote,
//   the session and local-share calls, ProcessMessage, OnBfcpTimerFired and
//   every send.
// - The BFCP thread (host mode) and the engine's network thread (ICE mode)
//   only call receiveData, and the retransmission timer's thread only
//   onTimerFired; both only hand the data or the tick to the facade through
//   the BfcpEvents, which re-posts them to the task thread.
// - The bound remote address is read by the BFCP thread to filter datagrams
//   and is guarded by remoteMutex_; the events reference, read by every
//   thread, by eventsMutex_.
//
// Host mode accepts a datagram only from the bound remote address and port
// (BFCP over UDP sends and receives on the port it advertises); before a
// remote is bound nothing is accepted.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "commonmedia/BfcpCodec.h"
#include "commonmedia/ICMOSFactory.h"
#include "commonmedia/ICommonMedia.h"
#include "draxel/Mutex.h"
#include "draxel/Runnable.h"
#include "draxel/Thread.h"
#include "draxel/Timer.h"
#include "mediaengine/Connections.h"

// The message being retransmitted (only the client's Hello).
struct BfcpTransaction {
    int32_t primitive = 0;
    int32_t confId = 0;
    uint16_t userId = 0;
    int32_t retries = 0;
    int32_t maxRetries = 20;
};

class BfcpHandler : public Draxel::media::rtp::ConnectionSink,
                    public draxel::Runnable,
                    public draxel::TimerCallback,
                    public std::enable_shared_from_this<BfcpHandler> {
public:
    BfcpHandler();
    // Stops the timer and the thread (always joined, unless destroyed on the
    // BFCP thread itself) before any member is released.
    ~BfcpHandler() override;
    BfcpHandler(const BfcpHandler&) = delete;
    BfcpHandler& operator=(const BfcpHandler&) = delete;

    // ConnectionSink: data of the control connection or of the own socket.
    void receiveData(Draxel::media::rtp::Connection* connection, const void* bytes, unsigned length) override;
    // The BFCP thread's body (host mode).
    void run() override;
    // The retransmission timer.
    void onTimerFired(draxel::TimerHelper* timer) override;

    // Keeps the events (weakly), the control connection, the local address and
    // the mode. Host mode opens the two sockets when they do not exist and
    // starts the thread when the BFCP socket is open and the thread is not
    // running; ICE mode makes this handler the control connection's sink.
    void Init(std::weak_ptr<ICommonMedia::BfcpEvents> bfcpEvents,
              Draxel::media::rtp::SharedPtr<Draxel::media::rtp::Connection> controlConnection,
              const std::string& localAddress, bool ownSockets);
    bool BindRemote(const std::string& address, int port);
    bool StartBfcpSession(uint32_t confId, uint16_t userId, uint16_t floorId, bool isServer);
    bool StopBfcpSession();
    bool StartLocalScreenShare();
    bool StopLocalScreenShare();
    // One received datagram.
    void ProcessMessage(const Ruzz_BINPACKET& packet);
    // One retransmission step.
    void OnBfcpTimerFired();
    bool writeMessage(int primitive, uint32_t confId, uint16_t userId, uint16_t floorId, int requestStatus,
                      uint16_t transactionId, uint16_t floorRequestId, bool transactionInitiator);
    void startTransaction();
    void endTransaction();
    void ResetBfcpConnectionPtr();
    bool CreateBfcpSocket();
    bool CreateLocalSocket();

    // Inspection (task thread).
    uint16_t getLocalBfcpPort() const { return localBfcpPort; }
    uint16_t getLoopbackPort() const { return loopbackPort; }
    bool hasPendingTransaction() const { return pendingTransaction != nullptr; }
    bool hasRetransmitTimer() const { return retransmitTimer != nullptr; }
    bool isInTransaction() const { return fInTransaction; }
    bool isSessionStarted() const { return fSessionStarted; }
    uint16_t getFloorRequestId() const { return floorRequestId; }
    uint16_t getLastRequestId() const { return lastRequestId; }
    // Any thread.
    bool isThreadRunning() const { return thread.isRunning(); }
    bool wasThreadStarted() const { return threadStarted; }
    // Retransmission period (1000 ms); tests shorten it.
    void setRetransmitIntervalMs(unsigned ms) { retransmitIntervalMs = ms; }

private:
    bool acceptsSource(const std::string& address, int port);
    std::shared_ptr<ICommonMedia::BfcpEvents> liveEvents();

    draxel::Mutex eventsMutex_;
    std::weak_ptr<ICommonMedia::BfcpEvents> bfcpEvents GUARDED_BY(eventsMutex_);  // read by every thread
    uint16_t lastRequestId = 0;
    uint16_t floorRequestId = 0;
    uint32_t confId = 0;
    uint16_t userId = 0;
    uint16_t floorId = 0;
    int32_t transactionCounter = 0;
    bool fInTransaction = false;
    uint16_t currentTransactionId = 0;
    Draxel::media::rtp::SharedPtr<Draxel::media::rtp::Connection> m_presoConnControl;
    std::shared_ptr<ICMUdpSocket> bfcpSocket;
    std::shared_ptr<ICMUdpSocket> loopbackSocket;
    uint16_t localBfcpPort = 0;
    bool fOwnSockets = false;
    std::atomic<bool> fRunning{true};
    std::shared_ptr<ICMTimer> retransmitTimer;
    std::shared_ptr<BfcpTransaction> pendingTransaction;
    bool fServerRole = false;
    bool fSessionStarted = false;
    draxel::Mutex remoteMutex_;
    std::string remoteAddress GUARDED_BY(remoteMutex_);  // written on the task thread
    int32_t remotePort GUARDED_BY(remoteMutex_) = 0;
    uint16_t loopbackPort = 0;
    std::string localAddress;
    unsigned retransmitIntervalMs = 1000;
    bool threadStarted = false;  // task thread only
    // Last member: the thread runs run() on this object.
    draxel::Thread thread;
};
