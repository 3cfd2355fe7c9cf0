// The media facade's sessions and streams: UpdateStreams, the session set,
// each direction of audio, main video and presentation video, key frames,
// mute and its re-INVITE, bandwidths and RTCP feedback.

#include <algorithm>

#include "commonmedia/CommonMedia.h"
#include "os/shared/CMLog.h"

using namespace Draxel::media::rtp;

namespace {

// The engine's parameters of an SRTP line, or none (suite 0).
bool cryptoOf(const baseSDP& sdp, int line, CryptoParams& params) {
    // A line without a suite leaves params untouched, so the caller must go by the return value
    // and not by what params holds.
    if (sdp.eSRTPSuite[line] == SRTP_SUITE_NONE) {
        return false;
    }
    params.suite = sdp.eSRTPSuite[line];
    // Both copies take their length from the description, so the key and salt held there must fit
    // masterKey and masterSalt.
    std::copy(sdp.srtpKey[line].begin(), sdp.srtpKey[line].end(), params.masterKey);
    std::copy(sdp.srtpSalt[line].begin(), sdp.srtpSalt[line].end(), params.masterSalt);
    return true;
}

// Holds the parameters of one line while a call uses them, then wipes them.
// A direction is keyed only when both descriptions carry a suite on the
// line: a peer that answers without crypto gets plain RTP both ways, never
// packets under a key it does not know.
class LineKeys {
public:
    // sdp is the side whose key is used and other is the side that must also carry a suite.
    // Senders pass localSdp first and receivers pass remoteSdp first, so each direction is keyed
    // by the party that sends it. Because && tests other first, no key is copied when the other
    // side has no suite.
    LineKeys(const baseSDP& sdp, int line, const baseSDP& other)
        : present_(other.eSRTPSuite[line] != SRTP_SUITE_NONE && cryptoOf(sdp, line, params_)) {}
    ~LineKeys() {
        std::fill(std::begin(params_.masterKey), std::end(params_.masterKey), 0);
        std::fill(std::begin(params_.masterSalt), std::end(params_.masterSalt), 0);
    }
    LineKeys(const LineKeys&) = delete;
    LineKeys& operator=(const LineKeys&) = delete;
    // Null means plain RTP for the call. The pointer leads into this object, so it must not be
    // used after the LineKeys goes out of scope.
    const CryptoParams* get() const { return present_ ? &params_ : nullptr; }

private:
    // Must stay declared before present_: members are built in declaration order, and the
    // initializer of present_ fills params_ through cryptoOf.
    CryptoParams params_;
    bool present_;
};

// Sets a flag for the life of a scope.
class BusyScope {
public:
    // Scopes on the same flag do not nest: the end of an inner one clears the flag while the outer
    // one is still running.
    explicit BusyScope(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    ~BusyScope() { flag_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    std::atomic<bool>& flag_;
};

}  // namespace

// Turns the stored listener into an owning pointer under eventsMutex_ and releases the mutex on
// return. The caller therefore runs its callback without the lock, while the pointer keeps the
// listener alive until the callback is over. The result is empty once the listener is gone, so
// callers test it first.
std::shared_ptr<ICommonMedia::RequestEvents> CommonMedia::lockRequestEvents() {
    draxel::ScopedLock lock(eventsMutex_);
    return requestEvents.lock();
}

std::shared_ptr<ICommonMedia::VideoEvents> CommonMedia::lockVideoEvents() {
    draxel::ScopedLock lock(eventsMutex_);
    return videoEvents.lock();
}

// Brings the running streams in line with remoteSdp: sessions first, then bandwidth and feedback,
// then each direction is stopped or started by comparing its flag with the description. A failed
// step does not end the pass; the later ones still run and the return value turns false. text is
// only handed on with the remote candidates.
bool CommonMedia::UpdateStreams(const std::string& text, ErrorPtr* error) {
    CM_TRACE("CommonMedia::UpdateStreams().");
    // The flag stays set through every return below, including the one for a missing connection.
    BusyScope busy(busyForHardwareChange);
    if (!connected) {
        if (error != nullptr) {
            *error = createCommonMediaError(CommonMediaNotConnected);
        }
        return false;
    }
    // Runs before the steps below because they act on the sessions it creates. When it fails, the
    // start methods that find a null session log it and return true, so it is this result that
    // carries the failure.
    bool result = InitMediaSessions(error);
    HandleTransmitBandwidthChange();
    UpdateRtcpFbAttributes();

    if (screenShareEnabled) {
        const VideoParms& preso = remoteSdp.presoVideo;
        if (!bfcpStarted && IsRemoteBfcpSupported()) {
            // The call stands on the left of && here and in the steps below, so an earlier failure
            // cannot short-circuit it away.
            result = StartBfcpSession() && result;
        } else if (bfcpStarted) {
            if (IsRemoteBfcpSupported()) {
                if (IsVideoPresoTxOngoing() && !preso.fVideoRecv) {
                    result = StopTxVideoPreso(error) && result;
                }
                if (IsVideoPresoReceiving() && !preso.fVideoSend) {
                    result = StopRxVideoPreso(error) && result;
                }
            } else {
                StopBfcpSession();
            }
        }
    }

    const VideoParms& main = remoteSdp.mainVideo;
    // A changed address or port is handled as a stop followed by a start. StopTxVideo clears
    // videoTx even when the engine reports an error, so the next block can start again towards the
    // new target within the same pass. For example, a move from port 5004 to 5010 stops here and
    // restarts just below.
    if (videoTx &&
        (!main.fVideoSend || main.strVideoIPAddr != boundVideoAddress || main.iVideoRTPPort != remoteVideoPort)) {
        result = StopTxVideo(error) && result;
    }
    // A local mute keeps transmission down even if the remote description allows it. The codec has
    // to be created before StartTxVideo, and the self view is stopped and restarted around that
    // start whatever it returns.
    if (!videoTx && !videoMuted && main.fVideoSend) {
        result = CreateTxVideoCodec(error) && result;
        StopSelfView();
        result = StartTxVideo(error) && result;
        StartSelfView();
    }
    bool presoOngoing = false;
    {
        // presoTxOngoing is written under mutex, so it is copied out here and the lock is dropped
        // before the codec is created.
        draxel::ScopedLock lock(mutex);
        presoOngoing = presoTxOngoing;
    }
    if (!presoOngoing && remoteSdp.presoVideo.fVideoSend) {
        result = CreateTxVideoPresoCodec(error) && result;
    }
    // While main video is not being received and the description does not ask for it, OnAudioOnly
    // is sent on each pass, not just on the first.
    if (!videoRx) {
        if (!main.fVideoRecv) {
            CM_TRACE("Audio-only connection -- triggering AudioOnly callback.");
            if (auto events = lockVideoEvents()) {
                events->OnAudioOnly();
            }
        } else {
            result = StartRxVideo(error) && result;
        }
    } else if (!main.fVideoRecv) {
        result = StopRxVideo(error) && result;
    }
    // Same pattern as main video: the stop clears audioTx, and the check after it restarts towards
    // the new address or port. This relies on boundAudioAddress still holding the old target,
    // since StartTxAudio is what replaces it.
    if (audioTx && (!remoteSdp.fAudioSend || remoteSdp.strAudioIPAddr != boundAudioAddress ||
                    remoteSdp.iAudioRTPPort != remoteAudioPort)) {
        result = StopTxAudio(error) && result;
    }
    if (!audioTx && remoteSdp.fAudioSend) {
        result = StartTxAudio(error) && result;
    }
    if (audioRx && !remoteSdp.fAudioRecv) {
        result = StopRxAudio(error) && result;
    }
    if (!audioRx && remoteSdp.fAudioRecv) {
        result = StartRxAudio(error) && result;
    }
    CM_TRACE("MuteState: m_VideoMuteStatePending=%d", videoMuteStatePending);
    // A new description ends the wait for the re-INVITE sent by MuteVideo. This must be cleared
    // before the queued request is replayed, or MuteVideo would see a change still pending and
    // queue or cancel the request instead of carrying it out.
    videoMuteStatePending = 0;
    if (nextVideoMuteState != 0) {
        // Copied and cleared before the call so the request is replayed once. 1 stands for mute
        // and 2 for unmute. Say unmute was pending and the user muted meanwhile: next is 1, and
        // MuteVideo(true) now mutes the engine and, if video is being sent, asks for another
        // re-INVITE.
        const int next = nextVideoMuteState;
        CM_TRACE("MuteState: processing next mute state, vmsn=%d", next);
        nextVideoMuteState = 0;
        MuteVideo(next == 1);
    }
    const bool iced = connectionManager && connectionManager->GetIsIced();
    // Evaluated after the stops and starts above, so the flags show the outcome of this pass. With
    // audio and main video idle in both directions the sessions are dropped and ICE is reset;
    // otherwise the remote candidates are handed over.
    if (!videoRx && !audioRx && !videoTx && !audioTx) {
        result = DestroyMediaSessions(error) && result;
        if (iced) {
            connectionManager->ResetIceMachine(false);
        }
    } else if (iced) {
        connectionManager->SetRemoteCandidates(remoteSdp, text);
    }
    return result;
}

// Creates the sessions that do not exist yet and refreshes what may change between descriptions:
// remote bindings, transmit audio codec and DTMF payload. It can be called repeatedly, as existing
// sessions are kept. Failures are gathered in result and reported once at the end through
// engineError.
bool CommonMedia::InitMediaSessions(ErrorPtr* error) {
    CM_TRACE("InitMediaSessions entered");
    bool result = true;
    MivexError engineError;
    // Both are needed: the group creates the sessions and the manager supplies their RTP and RTCP
    // connections.
    if (!sessionGroup || !connectionManager) {
        if (error != nullptr) {
            *error = createCommonMediaError(CommonMediaUnknownError);
        }
        return false;
    }
    ConnectionManager& manager = *connectionManager;
    const bool iced = manager.GetIsIced();
    // RTCP is bound to the port after RTP, so an RTP port of 5004 gives 5005. Either connection
    // may be null, and a failed bind does not affect the result.
    auto bindPair = [](const ConnectionManager::ConnectionPtr& rtp, const ConnectionManager::ConnectionPtr& rtcp,
                       const std::string& address, int port) {
        MivexError ignored;
        if (rtp) {
            (void)rtp->bindRemote(address, port, 1, &ignored);
        }
        if (rtcp) {
            (void)rtcp->bindRemote(address, port + 1, 1, &ignored);
        }
    };
    // boundAudioAddress is compared but not updated here. UpdateStreams still needs the old value
    // afterwards to notice that a running transmission has to move; StartTxAudio then stores the
    // new one.
    if (iced && remoteSdp.strAudioIPAddr != boundAudioAddress) {
        CM_TRACE("Bind Audio Remote address-%s", remoteSdp.strAudioIPAddr.c_str());
        bindPair(manager.audioRtp, manager.audioRtcp, remoteSdp.strAudioIPAddr, remoteSdp.iAudioRTPPort);
    }
    // Needed for either direction, so a receive-only or send-only call also gets an audio session.
    // The main video session below is created without looking at the direction flags.
    if ((remoteSdp.fAudioSend || remoteSdp.fAudioRecv) && !audioSession) {
        audioSession = sessionGroup->addSession(Audio, manager.audioRtp, manager.audioRtcp, &engineError);
        if (!audioSession) {
            result = false;
        } else {
            const SharedPtr<Codec> codecs[] = {G722Codec::create(&engineError),
                                               G7221Codec::create(1, 115, &engineError),
                                               PCMUCodec::create(&engineError), G729ACodec::create(&engineError),
                                               OPUSCodec::create(116, &engineError)};
            // A null codec counts as a failure and is not added, but the loop goes on with the
            // others.
            for (const auto& codec : codecs) {
                result = codec && audioSession->addCodec(codec, &engineError) && result;
            }
            // MuteAudio may have been called while there was no session, when it could only store
            // the wish. It is applied to the new session here.
            if (audioMuted) {
                MuteAudio(true);
            }
        }
    }
    const VideoParms& main = remoteSdp.mainVideo;
    // As with audio, the new address is not stored here; StartTxVideo does that, after
    // UpdateStreams has compared the old one.
    if (iced && main.strVideoIPAddr != boundVideoAddress) {
        CM_TRACE("Bind Video Remote address-%s", main.strVideoIPAddr.c_str());
        bindPair(manager.videoRtp, manager.videoRtcp, main.strVideoIPAddr, main.iVideoRTPPort);
    }
    // Offers H.264 under both payload numbers. It captures result and engineError by reference, so
    // a codec that cannot be created or added makes the whole of InitMediaSessions fail.
    auto addH264 = [&](const SessionPtr& session) {
        for (int payload : {h264Mode1Payload, h264Mode0Payload}) {
            auto codec = H264AVCCodec::create(payload, 0, 0, 0, 0, 1, 0, false, {}, &engineError);
            result = codec && session->addCodec(codec, &engineError) && result;
        }
    };
    if (!videoSession) {
        videoSession = sessionGroup->addSession(Video, manager.videoRtp, manager.videoRtcp, &engineError);
        if (!videoSession) {
            result = false;
        } else {
            addH264(videoSession);
        }
    }
    const VideoParms& preso = remoteSdp.presoVideo;
    // Unlike audio and main video, the new address is stored right here. The BFCP session is
    // stopped before the connections are rebound, and UpdateStreams looks at bfcpStarted again
    // after this method returns.
    if (screenShareEnabled && iced && preso.strVideoIPAddr != boundPresoAddress) {
        if (bfcpStarted) {
            StopBfcpSession();
        }
        boundPresoAddress = preso.strVideoIPAddr;
        bindPair(manager.presoRtp, manager.presoRtcp, preso.strVideoIPAddr, preso.iVideoRTPPort);
    }
    if (screenShareEnabled && !presoSession) {
        // A separate error object keeps a failed presentation session out of the caller's result:
        // the call goes on without sharing, and the presentation start methods treat the null
        // session as nothing to do.
        MivexError presoError;
        presoSession = sessionGroup->addSession(Presentation, manager.presoRtp, manager.presoRtcp, &presoError);
        if (!presoSession) {
            CM_TRACE("Alert! add Video Preso Session failed with -%s", presoError.getDescription().c_str());
        } else {
            addH264(presoSession);
        }
    }
    // Runs only when the description names another codec than the current one.
    // DestroyMediaSessions sets currentTxAudioCodec back to PAYLOAD_NONE so that a new session has
    // its codec chosen again.
    if (audioSession && remoteSdp.eAudioCodec != currentTxAudioCodec) {
        SharedPtr<Codec> codec;
        bool known = true;
        switch (remoteSdp.eAudioCodec) {
            case PAYLOAD_PCMU:
                CM_TRACE("Create G711 TX codec");
                codec = PCMUCodec::create(&engineError);
                break;
            case PAYLOAD_G729:
                CM_TRACE("Create G729 TX codec");
                codec = G729ACodec::create(&engineError);
                break;
            case PAYLOAD_G7221:
                CM_TRACE("Create G7221-32K TX codec");
                // The payload number comes from the remote description, unlike the fixed 115
                // registered with the session above, because the receiver must recognise the
                // packets by its own number. Opus is treated the same way.
                codec = G7221Codec::create(1, remoteSdp.iAudioPayload, &engineError);
                break;
            case PAYLOAD_G722:
                CM_TRACE("Create G722 TX codec");
                codec = G722Codec::create(&engineError);
                break;
            case PAYLOAD_OPUS:
                CM_TRACE("Create Opus TX codec");
                codec = OPUSCodec::create(remoteSdp.iAudioPayload, &engineError);
                break;
            default:
                // An unlisted codec leaves both the session's transmit codec and
                // currentTxAudioCodec as they were and is not counted as a failure.
                known = false;
                break;
        }
        if (known) {
            currentTxAudioCodec = remoteSdp.eAudioCodec;
            result = codec && audioSession->setTransmitCodec(codec, &engineError) && result;
        }
    }
    if (audioSession) {
        auto audio = std::dynamic_pointer_cast<AudioSession>(audioSession);
        // A payload of 0 means the remote offered no DTMF. A nonzero one is passed to the engine
        // only when it differs from the last, so renegotiating with the same value does nothing
        // here.
        if (remoteSdp.iDTMFPayload != 0 && remoteSdp.iDTMFPayload != currentDtmfPayload && audio) {
            currentDtmfPayload = remoteSdp.iDTMFPayload;
            result = audio->setDTMFPayloadType(currentDtmfPayload, &engineError) && result;
        } else if (remoteSdp.iDTMFPayload == 0) {
            CM_TRACE("Warning! Remote endpoint did not advertise DTMF support. Cannot send DTMF");
        }
    }
    // Done even after a partial failure, so the sessions that were created still become available.
    publishSessions();
    if (!result) {
        assignEngineError(error, engineError);
    }
    return result;
}

// Removes the sessions and returns the bookkeeping to its initial values, so a later
// InitMediaSessions builds and binds everything afresh. ClearDTMF goes first, while the audio
// session still exists.
bool CommonMedia::DestroyMediaSessions(ErrorPtr* error) {
    CM_TRACE("Destroy the media sessions");
    ClearDTMF();
    bool result = true;
    MivexError engineError;
    {
        // Other threads stop seeing the sessions before they are removed.
        draxel::ScopedLock lock(mutex);
        publishedAudio.reset();
        publishedVideo.reset();
        publishedPreso.reset();
    }
    if (sessionGroup) {
        for (const SessionPtr* session : {&audioSession, &videoSession, &presoSession}) {
            if (*session) {
                // A session that cannot be removed does not keep the others from being removed,
                // and the local pointers are dropped below in either case.
                result = sessionGroup->removeSession(*session, &engineError) && result;
            }
        }
    }
    audioSession.reset();
    videoSession.reset();
    presoSession.reset();
    // These values describe the sessions just dropped. Left in place, they would make
    // InitMediaSessions take the codec, DTMF payload and remote addresses for already set, and the
    // new sessions would miss them.
    currentTxAudioCodec = PAYLOAD_NONE;
    currentDtmfPayload = 0;
    boundAudioAddress.clear();
    boundVideoAddress.clear();
    boundPresoAddress.clear();
    if (!result) {
        assignEngineError(error, engineError);
    }
    return result;
}

// Stores the target before starting, since UpdateStreams compares these two fields with later
// descriptions to detect a move. With no session it returns true but leaves audioTx false, so the
// next pass tries again.
bool CommonMedia::StartTxAudio(ErrorPtr* error) {
    CM_TRACE("StartTxAudio()");
    MivexError engineError;
    if (!audioSession) {
        CM_TRACE("Alert! StartTxAudio called with null m_audioSession");
        return true;
    }
    boundAudioAddress = remoteSdp.strAudioIPAddr;
    remoteAudioPort = remoteSdp.iAudioRTPPort;
    const LineKeys keys(localSdp, baseSDP::SRTP_LINE_AUDIO, remoteSdp);
    if (!audioSession->startMediaTransmit(boundAudioAddress, remoteAudioPort, keys.get(), &engineError)) {
        CM_TRACE("Alert! m_audioSession->startMediaTransmit failed with: %s", engineError.getDescription().c_str());
        assignEngineError(error, engineError);
        return false;
    }
    CM_TRACE("StartTxAudio-startMediaTransmit(sending to %s:%d) success", boundAudioAddress.c_str(), remoteAudioPort);
    audioTx = true;
    return true;
}

bool CommonMedia::StartRxAudio(ErrorPtr* error) {
    CM_TRACE("StartRxAudio()");
    MivexError engineError;
    if (!audioSession) {
        CM_TRACE("Alert! StartRxAudio called with null m_audioSession");
        return true;
    }
    // The description order is the reverse of StartTxAudio: incoming packets are protected with
    // the remote side's key.
    const LineKeys keys(remoteSdp, baseSDP::SRTP_LINE_AUDIO, localSdp);
    if (!audioSession->startMediaReceive(keys.get(), &engineError)) {
        CM_TRACE("Alert! m_audioSession->startMediaReceive failed with: %s", engineError.getDescription().c_str());
        assignEngineError(error, engineError);
        return false;
    }
    audioRx = true;
    return true;
}

bool CommonMedia::StopTxAudio(ErrorPtr* error) {
    CM_TRACE("StopTxAudio()");
    bool result = true;
    MivexError engineError;
    if (audioSession && !audioSession->stopMediaTransmit(&engineError)) {
        CM_TRACE("Alert! m_audioSession->stopMediaTransmit failed with: %s", engineError.getDescription().c_str());
        assignEngineError(error, engineError);
        result = false;
    }
    // Cleared even when the engine reports an error; otherwise UpdateStreams could not start
    // transmission again after an address change.
    audioTx = false;
    return result;
}

bool CommonMedia::StopRxAudio(ErrorPtr* error) {
    CM_TRACE("StopRxAudio()");
    bool result = true;
    MivexError engineError;
    if (audioSession && !audioSession->stopMediaReceive(&engineError)) {
        CM_TRACE("Alert! m_audioSession->stopMediaReceive failed with: %s", engineError.getDescription().c_str());
        assignEngineError(error, engineError);
        result = false;
    }
    audioRx = false;
    return result;
}

// Works like StartTxAudio, with one more step: the remote line's crypto parameters are given to
// the session before transmission starts. A failure of that step is logged only, while a failed
// start is returned and leaves videoTx false.
bool CommonMedia::StartTxVideo(ErrorPtr* error) {
    CM_TRACE("StartTxVideo()");
    MivexError engineError;
    if (!videoSession) {
        CM_TRACE("Alert! StartTxVideo called with null m_videoSession");
        return true;
    }
    boundVideoAddress = remoteSdp.mainVideo.strVideoIPAddr;
    remoteVideoPort = remoteSdp.mainVideo.iVideoRTPPort;
    {
        const LineKeys remoteKeys(remoteSdp, baseSDP::SRTP_LINE_MAIN_VIDEO, localSdp);
        MivexError cryptoError;
        if (!videoSession->setCryptoParams(remoteKeys.get(), true, &cryptoError)) {
            CM_TRACE("Alert! m_videoSession->setCryptoParams failed with: %s", cryptoError.getDescription().c_str());
        }
    }
    const LineKeys keys(localSdp, baseSDP::SRTP_LINE_MAIN_VIDEO, remoteSdp);
    if (!videoSession->startMediaTransmit(boundVideoAddress, remoteVideoPort, keys.get(), &engineError)) {
        CM_TRACE("Alert! m_videoSession->startMediaTransmit failed with: %s", engineError.getDescription().c_str());
        assignEngineError(error, engineError);
        return false;
    }
    CM_TRACE("StartTxVideo startMediaTransmit returned (sending to %s:%d)", boundVideoAddress.c_str(), remoteVideoPort);
    videoTx = true;
    return true;
}

// Prepares the session in order: local crypto parameters, remote address, render sink, then
// reception. The first two may fail with just a log entry; a failed sink or start ends the method
// with videoRx still false and no event sent.
bool CommonMedia::StartRxVideo(ErrorPtr* error) {
    MivexError engineError;
    if (!videoSession) {
        CM_TRACE("Alert! StartRxVideo called with null m_videoSession");
        return true;
    }
    {
        const LineKeys localKeys(localSdp, baseSDP::SRTP_LINE_MAIN_VIDEO, remoteSdp);
        MivexError cryptoError;
        if (!videoSession->setCryptoParams(localKeys.get(), false, &cryptoError)) {
            CM_TRACE("Alert! m_videoSession->setCryptoParams failed with: %s", cryptoError.getDescription().c_str());
        }
    }
    MivexError addressError;
    if (!videoSession->setRemoteAddress(remoteSdp.mainVideo.strVideoIPAddr, remoteSdp.mainVideo.iVideoRTPPort,
                                        &addressError)) {
        CM_TRACE("Alert! m_videoSession->setRemoteAddress failed with: %s", addressError.getDescription().c_str());
    }
    // With no sink registered yet, reception still starts; the sink is simply not set here.
    if (remoteRenderSink != nullptr && !videoSession->setRenderSink(remoteRenderSink, &remoteFormat, &engineError)) {
        CM_TRACE("Alert! m_videoSession->setRenderSink failed with: %s", engineError.getDescription().c_str());
        assignEngineError(error, engineError);
        return false;
    }
    const LineKeys keys(remoteSdp, baseSDP::SRTP_LINE_MAIN_VIDEO, localSdp);
    if (!videoSession->startMediaReceive(keys.get(), &engineError)) {
        CM_TRACE("Alert! m_videoSession->startMediaReceive failed with: %s", engineError.getDescription().c_str());
        assignEngineError(error, engineError);
        return false;
    }
    videoRx = true;
    CM_TRACE("triggering StartReceiveVideo callback");
    // Sent after videoRx is set, so a client that queries the state from its callback finds
    // reception running.
    if (auto events = lockVideoEvents()) {
        events->OnStartVideoReceive();
    }
    return true;
}

bool CommonMedia::StopTxVideo(ErrorPtr* error) {
    CM_TRACE("StopTxVideo()");
    bool result = true;
    MivexError engineError;
    if (videoSession && !videoSession->stopMediaTransmit(&engineError)) {
        CM_TRACE("Alert! m_videoSession->stopMediaTransmit failed with: %s", engineError.getDescription().c_str());
        assignEngineError(error, engineError);
        result = false;
    }
    videoTx = false;
    return result;
}

// Detaches the sink before stopping, so the engine no longer holds the client's renderer.
// OnStopReceiveVideo is sent even if there is no session or the engine fails to stop.
bool CommonMedia::StopRxVideo(ErrorPtr* error) {
    CM_TRACE("StopRxVideo()");
    bool result = true;
    if (videoSession) {
        MivexError sinkError;
        (void)videoSession->setRenderSink(nullptr, nullptr, &sinkError);
        MivexError engineError;
        if (!videoSession->stopMediaReceive(&engineError)) {
            CM_TRACE("Alert! m_videoSession->stopMediaReceive failed with: %s", engineError.getDescription().c_str());
            assignEngineError(error, engineError);
            result = false;
        }
    }
    videoRx = false;
    if (auto events = lockVideoEvents()) {
        events->OnStopReceiveVideo();
    }
    return result;
}

// Presentation runs in one direction at a time, so a running reception is stopped first and its
// errors are dropped. If transmission is already running, or there is no session, nothing is
// started and the result is true.
bool CommonMedia::StartTxVideoPreso(ErrorPtr* error) {
    CM_TRACE("StartTxVideoPreso()");
    if (IsVideoPresoReceiving()) {
        (void)StopRxVideoPreso(nullptr);
    }
    bool result = true;
    if (!presoSession || IsVideoPresoTxOngoing()) {
        CM_TRACE("Alert! StartTxVideoPreso called with null m_videoPresoSession");
    } else {
        boundPresoAddress = remoteSdp.presoVideo.strVideoIPAddr;
        remotePresoPort = remoteSdp.presoVideo.iVideoRTPPort;
        {
            const LineKeys remoteKeys(remoteSdp, baseSDP::SRTP_LINE_PRESO_VIDEO, localSdp);
            MivexError cryptoError;
            if (!presoSession->setCryptoParams(remoteKeys.get(), true, &cryptoError)) {
                CM_TRACE("Alert! m_videoPresoSession->setCryptoParams failed with: %s",
                         cryptoError.getDescription().c_str());
            }
        }
        const LineKeys keys(localSdp, baseSDP::SRTP_LINE_PRESO_VIDEO, remoteSdp);
        MivexError engineError;
        if (presoSession->startMediaTransmit(boundPresoAddress, remotePresoPort, keys.get(), &engineError)) {
            CM_TRACE("StartTxVideoPreso startMediaTransmit returned (sending to %s:%d)", boundPresoAddress.c_str(),
                     remotePresoPort);
            {
                // The flags are set in their own scope so the lock is released before the
                // callback, which may call back into this object.
                draxel::ScopedLock lock(mutex);
                presoTxOngoing = true;
                presoTxPrepareOrOngoing = true;
            }
            CM_TRACE("triggering StartTransmitVideo callback");
            if (auto events = lockVideoEvents()) {
                events->OnStartVideoPresoTransmit();
            }
        } else {
            CM_TRACE("Alert! m_videoPresoSession->startMediaTransmit failed with: %s",
                     engineError.getDescription().c_str());
            assignEngineError(error, engineError);
            result = false;
        }
    }
    // Settles the prepare flag on every path: it stays true if transmission runs, whether new or
    // earlier, and falls back to false after a failed start or without a session.
    draxel::ScopedLock lock(mutex);
    presoTxPrepareOrOngoing = presoTxOngoing;
    return result;
}

// Clears both flags and sends the event even when the engine fails to stop or there is no session.
bool CommonMedia::StopTxVideoPreso(ErrorPtr* error) {
    CM_TRACE("StopTxVideoPreso()");
    bool result = true;
    MivexError engineError;
    if (presoSession && !presoSession->stopMediaTransmit(&engineError)) {
        CM_TRACE("Alert! m_videoPresoSession->stopMediaTransmit failed with: %s", engineError.getDescription().c_str());
        assignEngineError(error, engineError);
        result = false;
    }
    // The client sees the new state when it is told.
    {
        draxel::ScopedLock lock(mutex);
        presoTxOngoing = false;
        presoTxPrepareOrOngoing = false;
    }
    CM_TRACE("triggering StopTransmitVideo callback");
    if (auto events = lockVideoEvents()) {
        events->OnStopTransmitVideoPreso();
    }
    return result;
}

// The mirror of StartTxVideoPreso: a running transmission is stopped first. Calling it while
// already receiving returns true and sends no second event.
bool CommonMedia::StartRxVideoPreso(ErrorPtr* error) {
    if (IsVideoPresoTxOngoing()) {
        (void)StopTxVideoPreso(nullptr);
    }
    if (!presoSession || IsVideoPresoReceiving()) {
        CM_TRACE("Alert! StartRxVideoPreso called with null m_videoPresoSession");
        return true;
    }
    {
        const LineKeys localKeys(localSdp, baseSDP::SRTP_LINE_PRESO_VIDEO, remoteSdp);
        MivexError cryptoError;
        if (!presoSession->setCryptoParams(localKeys.get(), false, &cryptoError)) {
            CM_TRACE("Alert! m_videoPresoSession->setCryptoParams failed with: %s",
                     cryptoError.getDescription().c_str());
        }
    }
    const VideoParms& preso = remoteSdp.presoVideo;
    MivexError addressError;
    if (!presoSession->setRemoteAddress(preso.strVideoIPAddr, preso.iVideoRTPPort, &addressError)) {
        CM_TRACE("Alert! m_videoPresoSession->setRemoteAddress failed with: %s", addressError.getDescription().c_str());
    }
    MivexError engineError;
    if (presoRenderSink != nullptr && !presoSession->setRenderSink(presoRenderSink, &presoFormat, &engineError)) {
        CM_TRACE("Alert! m_videoPresoSession->setRenderSink failed with: %s", engineError.getDescription().c_str());
        assignEngineError(error, engineError);
        return false;
    }
    const LineKeys keys(remoteSdp, baseSDP::SRTP_LINE_PRESO_VIDEO, localSdp);
    const bool secure = sdpHandler.UseSecureParms(baseSDP::SRTP_LINE_PRESO_VIDEO);
    // Keys are used only if sdpHandler also wants the line secured and both descriptions carry a
    // suite; if either condition fails, the engine gets null.
    if (!presoSession->startMediaReceive(secure ? keys.get() : nullptr, &engineError)) {
        CM_TRACE("Alert! m_videoPresoSession->startMediaReceive failed with: %s", engineError.getDescription().c_str());
        assignEngineError(error, engineError);
        return false;
    }
    {
        draxel::ScopedLock lock(mutex);
        presoRx = true;
    }
    if (auto events = lockVideoEvents()) {
        events->OnStartVideoPresoReceive();
    }
    return true;
}

// Does nothing, and sends no event, unless presentation video is being received. This makes the
// call from StartTxVideoPreso and repeated calls harmless, in contrast to StopRxVideo, which
// notifies each time.
bool CommonMedia::StopRxVideoPreso(ErrorPtr* error) {
    if (!presoSession || !IsVideoPresoReceiving()) {
        return true;
    }
    bool result = true;
    MivexError sinkError;
    (void)presoSession->setRenderSink(nullptr, nullptr, &sinkError);
    MivexError engineError;
    if (!presoSession->stopMediaReceive(&engineError)) {
        CM_TRACE("Alert! m_videoPresoSession->stopMediaReceive failed with: %s", engineError.getDescription().c_str());
        assignEngineError(error, engineError);
        result = false;
    }
    {
        draxel::ScopedLock lock(mutex);
        presoRx = false;
    }
    if (auto events = lockVideoEvents()) {
        events->OnStopReceiveVideoPreso();
    }
    return result;
}

bool CommonMedia::SendKeyFrame(ErrorPtr* error) {
    CM_TRACE("CommonMedia::SendKeyFrame()");
    if (!sessionGroup) {
        return true;
    }
    MivexError videoError;
    MivexError presoError;
    // Both requests are made before either result is looked at, so a failure on main video does
    // not hold back the presentation key frame. If both fail, the main video error is the one
    // reported.
    const bool video = sessionGroup->sendKeyFrame(Video, &videoError);
    const bool preso = sessionGroup->sendKeyFrame(Presentation, &presoError);
    if (!video || !preso) {
        assignEngineError(error, !video ? videoError : presoError);
        return false;
    }
    return true;
}

void CommonMedia::MuteAudio(bool mute) {
    CM_TRACE("MuteAudio(%s)", mute ? "true" : "false");
    audioMuted = mute;
    if (audioSession) {
        MivexError engineError;
        if (!(mute ? audioSession->mute(&engineError) : audioSession->unmute(&engineError))) {
            CM_TRACE("Alert! m_audioSession->%s failed with: %s", mute ? "mute" : "unmute",
                     engineError.getDescription().c_str());
        }
        // The engine's own state replaces the requested one, so audioMuted stays correct if the
        // call above failed. Without a session the request itself is kept, and InitMediaSessions
        // applies it later.
        audioMuted = audioSession->getMuteState();
    }
}

// Mutes in the engine at once, then asks for a re-INVITE if the stream itself has to stop or
// start. Only one such change is in flight at a time: videoMuteStatePending holds it (1 mute, 2
// unmute, 0 none), and nextVideoMuteState holds the latest opposite wish until UpdateStreams
// replays it.
void CommonMedia::MuteVideo(bool mute) {
    if (!videoSession) {
        videoMuted = mute;
        return;
    }
    // The request matches the change already under way, so a queued opposite one is out of date.
    // Mute, unmute, mute in quick succession gives pending 1, then next 2, then next 0, and a
    // single re-INVITE.
    if ((mute && videoMuteStatePending == 1) || (!mute && videoMuteStatePending == 2)) {
        CM_TRACE("MuteState: cancelling next mute state.");
        nextVideoMuteState = 0;
    } else if (videoMuteStatePending != 0) {
        CM_TRACE("MuteState: Setting next mute state to %s", mute ? "muted" : "unmuted");
        nextVideoMuteState = mute ? 1 : 2;
    } else if (mute == videoMuted) {
        CM_TRACE("MuteState: mute == m_bMivexVideoMuteState");
    } else {
        CM_TRACE("MuteState: No pending mute state, processing mute=%s, m_IsVideoTX=%s", mute ? "true" : "false",
                 videoTx ? "true" : "false");
        MivexError engineError;
        if (!(mute ? videoSession->mute(&engineError) : videoSession->unmute(&engineError))) {
            CM_TRACE("Alert! m_videoSession->%s failed with: %s", mute ? "mute" : "unmute",
                     engineError.getDescription().c_str());
        }
        videoMuted = videoSession->getMuteState();
        // Renegotiation is needed only when the stream contradicts the request: muting while
        // sending, or unmuting while not sending. Muting when nothing is sent ends here without a
        // re-INVITE.
        if (mute == videoTx) {
            // Set before the request goes out, so that a MuteVideo call made from the callback is
            // queued instead of starting a second re-INVITE.
            videoMuteStatePending = mute ? 1 : 2;
            ResetRemoteSdp();
            RequestReInvite();
        }
    }
}

void CommonMedia::RequestReInvite() {
    if (auto events = lockRequestEvents()) {
        events->OnRequestReInvite();
    }
}

void CommonMedia::SetStartingTransmitBandwidth(long bitsPerSecond) {
    // The limit is applied while the value is still a long, so a large request is cut down before
    // it is narrowed to 32 bits.
    startingTxBandwidth = static_cast<int32_t>(std::min<long>(bitsPerSecond, kMaxStartingBandwidth));
    // During a call only the starting value changes; the current bandwidth is left to
    // UpdateTransmitBandwidth.
    if (!connected) {
        currentTxBandwidth = startingTxBandwidth;
    }
    CM_TRACE("CommonMedia::SetStartingTransmitBandwidth (%ld)", bitsPerSecond);
}

void CommonMedia::SetStartingReceiveBandwidth(long bitsPerSecond) {
    startingRxBandwidth = static_cast<int32_t>(std::min<long>(bitsPerSecond, kMaxStartingBandwidth));
    if (connected) {
        CM_TRACE("CommonMedia::UpdateReceiveBandwidth (%ld)", bitsPerSecond);
        UpdateReceiveBandwidth(bitsPerSecond);
    } else {
        currentRxBandwidth = startingRxBandwidth;
        CM_TRACE("CommonMedia::SetStartingReceiveBandwidth (%ld)", bitsPerSecond);
    }
}

// Limits the request to the local description's maximum, where 0 means no limit, and passes it on
// in units of 1000 bits. With a maximum of 512000, a request for 1000000 becomes 512000 and the
// engine gets 512.
void CommonMedia::UpdateReceiveBandwidth(long bitsPerSecond) {
    CM_TRACE("Updating Receive Bandwidth. Previous-%ld. New-%ld", static_cast<long>(currentRxBandwidth), bitsPerSecond);
    currentRxBandwidth = static_cast<int32_t>(bitsPerSecond);
    CM_TRACE("Updating Receive Bandwidth. MySDP iMaxBandwidth-%d", localSdp.iMaxBandwidth);
    if (localSdp.iMaxBandwidth != 0) {
        currentRxBandwidth = std::min<int32_t>(localSdp.iMaxBandwidth, currentRxBandwidth);
    }
    if (sessionGroup) {
        MivexError engineError;
        // The starting bandwidth is set only if the maximum was accepted.
        if (!sessionGroup->setMaxMediaReceiveBandwidth(currentRxBandwidth / 1000, &engineError) ||
            !sessionGroup->setStartingMediaReceiveBandwidth(currentRxBandwidth / 1000, &engineError)) {
            CM_TRACE("Alert! receive bandwidth failed with: %s", engineError.getDescription().c_str());
        }
    }
}

// Limits the request to what the video profile allows for the remote's H.264 level, frame size and
// macroblock rate, then hands it to the engine. A profile limit of 768 means 768000 bits per
// second, so a request for 1000000 is stored as 768000 and passed on as 768.
void CommonMedia::UpdateTransmitBandwidth(long bitsPerSecond) {
    CM_TRACE("Updating Transmit Bandwidth. Previous-%ld. New-%ld", static_cast<long>(currentTxBandwidth),
             bitsPerSecond);
    currentTxBandwidth = static_cast<int32_t>(bitsPerSecond);
    const VideoParms& main = remoteSdp.mainVideo;
    const int level = H264ToMivexCodecLevel(ConvertToProfile(main.strVideoLevel));
    // Remote endpoints built on the same engine have one taken off their frame size before the
    // lookup; the floor of 0 covers a description that gives no size.
    const int frameSize = std::max(0, main.iFmtpMaxFrameSize - (isRemoteEndpointMivexBased() ? 1 : 0));
    VideoProfileSettings settings;
    auto profiles = getOSFactory()->getVideoProfileSettings();
    if (!profiles || !profiles->GetTXVideoProfileSettings(level, frameSize, main.iFmtpMaxMbps, settings)) {
        // Without a matching profile the limit is 0, which the check below reads as no limit, so
        // the request passes unchanged.
        settings.maxBandwidth = 0;
    }
    CM_TRACE("Updating Transmit Bandwidth. TX iSessionBW-%d.", settings.maxBandwidth);
    if (settings.maxBandwidth != 0) {
        currentTxBandwidth =
            static_cast<int32_t>(std::min<long>(currentTxBandwidth, static_cast<long>(settings.maxBandwidth) * 1000));
    }
    if (sessionGroup) {
        MivexError engineError;
        if (!sessionGroup->setMaxMediaBandwidth(currentTxBandwidth / 1000, &engineError)) {
            CM_TRACE("Alert! transmit bandwidth failed with: %s", engineError.getDescription().c_str());
        }
    }
}

// Can only lower the rate: a remote maximum at or above the current bandwidth, or one of 0,
// changes nothing, and neither does a description with main video sending off.
void CommonMedia::HandleTransmitBandwidthChange() {
    if (!remoteSdp.mainVideo.fVideoSend) {
        return;
    }
    CM_TRACE("MyRemoteSDP.iMaxBandwidth: %d", remoteSdp.iMaxBandwidth);
    if (remoteSdp.iMaxBandwidth != 0 && remoteSdp.iMaxBandwidth < currentTxBandwidth) {
        UpdateTransmitBandwidth(remoteSdp.iMaxBandwidth);
    }
}

// Goes through the update methods instead of copying the fields, so the profile and local
// description limits apply and the engine is told as well.
void CommonMedia::UpdateCurrentBandwithsToStarting() {
    CM_TRACE("updating current bandwidths to starting.  starting Tx bw = %ld.  starting Rx bw = %ld.",
             static_cast<long>(startingTxBandwidth), static_cast<long>(startingRxBandwidth));
    UpdateTransmitBandwidth(startingTxBandwidth);
    UpdateReceiveBandwidth(startingRxBandwidth);
}

// Passes the remote's FIR and PLI support to the group for main and presentation video. It runs on
// each UpdateStreams pass, so support that a new description drops is switched off again. Failures
// are ignored, as the streams can run without these settings.
void CommonMedia::UpdateRtcpFbAttributes() {
    if (!sessionGroup) {
        return;
    }
    const VideoParms& main = remoteSdp.mainVideo;
    const VideoParms& preso = remoteSdp.presoVideo;
    CM_TRACE("main-video-fir-enabled: %d, main-video-pli-enabled: %d", main.fIsFirSupported ? 1 : 0,
             main.fIsPliSupported ? 1 : 0);
    MivexError engineError;
    (void)sessionGroup->setFirEnabled(Video, main.fIsFirSupported, &engineError);
    (void)sessionGroup->setPliEnabled(Video, main.fIsPliSupported, &engineError);
    CM_TRACE("sharing-video-fir-enabled: %d, sharing-video-pli-enabled: %d", preso.fIsFirSupported ? 1 : 0,
             preso.fIsPliSupported ? 1 : 0);
    (void)sessionGroup->setFirEnabled(Presentation, preso.fIsFirSupported, &engineError);
    (void)sessionGroup->setPliEnabled(Presentation, preso.fIsPliSupported, &engineError);
}
