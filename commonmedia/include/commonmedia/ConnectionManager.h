#pragma once
// The network side of one guest video call: the engine's connection factory,
// the RTP/RTCP connection pairs of audio, main video and presentation video,
// the BFCP control connection, the ICE machine, the TURN configuration, the
// SRTP master keys of the three media lines and the BFCP handler.
//
// Two modes, fixed by the first Init call:
// - ICE mode (InitWithIce): every connection is a TURN relay allocation;
//   candidates travel in the session descriptions and the ICE machine
//   concludes the path.
// - Host mode (InitNoIce): plain local ports, ICE option "host"; BFCP runs
//   over the handler's own UDP socket.
//
// Threads: no lock of its own. Every call comes from the media facade's task
// thread. The engine calls the BFCP handler's data sink on its network
// thread; that path does not touch the manager. The TURN password is never
// logged and the TURN user only masked.

#include <array>
#include <memory>
#include <string>

#include "commonmedia/BfcpHandler.h"
#include "commonmedia/ICommonMedia.h"
#include "commonmedia/SDPRecords.h"
#include "mediaengine/Connections.h"

class ConnectionManager {
public:
    using ConnectionPtr = Draxel::media::rtp::SharedPtr<Draxel::media::rtp::Connection>;
    using GroupPtr = Draxel::media::rtp::SharedPtr<Draxel::media::rtp::ConnectionGroup>;

    // Makes the BFCP handler and the first SRTP keys. Not ready.
    ConnectionManager();
    ~ConnectionManager();
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // Fresh random SRTP master keys (16 bytes) and salts (14 bytes) for the
    // three lines, key before salt, line by line.
    void ResetSRTPKeys();

    // ICE mode. `turnServer` is "name:port"; `systemMonitor` gives the local
    // IPv4 and IPv6 addresses. False when the server text has no port or TURN
    // cannot be configured with either address family; true otherwise, also
    // when the connections could not be made (then fReady stays false and no
    // ICE machine exists).
    [[nodiscard]] bool InitWithIce(const std::string& user, const std::string& password, const std::string& turnServer,
                                   const std::string& iceOption,
                                   std::weak_ptr<ICommonMedia::SystemMonitor> systemMonitor,
                                   std::weak_ptr<ICommonMedia::BfcpEvents> bfcpEvents, bool presentation);
    // Host mode; the result is fReady.
    [[nodiscard]] bool InitNoIce(std::weak_ptr<ICommonMedia::SystemMonitor> systemMonitor,
                                 std::weak_ptr<ICommonMedia::BfcpEvents> bfcpEvents, bool presentation);

    // The connection groups of audio, main video and, with presentation, the
    // BFCP control connection and presentation video (two attempts each).
    [[nodiscard]] bool CreateBasicConnections(bool iced);
    [[nodiscard]] bool AllocatePresoControl();
    [[nodiscard]] bool CreateAndInitIceMachine();

    // Drops every connection and the ICE machine; unless `keepDown`, makes
    // them again. The result is fReady (true when kept down).
    bool ResetIceMachine(bool keepDown);
    // Drops every connection, the ICE machine and the factory; the BFCP
    // handler stays.
    void Destroy();

    // ICE mode: hands the peer's text to the ICE machine once (a second call
    // only logs).
    void SetRemoteCandidates(const RemoteSDP& remote, const std::string& remoteText);
    void SetRemoteSdp(const std::string& remoteText);

    bool GetIsIced() const { return fIsIced; }
    bool GetIsIPv6() const { return fIsIPv6; }
    std::string GetIceOption() const;
    std::string GetLocalIp() const;
    bool IsIceInitialized() const;
    void GetIceConclusion(Draxel::media::rtp::Media_Type media, std::string& address, int& port) const;
    std::string GetLocalIceCandidateList(Draxel::media::rtp::Media_Type media) const;
    bool checkForValidRelayAddresses() const;
    int GetPresoRtpPortLocal() const;
    int GetPresoRtpPortRelay() const;
    int GetPresoControlPortLocal() const;
    int GetPresoControlPortRelay() const;

    // Forwarded to the BFCP handler unchanged.
    bool BindRemotePresoControl(const std::string& address, int port);
    bool StartBfcpSession(uint32_t confId, uint16_t userId, uint16_t floorId, bool isServer);
    bool StopBfcpSession();
    bool StartLocalScreenShare();
    bool StopLocalScreenShare();
    void OnBfcpTimerFired();
    void ProcessMessage(const Ruzz_BINPACKET& packet);

    // Inspection.
    bool hasIceMachine() const { return iceMachine != nullptr; }
    const Draxel::media::rtp::SharedPtr<Draxel::media::rtp::IceMachine>& getIceMachine() const { return iceMachine; }
    const std::shared_ptr<BfcpHandler>& getBfcpHandler() const { return bfcpHandler; }
    const ConnectionPtr& getControlConnection() const { return controlConnection; }
    bool IsIceInitiated() const { return fIceInitiated; }

    // Read by the facade (task thread).
    bool fReady = false;
    ConnectionPtr audioRtp, audioRtcp, videoRtp, videoRtcp, presoRtp, presoRtcp;
    std::array<SRTPKeyBytes, baseSDP::kSRTPLines> srtpKeys{};
    std::array<SRTPSaltBytes, baseSDP::kSRTPLines> srtpSalts{};

private:
    // One group with its connections; false when the attempt failed.
    bool CreateGroup(int components, int lowPort, int highPort, GroupPtr& group, ConnectionPtr& rtp,
                     ConnectionPtr& rtcp);
    bool TryTurn(bool ipv6, const std::string& user, const std::string& password, const std::string& turnServer,
                 const std::string& port, const std::list<std::pair<std::string, bool>>& addresses,
                 const std::string& localAddress);
    void DropConnections();

    Draxel::media::rtp::SharedPtr<Draxel::media::rtp::ConnectionFactory> connectionFactory;
    GroupPtr videoGroup, audioGroup, controlGroup, presoGroup;
    ConnectionPtr controlConnection;
    Draxel::media::rtp::SharedPtr<Draxel::media::rtp::IceMachine> iceMachine;
    bool fCreatedWithIce = true;
    std::string strIceOption;
    std::string strLocalIp;
    std::shared_ptr<BfcpHandler> bfcpHandler;
    bool fPresentation = false;
    bool fIceInitiated = false;
    std::weak_ptr<ICommonMedia::BfcpEvents> bfcpEvents;
    bool fIsIced = false;
    bool fIsIPv6 = false;
};
