#include "commonmedia/ConnectionManager.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

#include "commonmedia/ICMOSFactory.h"
#include "commonmedia/VideoUtils.h"
#include "os/shared/CMLog.h"
#include "zarvikcoreutils/LogMasking.h"

using namespace Draxel::media::rtp;

namespace {

const int kMinRelayPort = 21000;
const int kMaxRelayPort = 21899;
const int kAudioLowPort = 16384;
const int kAudioHighPort = 24575;
const int kVideoLowPort = 24576;
const int kVideoHighPort = 32768;
const int kAttempts = 2;
// Offer host and relayed candidates; the stream counts for the conclusion.
const int kIceCandidateKinds = 3;
const int kIceConcludes = 1;
const int kIceReserved = 0;

void randomBytes(unsigned char* out, int length) {
    if (RAND_bytes(out, length) != 1) {
        CM_TRACE("Alert! RAND_bytes failed, SRTP keys not renewed");
    }
}

}  // namespace

ConnectionManager::ConnectionManager() : bfcpHandler(std::make_shared<BfcpHandler>()) { ResetSRTPKeys(); }

ConnectionManager::~ConnectionManager() = default;

void ConnectionManager::ResetSRTPKeys() {
    for (int line = 0; line < baseSDP::kSRTPLines; ++line) {
        randomBytes(srtpKeys[line].data(), static_cast<int>(srtpKeys[line].size()));
        randomBytes(srtpSalts[line].data(), static_cast<int>(srtpSalts[line].size()));
    }
}

bool ConnectionManager::TryTurn(bool ipv6, const std::string& user, const std::string& password,
                                const std::string& turnServer, const std::string& port,
                                const std::list<std::pair<std::string, bool>>& addresses,
                                const std::string& localAddress) {
    strLocalIp = localAddress;
    fIsIPv6 = ipv6;
    std::list<TURNServer> servers;
    for (const auto& address : addresses) {
        if (address.second != ipv6) {
            continue;
        }
        TURNServer server;
        server.address = address.first;
        server.port = std::atoi(port.c_str());
        server.transport = 1;
        server.ipv6 = ipv6;
        servers.push_back(server);
        const std::string joined = address.first + ":" + port;
        CM_TRACE("configuring connectionFactory with localip of: %s connecting to: %s %s", strLocalIp.c_str(),
                 turnServer.c_str(), joined != turnServer ? joined.c_str() : "");
    }
    connectionFactory->setLocalAddress(strLocalIp);
    if (!strLocalIp.empty() && !servers.empty()) {
        MivexError error;
        if (connectionFactory->configureTURN(user, password, servers, kMinRelayPort, kMaxRelayPort, &error)) {
            return true;
        }
        CM_TRACE(ipv6 ? "Alert! configureTURN with ipv6 failed! Failed to connect to Turn server!"
                      : "Alert! configureTURN with ipv4 failed!, will try with ipv6 address again");
    } else {
        CM_TRACE(ipv6 ? "Alert! Cannot configure with empty ipv6 or empty remote ip list! Failed to connect to Turn "
                        "server!"
                      : "Alert! Cannot configure with empty ipv4 or empty remote ip list, will try with ipv6 address "
                        "again");
    }
    return false;
}

bool ConnectionManager::InitWithIce(const std::string& user, const std::string& password, const std::string& turnServer,
                                    const std::string& iceOption,
                                    std::weak_ptr<ICommonMedia::SystemMonitor> systemMonitor,
                                    std::weak_ptr<ICommonMedia::BfcpEvents> events, bool presentation) {
    fIsIced = true;
    fIceInitiated = false;
    strIceOption = iceOption;
    fPresentation = presentation;
    CM_TRACE("Attempting turn allocation with user=%s turn server:port=%s.",
             ZarvikCoreUtils::maskUserIdentifier(user).c_str(), turnServer.c_str());
    bfcpEvents = std::move(events);

    std::vector<std::string> pieces;
    VideoUtils::split(pieces, turnServer, ":");
    if (pieces.size() < 2) {
        return false;
    }
    std::string ipv4;
    std::string ipv6;
    if (auto monitor = systemMonitor.lock()) {
        ipv4 = monitor->getLocalAddressToUse();
        ipv6 = monitor->getLocalIPv6AddressToUse();
    } else {
        CM_TRACE("error - could not get lock on systemMonitor.");
    }
    connectionFactory = ConnectionFactory::create();
    if (!connectionFactory) {
        CM_TRACE("Alert! Couldn't create the connection factory");
        return false;
    }
    const auto addresses = getOSFactory()->getNetworkUtils()->toListofIpAddress(pieces[0]);
    CM_TRACE("Remote ip address list from %s with local ip: ipv6 - %s; ipv4 - %s", pieces[0].c_str(), ipv6.c_str(),
             ipv4.c_str());
    for (const auto& address : addresses) {
        CM_TRACE("\t %s", address.first.c_str());
    }
    if (!TryTurn(false, user, password, turnServer, pieces[1], addresses, ipv4) &&
        !TryTurn(true, user, password, turnServer, pieces[1], addresses, ipv6)) {
        return false;
    }

    if (!CreateBasicConnections(true)) {
        CM_TRACE("Alert! Couldn't create connections, Connection Manager not initialized.");
        fReady = false;
        return true;
    }
    CM_TRACE("video Connection relay address and port - %s - %d", videoRtp->getRelayAddress().c_str(),
             videoRtp->getRelayPort());
    CM_TRACE("video Connection reflex address and port - %s - %d", videoRtp->getReflexAddress().c_str(),
             videoRtp->getReflexPort());
    CM_TRACE("video Connection host address and port - %s - %d", videoRtp->getHostAddress().c_str(),
             videoRtp->getHostPort());
    CM_TRACE("audio Connection relay address and port - %s - %d", audioRtp->getRelayAddress().c_str(),
             audioRtp->getRelayPort());
    CM_TRACE("audio Connection reflex address and port - %s - %d", audioRtp->getReflexAddress().c_str(),
             audioRtp->getReflexPort());
    CM_TRACE("audio Connection host address and port - %s - %d", audioRtp->getHostAddress().c_str(),
             audioRtp->getHostPort());
    fReady = CreateAndInitIceMachine();
    return true;
}

bool ConnectionManager::InitNoIce(std::weak_ptr<ICommonMedia::SystemMonitor> systemMonitor,
                                  std::weak_ptr<ICommonMedia::BfcpEvents> events, bool presentation) {
    fIsIced = false;
    connectionFactory = ConnectionFactory::create();
    strIceOption = "host";
    fPresentation = presentation;
    if (auto monitor = systemMonitor.lock()) {
        const std::string ipv6 = monitor->getLocalIPv6AddressToUse();
        strLocalIp = ipv6.empty() ? monitor->getLocalAddressToUse() : ipv6;
        fIsIPv6 = !ipv6.empty();
    } else {
        CM_TRACE("error - could not get lock on systemMonitor.");
    }
    if (!connectionFactory) {
        CM_TRACE("Alert! Couldn't create the connection factory");
        fReady = false;
        return fReady;
    }
    connectionFactory->setLocalAddress(strLocalIp);
    bfcpEvents = std::move(events);
    fReady = CreateBasicConnections(true);
    return fReady;
}

bool ConnectionManager::CreateGroup(int components, int lowPort, int highPort, GroupPtr& group, ConnectionPtr& rtp,
                                    ConnectionPtr& rtcp) {
    MivexError error;
    group = connectionFactory ? connectionFactory->createConnectionGroup(components, lowPort, highPort, 1, &error)
                              : nullptr;
    if (!group) {
        return false;
    }
    rtp = group->getConnection(0);
    rtcp = group->getConnection(1);
    return true;
}

bool ConnectionManager::CreateBasicConnections(bool iced) {
    fCreatedWithIce = iced;
    const int components = iced ? 2 : 1;
    auto failed = [this](const ConnectionPtr& rtp, const ConnectionPtr& rtcp) {
        return !rtp || !rtcp || (fIsIced && (rtp->getRelayAddress().empty() || rtcp->getRelayAddress().empty()));
    };

    bool ok = false;
    for (int attempt = 0; attempt < kAttempts && !ok; ++attempt) {
        CM_TRACE("creating audio connectionGroup");
        if (!CreateGroup(components, kAudioLowPort, kAudioHighPort, audioGroup, audioRtp, audioRtcp)) {
            CM_TRACE("Alert! couldn't create audio connection group, this could mean that the network was down");
        } else {
            CM_TRACE("creating audio connections");
        }
        ok = audioGroup && !failed(audioRtp, audioRtcp);
        if (!ok) {
            CM_TRACE("Alert! Audio Connection object is NULL or Allocate resource failed. Will retry %d more time",
                     kAttempts - 1 - attempt);
            audioRtp.reset();
            audioRtcp.reset();
            audioGroup.reset();
        }
    }
    if (!ok) {
        return false;
    }

    ok = false;
    for (int attempt = 0; attempt < kAttempts && !ok; ++attempt) {
        CM_TRACE("creating video connectionGroup");
        if (!CreateGroup(components, kVideoLowPort, kVideoHighPort, videoGroup, videoRtp, videoRtcp)) {
            CM_TRACE("Alert! Failed to create Video Connection Group");
        } else {
            CM_TRACE("creating video connections");
        }
        ok = videoGroup && !failed(videoRtp, videoRtcp);
        if (!ok) {
            CM_TRACE("Alert! Video Connection object is NULL or Allocate resource failed. Will retry %d more time",
                     kAttempts - 1 - attempt);
            videoRtp.reset();
            videoRtcp.reset();
            videoGroup.reset();
        }
    }
    if (!ok) {
        return false;
    }

    if (!fPresentation) {
        return true;
    }
    if (!AllocatePresoControl()) {
        return false;
    }
    ok = false;
    for (int attempt = 0; attempt < kAttempts && !ok; ++attempt) {
        CM_TRACE("creating preso rtp connectionGroup");
        if (CreateGroup(2, kVideoLowPort, kVideoHighPort, presoGroup, presoRtp, presoRtcp)) {
            CM_TRACE("creating preso connections");
        }
        ok = presoGroup && !failed(presoRtp, presoRtcp);
        if (!ok) {
            CM_TRACE("Alert! Failed to create Preso rtp connection/Group. will retry %d more time",
                     kAttempts - 1 - attempt);
        }
    }
    if (!presoGroup || !presoRtp || !presoRtcp) {
        return false;
    }
    bfcpHandler->Init(bfcpEvents, controlConnection, strLocalIp, !fIsIced);
    return true;
}

bool ConnectionManager::AllocatePresoControl() {
    if (!fIsIced) {
        return true;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        CM_TRACE("creating preso control connectionGroup");
        MivexError error;
        controlGroup = connectionFactory->createConnectionGroup(1, kVideoLowPort, kVideoHighPort, 1, &error);
        if (controlGroup) {
            CM_TRACE("creating preso control connections");
            controlConnection = controlGroup->getConnection(0);
        }
        if (controlGroup && controlConnection && !controlConnection->getRelayAddress().empty()) {
            break;
        }
        CM_TRACE("Alert! Failed to create Preso Control Connection Group. will retry %d more time",
                 kAttempts - 1 - attempt);
    }
    return controlGroup && controlConnection;
}

bool ConnectionManager::CreateAndInitIceMachine() {
    if (!audioRtp || !videoRtp) {
        CM_TRACE("Initialization of ice failed, no audio or video connection has been created");
        return false;
    }
    fIceInitiated = false;
    iceMachine = connectionFactory->createIceMachine();
    if (!iceMachine) {
        return false;
    }
    bool added = iceMachine->addStream(audioRtp, audioRtcp, kIceCandidateKinds, kIceConcludes, kIceReserved) &&
                 iceMachine->addStream(videoRtp, videoRtcp, kIceCandidateKinds, kIceConcludes, kIceReserved);
    if (fPresentation) {
        added = added && iceMachine->addStream(presoRtp, presoRtcp, kIceCandidateKinds, kIceConcludes, kIceReserved) &&
                iceMachine->addStream(controlConnection, nullptr, kIceCandidateKinds, kIceConcludes, kIceReserved);
    }
    if (!added) {
        CM_TRACE("Alert! ICE machine refused a stream");
    }
    return iceMachine->start() && added;
}

void ConnectionManager::DropConnections() {
    audioRtp.reset();
    audioRtcp.reset();
    videoRtp.reset();
    videoRtcp.reset();
    audioGroup.reset();
    videoGroup.reset();
    controlConnection.reset();
    bfcpHandler->ResetBfcpConnectionPtr();
    controlGroup.reset();
    presoRtp.reset();
    presoRtcp.reset();
    presoGroup.reset();
    iceMachine.reset();
}

bool ConnectionManager::ResetIceMachine(bool keepDown) {
    CM_TRACE("Resetting ICE Machine");
    DropConnections();
    if (keepDown) {
        return true;
    }
    if (CreateBasicConnections(true)) {
        fReady = CreateAndInitIceMachine();
    } else {
        fReady = false;
    }
    return fReady;
}

void ConnectionManager::Destroy() {
    CM_TRACE("Destroying ConnectionManager objects");
    DropConnections();
    connectionFactory.reset();
}

void ConnectionManager::SetRemoteCandidates(const RemoteSDP& /*remote*/, const std::string& remoteText) {
    if (!fIsIced) {
        return;
    }
    if (fIceInitiated) {
        CM_TRACE("ICE already initiated, no-op");
        return;
    }
    fIceInitiated = true;
    CM_TRACE("Initiating TURN relay mode");
    SetRemoteSdp(remoteText);
}

void ConnectionManager::SetRemoteSdp(const std::string& remoteText) {
    if (remoteText.empty()) {
        CM_TRACE("Error - remote sdp is empty string");
        return;
    }
    if (!iceMachine || !iceMachine->setRemoteSdp(remoteText)) {
        CM_TRACE("Alert! the ICE machine did not take the remote candidates");
    }
}

std::string ConnectionManager::GetIceOption() const {
    if (strIceOption.empty()) {
        CM_TRACE("\nError - ice option is empty string");
    }
    return strIceOption;
}

std::string ConnectionManager::GetLocalIp() const {
    if (strLocalIp.empty()) {
        CM_TRACE("Error - localip is empty string");
    }
    return strLocalIp;
}

bool ConnectionManager::IsIceInitialized() const {
    if (!iceMachine) {
        CM_TRACE("iceMachine is not initialized");
        return false;
    }
    if (!fIsIced) {
        CM_TRACE("ice is not enabled for this Connection Manager");
        return false;
    }
    return true;
}

void ConnectionManager::GetIceConclusion(Media_Type media, std::string& address, int& port) const {
    if (!IsIceInitialized()) {
        CM_TRACE("\nERROR - cannot get ICE conslusion when ICE is not enabled");
        return;
    }
    if (!iceMachine->getConclusion(media, address, port)) {
        address.clear();
        port = 0;
    }
}

std::string ConnectionManager::GetLocalIceCandidateList(Media_Type media) const {
    if (!IsIceInitialized()) {
        CM_TRACE("\nERROR - cannot get candidate list when ICE is not enabled");
        return std::string();
    }
    return iceMachine->getLocalCandidates(media);
}

bool ConnectionManager::checkForValidRelayAddresses() const {
    return videoRtp && !videoRtp->getRelayAddress().empty() && audioRtp && !audioRtp->getRelayAddress().empty();
}

int ConnectionManager::GetPresoRtpPortLocal() const { return presoRtp ? presoRtp->getHostPort() : 0; }

int ConnectionManager::GetPresoRtpPortRelay() const { return presoRtp ? presoRtp->getRelayPort() : 0; }

int ConnectionManager::GetPresoControlPortLocal() const {
    if (fIsIced) {
        return controlConnection ? controlConnection->getHostPort() : 0;
    }
    return bfcpHandler->getLocalBfcpPort();
}

int ConnectionManager::GetPresoControlPortRelay() const {
    return controlConnection ? controlConnection->getRelayPort() : 0;
}

bool ConnectionManager::BindRemotePresoControl(const std::string& address, int port) {
    return bfcpHandler->BindRemote(address, port);
}

bool ConnectionManager::StartBfcpSession(uint32_t confId, uint16_t userId, uint16_t floorId, bool isServer) {
    return bfcpHandler->StartBfcpSession(confId, userId, floorId, isServer);
}

bool ConnectionManager::StopBfcpSession() { return bfcpHandler->StopBfcpSession(); }

bool ConnectionManager::StartLocalScreenShare() { return bfcpHandler->StartLocalScreenShare(); }

bool ConnectionManager::StopLocalScreenShare() { return bfcpHandler->StopLocalScreenShare(); }

void ConnectionManager::OnBfcpTimerFired() { bfcpHandler->OnBfcpTimerFired(); }

void ConnectionManager::ProcessMessage(const Ruzz_BINPACKET& packet) { bfcpHandler->ProcessMessage(packet); }
