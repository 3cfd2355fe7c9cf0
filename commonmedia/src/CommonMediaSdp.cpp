// The media facade's transport set-up and local description: TURN
// credentials to an ICE-mode connection manager, or a host-mode one at the
// first local description, and the local record filled for the SDP handler.

#include <vector>

#include "commonmedia/CommonMedia.h"
#include "commonmedia/VideoUtils.h"
#include "draxel/SecureString.h"
#include "os/shared/CMLog.h"

using namespace Draxel::media::rtp;

namespace {

// Wipes the listed texts when the scope ends (decrypted credentials).
class WipeOnExit {
public:
    // Only pointers are kept, so each listed string has to outlive this object: declare the
    // strings first, since locals are destroyed in reverse order.
    explicit WipeOnExit(std::vector<std::string*> texts) : texts_(std::move(texts)) {}
    ~WipeOnExit() {
        for (std::string* text : texts_) {
            draxel::SecureStringUtils::DraxelZeroString(*text);
        }
    }
    // A copy would hold the same pointers and could write to the strings after they are gone.
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::vector<std::string*> texts_;
};

const char* levelNameOfProfile(int engineLevel) {
    return CommonMedia::LevelName(CommonMedia::MivexToH264CodecLevel(engineLevel));
}

}  // namespace

// Decrypts the credentials, then builds and checks a new ICE manager. A decryption or field-count
// failure returns before connectionManager is touched, so an earlier manager stays in use.
bool CommonMedia::InitializeIceMachine(const std::string& iv, const std::string& creds, const std::string& iceOption) {
    CM_TRACE("Creating Iced ConnectionManager()");
    std::string plain;
    std::vector<std::string> fields;
    // Set up before decryption, so that every return below wipes the text, even after a decryption
    // that failed halfway.
    WipeOnExit wipe({&plain});
    if (turnCredentialDecryptor.InitDecrypt(iv) != 0 || turnCredentialDecryptor.decryptDataBase64(creds, plain) != 0) {
        CM_TRACE("Alert! failure to decrypt TURN creds. Can't init ICE machine");
        return false;
    }
    VideoUtils::split(fields, plain, ",");
    std::vector<std::string*> fieldTexts;
    fieldTexts.reserve(fields.size());
    for (std::string& field : fields) {
        fieldTexts.push_back(&field);
    }
    // These pointers lead into the elements of fields, so the vector must not grow or be reordered
    // from here on.
    WipeOnExit wipeFields(fieldTexts);
    // Indexes 0 to 2 are read below, so fewer than three fields cannot be used; extra fields are
    // ignored.
    if (fields.size() < 3) {
        CM_TRACE("Alert! failure to acquire TURN creds. Can't init ICE machine");
        return false;
    }
    // A manager made earlier gives back its relay allocations first.
    if (connectionManager) {
        connectionManager->Destroy();
        connectionManager.reset();
    }
    // The new manager stays installed even if the checks below fail. GetLocalSdp then finds it and
    // returns an empty text while fReady is false.
    connectionManager = std::make_unique<ConnectionManager>();
    const bool initialised = connectionManager->InitWithIce(fields[1], fields[2], fields[0], iceOption, systemMonitor,
                                                            weak_from_this(), screenShareEnabled);
    return initialised && connectionManager->fReady && connectionManager->checkForValidRelayAddresses();
}

// Refills localSdp from the current settings on each call and lets the handler turn it into text.
// The result is empty when the manager is not ready, so callers must test for that.
std::string CommonMedia::GetLocalSdp() {
    // When ICE is wanted, InitializeIceMachine has to run first: a host manager made here is
    // reused by later calls until that method replaces it.
    if (!connectionManager) {
        CM_TRACE("Creating non iced ConnectionManager()");
        connectionManager = std::make_unique<ConnectionManager>();
        if (!connectionManager->InitNoIce(systemMonitor, weak_from_this(), screenShareEnabled)) {
            CM_TRACE("Alert! the host connection manager is not ready");
        }
    }
    ConnectionManager& manager = *connectionManager;
    if (!manager.fReady) {
        return std::string();
    }
    // The ICE machine has to exist before the addresses and ports are read from the manager
    // further down.
    if (manager.GetIsIced() && !manager.IsIceInitialized()) {
        manager.ResetIceMachine(false);
    }

    localSdp.Reset();
    // The ids 15, 15 and 2 are the ones StartBfcpSession passes when this side serves the floor,
    // so change both places together.
    localSdp.iBfcpConfId = 15;
    localSdp.iBfcpUserId = 15;
    localSdp.iBfcpFloorId = 2;
    localSdp.strClientType = clientType;
    localSdp.mainVideo.eVideoCodec = PAYLOAD_H264_MODE0 | PAYLOAD_H264_MODE1;
    localSdp.presoVideo.eVideoCodec = PAYLOAD_H264_MODE0 | PAYLOAD_H264_MODE1;
    localSdp.iH264Mode0Payload = h264Mode0Payload;
    localSdp.iH264Mode1Payload = h264Mode1Payload;
    localSdp.eAudioCodec = PAYLOAD_OPUS | PAYLOAD_G722 | PAYLOAD_G7221 | PAYLOAD_PCMU | PAYLOAD_G729;
    // The flags above form a set without order, so the order is given separately; both must name
    // the same codecs.
    localSdp.audioCodecOrder = {PAYLOAD_OPUS, PAYLOAD_G722, PAYLOAD_G7221, PAYLOAD_PCMU, PAYLOAD_G729};
    sdpHandler.fPresentation = screenShareEnabled;
    if (screenShareEnabled) {
        // Nothing is written here when sharing is off, so the handler then keeps the count it had.
        sdpHandler.iAnsweredMediaCount = 4;
    }

    auto profiles = getOSFactory()->getVideoProfileSettings();
    // Bandwidth and screen size go in before the profiles are queried, so that the answers can
    // reflect them.
    profiles->SetMaxDownloadBW(currentRxBandwidth);
    profiles->SetScreenResolution(screenWidth, screenHeight);
    VideoProfileSettings main;
    VideoProfileSettings preso;
    // If the main query fails, the presentation query is skipped. The description is still built,
    // from whatever values the two structures hold.
    if (!profiles->GetRXVideoProfileSettings(main) || !profiles->GetRXPresoVideoProfileSettings(preso)) {
        CM_TRACE("Alert! receive video profiles not available");
    }
    localSdp.mainVideo.strVideoLevel = levelNameOfProfile(main.level);
    // Only this field is scaled: a maxBandwidth of 2048 becomes 2048000, while maxBitrate is
    // copied as it is.
    localSdp.iMaxBandwidth = main.maxBandwidth * 1000;
    localSdp.mainVideo.iFmtpMaxBitRate = main.maxBitrate;
    localSdp.mainVideo.iFmtpMaxFrameSize = main.maxFrameSize;
    localSdp.mainVideo.iFmtpMaxMbps = main.maxMbps;
    localSdp.fMainVideoRecvOnly = videoMuted;
    localSdp.presoVideo.strVideoLevel = levelNameOfProfile(preso.level);
    localSdp.presoVideo.iFmtpMaxBitRate = preso.maxBitrate;
    localSdp.presoVideo.iFmtpMaxFrameSize = preso.maxFrameSize;
    localSdp.presoVideo.iFmtpMaxMbps = preso.maxMbps;

    const std::string iceOption = manager.GetIceOption();
    // Takes the ports from the relay side, with the video relay address as the default address for
    // the whole description. A missing RTP object gives port 0, which in SDP marks a media line as
    // not in use.
    auto fillRelay = [&] {
        localSdp.strOriginAddr = manager.GetLocalIp();
        localSdp.fIsIPv6 = manager.GetIsIPv6();
        localSdp.strDefaultLocalIPAddr = manager.videoRtp ? manager.videoRtp->getRelayAddress() : std::string();
        localSdp.mainVideo.iVideoRTPPort = manager.videoRtp ? manager.videoRtp->getRelayPort() : 0;
        localSdp.presoVideo.iVideoRTPPort = manager.GetPresoRtpPortRelay();
        localSdp.iVideoPresoControlPort = manager.GetPresoControlPortRelay();
        localSdp.iAudioRTPPort = manager.audioRtp ? manager.audioRtp->getRelayPort() : 0;
    };
    // Host mode uses the local address both as origin and as default. An option other than "host"
    // or "ice" sets no address or port here.
    if (iceOption == "host") {
        localSdp.strOriginAddr = manager.GetLocalIp();
        localSdp.strDefaultLocalIPAddr = localSdp.strOriginAddr;
        localSdp.fIsIPv6 = manager.GetIsIPv6();
        localSdp.mainVideo.iVideoRTPPort = manager.videoRtp ? manager.videoRtp->getHostPort() : 0;
        localSdp.presoVideo.iVideoRTPPort = manager.GetPresoRtpPortLocal();
        localSdp.iVideoPresoControlPort = manager.GetPresoControlPortLocal();
        localSdp.iAudioRTPPort = manager.audioRtp ? manager.audioRtp->getHostPort() : 0;
    } else if (iceOption == "ice") {
        if (!connected) {
            fillRelay();
        } else {
            if (localSdp.strDefaultLocalIPAddr.empty()) {
                CM_TRACE("ICE conclusion failed. inserting relay IP addr/port\n");
                fillRelay();
            }
            // A media line the peer turned down with port 0 must stay off in the answer. With a
            // remote main video port of 0, a local port of 50002 is replaced by 0.
            if (sdpHandler.HasRemoteSessions()) {
                if (remoteSdp.mainVideo.iVideoRTPPort == 0) {
                    localSdp.mainVideo.iVideoRTPPort = 0;
                }
                if (remoteSdp.presoVideo.iVideoRTPPort == 0) {
                    localSdp.presoVideo.iVideoRTPPort = 0;
                }
                if (remoteSdp.iVideoPresoControlPort == 0) {
                    localSdp.iVideoPresoControlPort = 0;
                }
            }
        }
    }

    // Keys and salts belong to the manager, so a description made after the manager is replaced
    // carries the new ones.
    if (sdpHandler.fUseSRTP) {
        for (int line = 0; line < baseSDP::kSRTPLines; ++line) {
            localSdp.setSRTPKey(line, manager.srtpKeys[line].data());
            localSdp.setSRTPSalt(line, manager.srtpSalts[line].data());
            localSdp.eSRTPSuite[line] = 1;
        }
    }

    sdpHandler.InitializeLocalSDP(localSdp);
    std::string text = sdpHandler.GetLocalSDP();
    // Only the logged copy is masked; the returned text still carries the SRTP keys, which the
    // peer needs.
    CM_TRACE("Mode: %s\nLocal SDP: %s", iceOption.c_str(), SDPHandler::MaskSecretsForLog(text).c_str());
    return text;
}

// Fills remoteSdp, which GetLocalSdp and the BFCP methods read later, so it has to run before they
// can follow the peer's choices.
void CommonMedia::SetRemoteSdp(const std::string& text) {
    CM_TRACE("Remote SDP:\n%s", SDPHandler::MaskSecretsForLog(text).c_str());
    sdpHandler.ParseTheSDP(text, remoteSdp);
    CM_TRACE("Parsed SDP:\n %s", SDPHandler::MaskSecretsForLog(remoteSdp.ToDiag()).c_str());
    if (connectionManager && connectionManager->GetIsIced()) {
        // The whole text is searched, so one candidate line under any media section is enough.
        // Without an ICE manager the flag keeps its earlier value.
        remoteHasCandidates = text.find("a=candidate") != std::string::npos;
    }
}

void CommonMedia::ResetRemoteSdp() { sdpHandler.ClearRemoteMediaSession(); }

// Asks the client for a re-INVITE once ICE has settled on an address for video or audio; one of
// them is enough. Without a manager both texts stay empty and nothing is sent.
void CommonMedia::RequestReInviteForICEConclusion() {
    std::string videoAddress;
    std::string audioAddress;
    int videoPort = 0;
    int audioPort = 0;
    if (connectionManager) {
        connectionManager->GetIceConclusion(Media_Video, videoAddress, videoPort);
        connectionManager->GetIceConclusion(Media_Audio, audioAddress, audioPort);
    }
    CM_TRACE("ICE Conclusion, video-%s %i. audio-%s %i. Send Re-Invite if not empty",
             videoAddress.empty() ? "empty" : videoAddress.c_str(), videoPort,
             audioAddress.empty() ? "empty" : audioAddress.c_str(), audioPort);
    if (videoAddress.empty() && audioAddress.empty()) {
        return;
    }
    std::shared_ptr<RequestEvents> events;
    {
        // The lock covers only the copy of the handle. The listener is called after its release,
        // so it may call back into code that takes eventsMutex_.
        draxel::ScopedLock lock(eventsMutex_);
        events = requestEvents.lock();
    }
    if (events) {
        events->OnRequestReInvite();
    }
}
