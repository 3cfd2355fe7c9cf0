/*
 * Runs the BFCP side of screen sharing, as the floor server or as a client, over its own UDP
 * sockets or a connection passed in. With its own sockets, a thread waits for datagrams, drops
 * those not from the bound remote and hands the rest to the events interface; timer ticks go out
 * the same way. ProcessMessage and OnBfcpTimerFired are the entry points that act on such data and
 * ticks, and writeMessage does all the sending. Init comes first, then BindRemote, then
 * StartBfcpSession, since a client says hello only to a remote it already knows. The remote
 * address and the events pointer each have a mutex.
 */
#include "commonmedia/BfcpHandler.h"

#include <sys/select.h>

#include <cerrno>
#include <cstring>

#include "os/shared/CMLog.h"

using draxel::ruzz::BfcpUtils;

namespace {

const int kBfcpPort = 24576;
const int kLoopbackPort = 24578;
// Counts all tries, the first included, so the loops below run left from 5 down to 0.
const int kOpenAttempts = 6;
// Longest single wait of the BFCP thread: it also ends when the wake-up byte
// cannot be sent.
const long kWaitSliceMs = 250;

// Forwards the retransmission timer to the handler without keeping it alive.
class RetransmitTick : public draxel::TimerCallback {
public:
    explicit RetransmitTick(std::weak_ptr<BfcpHandler> handler) : handler_(std::move(handler)) {}
    void onTimerFired(draxel::TimerHelper* timer) override {
        // The lock gives a strong reference for the length of the call, so the handler cannot be
        // destroyed in the middle of it; once it is gone, the tick does nothing.
        if (auto handler = handler_.lock()) {
            handler->onTimerFired(timer);
        }
    }

private:
    std::weak_ptr<BfcpHandler> handler_;
};

}  // namespace

// Sockets, thread and sink wait for Init, because weak_from_this gives an empty pointer until a
// shared_ptr owns the handler.
BfcpHandler::BfcpHandler() : thread("BfcpHandler") {}

BfcpHandler::~BfcpHandler() {
    CM_TRACE("BfcpHandler destructor");
    if (retransmitTimer) {
        retransmitTimer->killTimer();
    }
    // This must precede the wake-up byte, or the thread could wake, still see true and wait for
    // another slice.
    fRunning = false;
    if (threadStarted) {
        if (loopbackSocket && loopbackSocket->getSocket() >= 0) {
            const unsigned char zero = 0;
            if (loopbackSocket->writeTo(&zero, 1, "127.0.0.1", loopbackPort) <= 0) {
                CM_TRACE("Alert!! writeto local socket failed!");
            }
        }
        // The thread sees fRunning within one wait slice even without the
        // wake-up byte, so it is always joined.
        if (!pthread_equal(thread.getThreadId(), pthread_self())) {
            thread.join();
        }
    }
    // Closed only now that the thread has ended (a descriptor closed while
    // another thread may still use its number could reach a reused one).
    if (bfcpSocket) {
        bfcpSocket->close();
    }
    if (loopbackSocket) {
        loopbackSocket->close();
    }
    ResetBfcpConnectionPtr();
}

// May be called again: events, connection and address are replaced, while existing sockets and a
// running thread are kept.
void BfcpHandler::Init(std::weak_ptr<ICommonMedia::BfcpEvents> events,
                       Draxel::media::rtp::SharedPtr<Draxel::media::rtp::Connection> controlConnection,
                       const std::string& address, bool ownSockets) {
    {
        draxel::ScopedLock lock(eventsMutex_);
        bfcpEvents = std::move(events);
    }
    m_presoConnControl = std::move(controlConnection);
    localAddress = address;
    fOwnSockets = ownSockets;
    if (fOwnSockets) {
        if (!bfcpSocket || localBfcpPort == 0) {
            CreateBfcpSocket();
        }
        if (!loopbackSocket) {
            CreateLocalSocket();
        }
        // The thread only runs with an open BFCP socket to read.
        if (!threadStarted && bfcpSocket && bfcpSocket->getSocket() >= 0) {
            // Started last, so that the thread finds the members above already set. A result of 0
            // means it is running, and only then will the destructor join it.
            threadStarted = thread.start(*this) == 0;
        }
    } else if (m_presoConnControl) {
        // The connection gets a weak pointer, so it does not keep the handler alive through the
        // sink.
        m_presoConnControl->setSink(weak_from_this());
    }
}

// The result is true even if no attempt succeeded. Success shows in a non-zero localBfcpPort and
// an open descriptor, which is what Init tests before it starts the thread.
bool BfcpHandler::CreateBfcpSocket() {
    if (localBfcpPort != 0 && bfcpSocket) {
        return true;
    }
    bfcpSocket = getOSFactory()->createUdpSocket();
    for (int left = kOpenAttempts - 1; left >= 0; --left) {
        int port = 0;
        if (bfcpSocket->open(localAddress, kBfcpPort, port)) {
            // The port that open reports is kept, not the one asked for.
            localBfcpPort = static_cast<uint16_t>(port);
            CM_TRACE(" Allocated port-%d for Preso Control", port);
            break;
        }
        CM_TRACE("Failed to allocate UDP port-%d. will retry %d more time", kBfcpPort, left);
    }
    return true;
}

// This socket exists only so that the destructor can wake the thread out of select.
bool BfcpHandler::CreateLocalSocket() {
    if (loopbackSocket) {
        return true;
    }
    loopbackSocket = getOSFactory()->createUdpSocket();
    for (int left = kOpenAttempts - 1; left >= 0; --left) {
        int port = 0;
        if (loopbackSocket->open("127.0.0.1", kLoopbackPort, port)) {
            loopbackPort = static_cast<uint16_t>(port);
            CM_TRACE(" Allocated port-%d for Local Comm", port);
            break;
        }
        CM_TRACE("Failed to allocate Local UDP port-%d. will retry %d more time", kLoopbackPort, left);
    }
    return true;
}

// Stores the address and port in every case, but returns true and binds the connection only if the
// address differs from the stored one and is usable. A repeat of the same address returns false.
bool BfcpHandler::BindRemote(const std::string& address, int port) {
    bool changed = false;
    {
        draxel::ScopedLock lock(remoteMutex_);
        changed = address != remoteAddress;
        remoteAddress = address;
        remotePort = port;
    }
    if (changed && !address.empty() && address != "0.0.0.0" && port != 0) {
        if (!fOwnSockets && m_presoConnControl) {
            m_presoConnControl->bindRemote(address, port, 1);
        }
        CM_TRACE("BfcpHandler::BindRemote %s:%d success!", address.c_str(), port);
        return true;
    }
    return false;
}

// Before BindRemote and after StopBfcpSession there is no remote, so every datagram is refused.
// The address is compared as text.
bool BfcpHandler::acceptsSource(const std::string& address, int port) {
    draxel::ScopedLock lock(remoteMutex_);
    return !remoteAddress.empty() && remotePort != 0 && address == remoteAddress && port == remotePort;
}

// Builds, encodes and sends one message, and returns false if it could not be handed over. A
// message that does not open a transaction is marked as a responder's, and the user also goes in
// as the requester.
bool BfcpHandler::writeMessage(int primitive, uint32_t conf, uint16_t user, uint16_t floor, int requestStatus,
                               uint16_t transactionId, uint16_t requestId, bool transactionInitiator) {
    CM_TRACE(
        "writeMessage: %s, confId: %i, userId: %i,floorid:%i, requestStatus: %s, transactionId: %i "
        "transactionInitiator: %d",
        BfcpUtils::getPrimitiveAsString(primitive).c_str(), static_cast<int>(conf), user, floor,
        BfcpUtils::getRequestStatusAsString(requestStatus).c_str(), transactionId, transactionInitiator ? 1 : 0);
    Ruzz_BFCPPACKET msg;
    Ruzz_BFCPLIB_create_bfcp_message(&msg, primitive, conf, transactionId, user, floor, requestId, requestStatus, 0,
                                     user, !transactionInitiator);
    Ruzz_BINPACKET bin;
    Ruzz_BFCPLIB_encode(&bin, &msg);
    Ruzz_BFCPLIB_dumpMsg(nullptr, &msg, "sending");
    if (fOwnSockets) {
        std::string address;
        int port = 0;
        {
            // The remote is copied so that the lock is not held during the socket write.
            draxel::ScopedLock lock(remoteMutex_);
            address = remoteAddress;
            port = remotePort;
        }
        if (address.empty() || port == 0) {
            CM_TRACE("Alert! using internal socket layer. Remote Address:port are invalid. Can't write to socket");
            return false;
        }
        if (!bfcpSocket || bfcpSocket->writeTo(bin.data, bin.length, address, port) <= 0) {
            CM_TRACE("Alert! using internal socket layer. writeTo failed.");
            return false;
        }
        return true;
    }
    if (!m_presoConnControl) {
        CM_TRACE("Alert! m_presoConnControl not initialized. Can't write to socket");
        return false;
    }
    if (!m_presoConnControl->sendData(bin.data, static_cast<unsigned>(bin.length))) {
        CM_TRACE("writeMessage - failed to write to socket ");
        return false;
    }
    return true;
}

bool BfcpHandler::StartBfcpSession(uint32_t conf, uint16_t user, uint16_t floor, bool isServer) {
    // Role and ids are updated even in a running session; only the hello and the timer are limited
    // to the first start.
    fServerRole = isServer;
    confId = conf;
    userId = user;
    floorId = floor;
    if (fSessionStarted) {
        return true;
    }
    pendingTransaction = std::make_shared<BfcpTransaction>();
    std::string address;
    int port = 0;
    {
        draxel::ScopedLock lock(remoteMutex_);
        address = remoteAddress;
        port = remotePort;
    }
    // Only a client with a known remote sends a hello. Otherwise the session counts as started
    // without one.
    if (!fServerRole && !address.empty() && port != 0) {
        if (!retransmitTimer) {
            retransmitTimer = getOSFactory()->createTimer();
        }
        retransmitTimer->setPeriodicTimer(std::make_shared<RetransmitTick>(weak_from_this()), retransmitIntervalMs);
        pendingTransaction->primitive = BFCP_HELLO;
        pendingTransaction->confId = static_cast<int32_t>(confId);
        pendingTransaction->userId = userId;
        // The resend in OnBfcpTimerFired uses the same transaction id of 1024, so a retry repeats
        // this hello rather than opening a new transaction.
        writeMessage(BFCP_HELLO, confId, userId, 0, 0, 1024, 0, true);
    }
    fSessionStarted = true;
    return true;
}

bool BfcpHandler::StopBfcpSession() {
    fSessionStarted = false;
    {
        draxel::ScopedLock lock(remoteMutex_);
        // From here on datagrams are refused, and binding the same address again counts as a
        // change.
        remoteAddress.clear();
        remotePort = 0;
    }
    // A later tick finds nothing pending and sends nothing.
    pendingTransaction.reset();
    endTransaction();
    return true;
}

void BfcpHandler::startTransaction() {
    fInTransaction = true;
    ++transactionCounter;
    // The wire field has 16 bits, so only the low 16 bits of the counter are used.
    currentTransactionId = static_cast<uint16_t>(transactionCounter);
}

void BfcpHandler::endTransaction() {
    fInTransaction = false;
    currentTransactionId = 0;
}

// A server announces its own sharing straight away, while a client has to ask. For a client, true
// means only that a request is under way; the grant arrives through ProcessMessage.
bool BfcpHandler::StartLocalScreenShare() {
    if (!fSessionStarted) {
        return false;
    }
    if (fServerRole) {
        writeMessage(BFCP_FLOOR_STATUS, confId, userId, floorId, BFCP_GRANTED, 0, 0, true);
        return true;
    }
    // One transaction at a time: while a request or release is unanswered, nothing more is sent.
    if (fInTransaction) {
        return true;
    }
    startTransaction();
    writeMessage(BFCP_FLOOR_REQUEST, confId, userId, floorId, 0, currentTransactionId, 0, true);
    return true;
}

bool BfcpHandler::StopLocalScreenShare() {
    if (!fSessionStarted) {
        return false;
    }
    if (fServerRole) {
        writeMessage(BFCP_FLOOR_STATUS, confId, userId, floorId, BFCP_RELEASED, 0, 0, true);
        return true;
    }
    if (fInTransaction) {
        return true;
    }
    startTransaction();
    // Names the request to give back by lastRequestId, which on a client holds the id that came
    // with the grant.
    writeMessage(BFCP_FLOOR_RELEASE, confId, userId, floorId, 0, currentTransactionId, lastRequestId, true);
    return true;
}

void BfcpHandler::OnBfcpTimerFired() {
    CM_TRACE("BfcpHandler::OnBfcpTimerFired()");
    if (!pendingTransaction) {
        return;
    }
    // With maxRetries at 3, three ticks send again and the fourth gives up. The timer is dropped
    // as well, and StartBfcpSession creates a new one when it needs it.
    if (pendingTransaction->retries >= pendingTransaction->maxRetries) {
        pendingTransaction.reset();
        if (retransmitTimer) {
            retransmitTimer->killTimer();
            retransmitTimer.reset();
        }
        return;
    }
    ++pendingTransaction->retries;
    CM_TRACE("BfcpHandler::OnBfcpTimerFired() retry %d sending %s", pendingTransaction->retries,
             BfcpUtils::getPrimitiveAsString(pendingTransaction->primitive).c_str());
    writeMessage(pendingTransaction->primitive, static_cast<uint32_t>(pendingTransaction->confId),
                 pendingTransaction->userId, 0, 0, 1024, 0, true);
}

void BfcpHandler::ProcessMessage(const Ruzz_BINPACKET& packet) {
    // Decoding can shift the octets in the buffer, so it works on a copy and the caller's packet
    // stays unchanged.
    Ruzz_BINPACKET bin = packet;
    if (bin.length < 0 || bin.length > RUZZ_BINPACKET_MAX) {
        bin.length = 0;
    }
    Ruzz_BFCPPACKET msg;
    Ruzz_BFCPLIB_initBfcpPacket(&msg);
    bool more = false;
    if (!Ruzz_BFCPLIB_decodePacket(&msg, &more, &bin)) {
        CM_TRACE("BfcpHandler:ProcessMessage. Ignoring invalid message");
        return;
    }
    const uint16_t floor = msg.floorIds[0];
    CM_TRACE("processMessage: %s, confId: %i, userId: %i, floorId:%i,requestStatus: %s, transactionId: %i",
             BfcpUtils::getPrimitiveAsString(msg.primitive).c_str(), static_cast<int>(msg.confId), msg.userId, floor,
             BfcpUtils::getRequestStatusAsString(msg.requestStatus).c_str(), msg.transId);
    // An acknowledgement repeats the conference, user and transaction ids of the message it
    // answers, which lets the sender match it.
    const auto ack = [&](int primitive) {
        writeMessage(primitive, msg.confId, msg.userId, floor, 0, msg.transId, 0, false);
    };
    const auto dropPending = [&] {
        pendingTransaction.reset();
        if (retransmitTimer) {
            retransmitTimer->killTimer();
            retransmitTimer.reset();
        }
    };
    // Held until the end of the function, so the receiver stays alive through its callbacks. It is
    // null if the receiver is gone; replies are still sent then.
    std::shared_ptr<ICommonMedia::BfcpEvents> events = liveEvents();
    if (fServerRole) {
        switch (msg.primitive) {
            case BFCP_FLOOR_REQUEST:
                // On a server lastRequestId holds the transaction id of the latest request. A
                // repeated request therefore gets the same floor request id again, while a new one
                // moves it on by two, from 4 to 6 for example.
                if (msg.transId != lastRequestId) {
                    lastRequestId = msg.transId;
                    floorRequestId = static_cast<uint16_t>(floorRequestId + 2);
                }
                writeMessage(BFCP_FLOOR_REQUEST_STATUS, msg.confId, msg.userId, floor, BFCP_GRANTED, msg.transId,
                             floorRequestId, false);
                if (events) events->OnScreenShareStart();
                break;
            case BFCP_FLOOR_RELEASE:
                writeMessage(BFCP_FLOOR_REQUEST_STATUS, msg.confId, msg.userId, floor, BFCP_RELEASED, msg.transId,
                             floorRequestId, false);
                if (events) events->OnScreenShareStop();
                break;
            case BFCP_HELLO:
                ack(BFCP_HELLO_ACK);
                break;
            case BFCP_GOODBYE:
                ack(BFCP_GOODBYE_ACK);
                break;
            case BFCP_HELLO_ACK:
                dropPending();
                break;
            case BFCP_FLOOR_STATUS_ACK:
                if (events) events->OnToggleVideoPresoTransmit();
                break;
            default:
                break;
        }
        return;
    }
    switch (msg.primitive) {
        case BFCP_FLOOR_REQUEST_STATUS:
            ack(BFCP_FLOOR_REQ_STATUS_ACK);
            if (msg.requestStatus == BFCP_GRANTED) {
                lastRequestId = msg.floorRequestId;
                endTransaction();
                if (events) events->OnToggleVideoPresoTransmit();
            } else if (msg.requestStatus == BFCP_RELEASED && msg.floorRequestId == lastRequestId) {
                endTransaction();
                if (events) events->OnToggleVideoPresoTransmit();
            }
            break;
        // Tells of sharing by the other side, unlike the request status above, which answers this
        // client's own request or release.
        case BFCP_FLOOR_STATUS:
            ack(BFCP_FLOOR_STATUS_ACK);
            if (msg.requestStatus == BFCP_GRANTED) {
                if (events) events->OnScreenShareStart();
            } else if (msg.requestStatus == BFCP_RELEASED) {
                if (events) events->OnScreenShareStop();
            }
            break;
        case BFCP_HELLO_ACK:
            dropPending();
            break;
        case BFCP_ERROR:
            ack(BFCP_ERROR_ACK);
            break;
        default:
            CM_TRACE("processMessage - unexpected primitive received by FP: %s",
                     BfcpUtils::getPrimitiveAsString(msg.primitive).c_str());
            break;
    }
}

// Passes the octets on undecoded. From run() they lie in a buffer that the next datagram
// overwrites, so a receiver must copy what it wants to keep.
void BfcpHandler::receiveData(Draxel::media::rtp::Connection*, const void* bytes, unsigned length) {
    CM_TRACE("BfcpSinkHandler receiveData bytes-%d", static_cast<int>(length));
    if (length == 0) {
        return;
    }
    if (auto events = liveEvents()) {
        events->OnReceiveBfcpData(bytes, length);
    }
}

// Does not resend anything itself; the receiver of the event decides about that.
void BfcpHandler::onTimerFired(draxel::TimerHelper*) {
    CM_TRACE("BfcpHandler::onTimerFired() start");
    if (auto events = liveEvents()) {
        events->OnBfcpTimerFired();
    }
}

void BfcpHandler::run() {
    CM_TRACE("BfcpHandler::run()");
    try {
        unsigned char buffer[RUZZ_BINPACKET_MAX];
        while (fRunning) {
            const int bfcpFd = bfcpSocket ? bfcpSocket->getSocket() : -1;
            const int loopFd = loopbackSocket ? loopbackSocket->getSocket() : -1;
            if (bfcpFd < 0) {
                break;  // nothing left to read
            }
            // select overwrites the set, and on Linux the time-out too, so both are built anew in
            // each round.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(bfcpFd, &readable);
            int maxFd = bfcpFd;
            if (loopFd >= 0) {
                FD_SET(loopFd, &readable);
                maxFd = std::max(maxFd, loopFd);
            }
            // The microsecond field must stay below one million, so the slice has to be shorter
            // than 1000 ms.
            timeval slice{0, kWaitSliceMs * 1000};
            const int ready = ::select(maxFd + 1, &readable, nullptr, nullptr, &slice);
            // Tested before the sockets are touched, so a shutdown during the wait reads nothing
            // more.
            if (!fRunning) {
                break;
            }
            if (ready <= 0) {
                continue;  // time-out or interrupted: test fRunning again
            }
            if (FD_ISSET(bfcpFd, &readable)) {
                std::string from;
                int fromPort = 0;
                const int n = bfcpSocket->readFrom(buffer, sizeof buffer, from, fromPort);
                // A failed or empty read takes the other branch with a length of 0, which
                // receiveData ignores.
                if (n > 0 && !acceptsSource(from, fromPort)) {
                    CM_TRACE("BfcpHandler dropped a datagram from an unexpected source %s:%d", from.c_str(), fromPort);
                } else {
                    // The events may let go of the handler's last owner on
                    // this thread: the handler is kept alive across the call
                    // and, when it was the last reference, destroyed here with
                    // nothing of it read afterwards.
                    std::shared_ptr<BfcpHandler> self = weak_from_this().lock();
                    receiveData(nullptr, buffer, static_cast<unsigned>(n > 0 ? n : 0));
                    if (self && self.use_count() == 1) {
                        CM_TRACE("BfcpHandler::run() finished: the last reference went on its own thread");
                        // This runs the destructor on the current thread, so the return must
                        // follow at once: the loop condition would read a destroyed object.
                        self.reset();
                        return;
                    }
                }
            }
            if (loopFd >= 0 && FD_ISSET(loopFd, &readable)) {
                CM_TRACE("Local socket received data");
                std::string from;
                int fromPort = 0;
                // The content does not matter, but the octets must be read, or select would report
                // the socket as readable again immediately.
                const int n = loopbackSocket->readFrom(buffer, sizeof buffer, from, fromPort);
                CM_TRACE("Local socket received %d bytes", n);
            }
        }
    } catch (const std::exception& e) {
        CM_TRACE("BfcpHandler::run() ended by an exception: %s", e.what());
    } catch (...) {
        CM_TRACE("BfcpHandler::run() ended by an unknown exception");
    }
    CM_TRACE("BfcpHandler::run() finished");
}

// Returns a strong reference and releases the mutex before the caller uses it, so callbacks run
// without this lock and may call Init.
std::shared_ptr<ICommonMedia::BfcpEvents> BfcpHandler::liveEvents() {
    draxel::ScopedLock lock(eventsMutex_);
    return bfcpEvents.lock();
}

void BfcpHandler::ResetBfcpConnectionPtr() { m_presoConnControl.reset(); }
