// The media facade's screen share: whether the peer offers BFCP, the BFCP
// session, the local share requests with their prepare state, and the floor
// events the BFCP handler reports, each moved to the media task thread as a
// task. The presentation streams themselves are in CommonMediaStreams.cpp.

#include <algorithm>
#include <cstring>

#include "FacadeTask.h"
#include "commonmedia/CommonMedia.h"
#include "os/shared/CMLog.h"

using namespace Draxel::media::rtp;

namespace {

// Nobody waits for the result of this task, so a receive stream that fails to start is not
// reported from here.
class ScreenShareStart final : public FacadeTask {
public:
    explicit ScreenShareStart(std::weak_ptr<CommonMedia> media)
        : FacadeTask(std::move(media), [](CommonMedia& m) { (void)m.StartRxVideoPreso(nullptr); }) {}
};

class ScreenShareStop final : public FacadeTask {
public:
    explicit ScreenShareStop(std::weak_ptr<CommonMedia> media)
        : FacadeTask(std::move(media), [](CommonMedia& m) { (void)m.StopRxVideoPreso(nullptr); }) {}
};

// The direction is chosen when the task runs, not when it is posted, so several queued toggles
// each act on the state they find.
class ToggleVideoPresoTransmit final : public FacadeTask {
public:
    explicit ToggleVideoPresoTransmit(std::weak_ptr<CommonMedia> media)
        : FacadeTask(std::move(media), [](CommonMedia& m) {
              if (m.IsVideoPresoTxOngoing()) {
                  (void)m.StopTxVideoPreso(nullptr);
              } else {
                  (void)m.StartTxVideoPreso(nullptr);
              }
          }) {}
};

// The manager is looked up when the task runs, because it may have been replaced or removed since
// the timer fired.
class BfcpTimerTask final : public FacadeTask {
public:
    explicit BfcpTimerTask(std::weak_ptr<CommonMedia> media)
        : FacadeTask(std::move(media), [](CommonMedia& m) {
              if (ConnectionManager* manager = m.getConnectionManager()) {
                  manager->OnBfcpTimerFired();
              }
          }) {}
};

// A received datagram, copied: at most its first RUZZ_BINPACKET_MAX octets.
std::shared_ptr<Ruzz_BINPACKET> copyDatagram(const void* bytes, unsigned length) {
    auto packet = std::make_shared<Ruzz_BINPACKET>();
    Ruzz_BFCPLIB_clearBinPacket(packet.get());
    // Null bytes count as zero octets whatever the length says, which gives an empty packet and
    // keeps memcpy away from a null source.
    const unsigned kept = bytes != nullptr ? std::min<unsigned>(length, RUZZ_BINPACKET_MAX) : 0;
    if (kept > 0) {
        std::memcpy(packet->data, bytes, kept);
    }
    packet->length = static_cast<int32_t>(kept);
    return packet;
}

// The packet is shared with the task because the receive buffer may be reused before the task gets
// its turn.
class BfcpTask final : public FacadeTask {
public:
    BfcpTask(std::weak_ptr<CommonMedia> media, std::shared_ptr<Ruzz_BINPACKET> packet)
        : FacadeTask(std::move(media), [packet](CommonMedia& m) {
              if (ConnectionManager* manager = m.getConnectionManager()) {
                  manager->ProcessMessage(*packet);
              }
          }) {}
};

// The presentation prepare timer's callback: holds the facade weakly, so
// the timer the facade owns does not keep it alive.
class PresoPrepareTick final : public draxel::TimerCallback {
public:
    explicit PresoPrepareTick(std::weak_ptr<CommonMedia> media) : media_(std::move(media)) {}
    // The locked handle keeps the facade alive for the whole tick; once the facade is gone, a late
    // tick does nothing.
    void onTimerFired(draxel::TimerHelper* timer) override {
        if (auto media = media_.lock()) {
            media->onTimerFired(timer);
        }
    }

private:
    std::weak_ptr<CommonMedia> media_;
};

bool usableAddress(const std::string& address) { return !address.empty() && address != "0.0.0.0"; }

}  // namespace

// Judges the last parsed remote description, so SetRemoteSdp has to come first. Control and media
// both need an address and a port, and a peer that neither sends nor receives the presentation
// counts as unsupported.
bool CommonMedia::IsRemoteBfcpSupported() {
    const VideoParms& preso = remoteSdp.presoVideo;
    return remoteSdp.iVideoPresoControlPort != 0 && usableAddress(remoteSdp.iVideoPresoControlIp) &&
           usableAddress(preso.strVideoIPAddr) && preso.iVideoRTPPort != 0 && (preso.fVideoSend || preso.fVideoRecv);
}

bool CommonMedia::IsVideoPresoTxOngoing() {
    draxel::ScopedLock lock(mutex);
    return presoTxOngoing;
}

// Runs at most one session until StopBfcpSession clears bfcpStarted. False also means "already
// running" or "not offered", so it is not proof of a failure.
bool CommonMedia::StartBfcpSession() {
    if (!screenShareEnabled || bfcpStarted || !IsRemoteBfcpSupported() || !connectionManager) {
        return false;
    }
    const VideoParms& preso = remoteSdp.presoVideo;
    CM_TRACE("StartBfcpSession(). Bind Preso Video Remote address-%s:%d", preso.strVideoIPAddr.c_str(),
             remoteSdp.iVideoPresoControlPort);
    // A failed bind is only logged; the start below is still tried and decides the result.
    if (!connectionManager->BindRemotePresoControl(preso.strVideoIPAddr, remoteSdp.iVideoPresoControlPort)) {
        CM_TRACE("Alert! binding the remote BFCP address failed");
    }
    // A peer that only serves the floor makes this side its client, with the
    // peer's ids; otherwise this side serves with its own.
    const bool started = remoteSdp.fBfcpRemoteServerOnly
                             ? connectionManager->StartBfcpSession(static_cast<uint32_t>(remoteSdp.iBfcpConfId),
                                                                   static_cast<uint16_t>(remoteSdp.iBfcpUserId),
                                                                   static_cast<uint16_t>(remoteSdp.iBfcpFloorId), false)
                             : connectionManager->StartBfcpSession(15, 15, 2, true);
    // After a failure the flag stays false, so a later call can try again.
    if (started) {
        bfcpStarted = true;
    }
    return started;
}

// The order matters: the local share is withdrawn while the BFCP session still exists, then the
// streams stop, and the session ends last.
void CommonMedia::StopBfcpSession() {
    if (!screenShareEnabled) {
        return;
    }
    (void)StopScreenShare();
    if (IsVideoPresoTxOngoing()) {
        (void)StopTxVideoPreso(nullptr);
    }
    if (IsVideoPresoReceiving()) {
        (void)StopRxVideoPreso(nullptr);
    }
    CM_TRACE("StopBfcpSession()");
    if (connectionManager) {
        (void)connectionManager->StopBfcpSession();
    }
    // Cleared even without a manager, so that the next StartBfcpSession is not refused as already
    // running.
    bfcpStarted = false;
}

// Asks for the floor and marks the share as pending; the presentation stream is not started here.
// If the stream is still not running at the next timer tick, onTimerFired drops the mark, and a
// new request is accepted again.
bool CommonMedia::StartScreenShare() {
    CM_TRACE("StartScreenShare TX");
    {
        draxel::ScopedLock lock(mutex);
        if (presoTxPrepareOrOngoing) {
            CM_TRACE("can not start local screen share, because there has another screen share!");
            return false;
        }
    }
    // Killed outside the lock: a running tick takes it.
    if (presoPrepareTimer) {
        presoPrepareTimer->killTimer();
    }
    // A fresh timer counts the prepare period from this request, not from an earlier one.
    presoPrepareTimer = getOSFactory()->createTimer();
    presoPrepareTimer->setPeriodicTimer(std::make_shared<PresoPrepareTick>(weak_from_this()), presoPreparePeriodMs);
    bool receiving = false;
    {
        draxel::ScopedLock lock(mutex);
        presoTxPrepareOrOngoing = true;
        // Copied under the lock so that the receive stream can be stopped after the lock is
        // released.
        receiving = presoRx;
    }
    if (receiving) {
        (void)StopRxVideoPreso(nullptr);
    }
    return connectionManager && connectionManager->StartLocalScreenShare();
}

// Returns false without telling the peer when no share is pending or running. It clears only the
// pending mark: if presoTxOngoing is still true at the next tick, onTimerFired sets the mark
// again.
bool CommonMedia::StopScreenShare() {
    CM_TRACE("StopScreenShare TX");
    {
        draxel::ScopedLock lock(mutex);
        if (!presoTxPrepareOrOngoing) {
            return false;
        }
    }
    if (presoPrepareTimer) {
        presoPrepareTimer->killTimer();
    }
    presoPrepareTimer = getOSFactory()->createTimer();
    presoPrepareTimer->setPeriodicTimer(std::make_shared<PresoPrepareTick>(weak_from_this()), presoPreparePeriodMs);
    {
        draxel::ScopedLock lock(mutex);
        presoTxPrepareOrOngoing = false;
    }
    return connectionManager && connectionManager->StopLocalScreenShare();
}

// Brings the pending mark back in line with the real stream state on each tick. A request sets the
// mark to true; with presoTxOngoing false the tick makes it false, and with a running stream it
// stays true.
void CommonMedia::onTimerFired(draxel::TimerHelper* /*timer*/) {
    CM_TRACE("CommonMedia::onTimerFired() start");
    draxel::ScopedLock lock(mutex);
    presoTxPrepareOrOngoing = presoTxOngoing;
}

void CommonMedia::OnScreenShareStart() {
    postTask([](std::weak_ptr<CommonMedia> self) { return std::make_shared<ScreenShareStart>(std::move(self)); });
}

void CommonMedia::OnScreenShareStop() {
    postTask([](std::weak_ptr<CommonMedia> self) { return std::make_shared<ScreenShareStop>(std::move(self)); });
}

// The lambda holds the caller's raw pointer, so postTask has to run it before returning. The task
// it makes owns a copy of the octets and may run later.
void CommonMedia::OnReceiveBfcpData(const void* bytes, unsigned length) {
    postTask([bytes, length](std::weak_ptr<CommonMedia> self) {
        return std::make_shared<BfcpTask>(std::move(self), copyDatagram(bytes, length));
    });
}

void CommonMedia::OnBfcpTimerFired() {
    postTask([](std::weak_ptr<CommonMedia> self) { return std::make_shared<BfcpTimerTask>(std::move(self)); });
}

void CommonMedia::OnToggleVideoPresoTransmit() {
    postTask(
        [](std::weak_ptr<CommonMedia> self) { return std::make_shared<ToggleVideoPresoTransmit>(std::move(self)); });
}
