// The connection manager against a real TURN server (coturn on 127.0.0.1):
// relay allocations for every group, the failures before and during the
// allocation, host mode with floor control, and two managers that conclude
// ICE over host and over relay candidates.

#include <gtest/gtest.h>

#include "FacadeTestSupport.h"
#include "TestSupport.h"
#include "TurnServer.h"
#include "commonmedia/ConnectionManager.h"
#include "draxellogger/DraxelLogger.h"

using namespace Draxel::media::rtp;
using facadetest::kTurnPassword;
using facadetest::kTurnUser;
using facadetest::LoopbackMonitor;
using zarviktest::waitFor;

namespace {

// Builds the host:port text that InitWithIce takes. The first test also looks for this text in the
// log, so the two must stay the same.
std::string server(const zarviktest::TurnServer& turn) { return "127.0.0.1:" + std::to_string(turn.port()); }

// Both bounds are included. A port outside them cannot be a relay port of this server.
bool inRelayRange(const zarviktest::TurnServer& turn, int port) {
    return port >= turn.minRelayPort() && port <= turn.maxRelayPort();
}

// The last argument of InitWithIce is true here, and presentation and control connections are then
// expected beside audio and video. The capture is made before the call, so the search for
// credentials at the end covers what the allocation logs.
TEST(ConnectionManager, InitWithIceAllocatesARelayForEveryGroup) {
    zarviktest::TurnServer turn(kTurnUser, kTurnPassword);
    auto monitor = std::make_shared<LoopbackMonitor>();
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    ConnectionManager manager;
    // An ASSERT, because the code below reads through connections that a failed call may not have
    // made.
    ASSERT_TRUE(manager.InitWithIce(kTurnUser, kTurnPassword, server(turn), "ice", monitor,
                                    std::weak_ptr<ICommonMedia::BfcpEvents>(), true));
    EXPECT_TRUE(manager.fReady);
    EXPECT_TRUE(manager.hasIceMachine());
    EXPECT_TRUE(manager.IsIceInitialized());
    EXPECT_TRUE(manager.GetIsIced());
    EXPECT_FALSE(manager.GetIsIPv6());
    EXPECT_EQ(manager.GetIceOption(), "ice");
    EXPECT_EQ(manager.GetLocalIp(), "127.0.0.1");
    EXPECT_TRUE(manager.checkForValidRelayAddresses());
    // Seven connections are checked: an RTP and RTCP pair each for audio, video and presentation,
    // and the single control connection. ASSERT_TRUE ends the test on a null pointer before the
    // next line reads through it.
    for (const auto& connection : {manager.audioRtp, manager.audioRtcp, manager.videoRtp, manager.videoRtcp,
                                   manager.presoRtp, manager.presoRtcp, manager.getControlConnection()}) {
        ASSERT_TRUE(connection);
        EXPECT_EQ(connection->getRelayAddress(), "127.0.0.1");
        EXPECT_TRUE(inRelayRange(turn, connection->getRelayPort())) << connection->getRelayPort();
    }
    // The two port ranges must not overlap: 24575 is accepted for audio and 24576 is the lowest
    // port accepted for video.
    EXPECT_GE(manager.audioRtp->getHostPort(), 16384);
    EXPECT_LE(manager.audioRtp->getHostPort(), 24575);
    EXPECT_GE(manager.videoRtp->getHostPort(), 24576);
    // The manager's getters must report the ports held by the connection objects themselves.
    EXPECT_EQ(manager.GetPresoRtpPortRelay(), manager.presoRtp->getRelayPort());
    EXPECT_EQ(manager.GetPresoControlPortRelay(), manager.getControlConnection()->getRelayPort());
    EXPECT_EQ(manager.GetPresoControlPortLocal(), manager.getControlConnection()->getHostPort());
    // The server is a process of its own, so its log line may appear after InitWithIce has
    // returned. Polling allows for that delay.
    EXPECT_TRUE(waitFor([&] { return turn.log().find("ALLOCATE processed, success") != std::string::npos; }))
        << turn.log();
    // The user name turn-user-7 must be logged as t***, its first letter and three stars, while
    // the server address appears in full.
    EXPECT_TRUE(capture.contains("Attempting turn allocation with user=t*** turn server:port=" + server(turn) + "."));
    // The search is for substrings, so a name or password inside a longer message also fails the
    // test.
    for (const std::string& message : capture.messages()) {
        EXPECT_EQ(message.find(kTurnUser), std::string::npos) << message;
        EXPECT_EQ(message.find(kTurnPassword), std::string::npos) << message;
    }
}

// Each case must make InitWithIce return false. The two alerts show how far a call got: v4Empty
// ends the IPv4 try and announces the IPv6 one, and v6Empty ends the IPv6 try.
TEST(ConnectionManager, InitWithIceFailsBeforeAllocatingWithoutAUsableServerOrAddress) {
    zarviktest::TurnServer turn(kTurnUser, kTurnPassword);
    const std::string v4Empty =
        "Alert! Cannot configure with empty ipv4 or empty remote ip list, will try with ipv6 "
        "address again";
    const std::string v6Empty =
        "Alert! Cannot configure with empty ipv6 or empty remote ip list! Failed to connect "
        "to Turn server!";
    // The address fields go to the LoopbackMonitor. Texts in logged must appear in the capture,
    // and texts in notLogged must not.
    struct Case {
        const char* name;
        std::string server;
        std::string ipv4;
        std::string ipv6;
        std::vector<std::string> logged;
        std::vector<std::string> notLogged;
    };
    // Without a port the call ends before either address family is tried, so neither alert
    // appears. With an empty host name both tries fail. In the last case the IPv4 try fails on the
    // empty local address, and since ::1 is set, the second alert is about the empty remote list.
    const Case cases[] = {
        {"no port", "127.0.0.1", "127.0.0.1", "", {}, {"Remote ip address list", v4Empty, v6Empty}},
        {"name resolving to nothing", ":" + std::to_string(turn.port()), "127.0.0.1", "", {v4Empty, v6Empty}, {}},
        {"empty IPv4 address", server(turn), "", "::1", {v4Empty, v6Empty}, {"configureTURN with ipv4 failed"}},
    };
    for (const Case& c : cases) {
        // The capture and manager are new for each case, so alerts from one case cannot satisfy
        // the next.
        draxellogger::LogCapture capture(draxellogger::Level::Trace);
        ConnectionManager manager;
        EXPECT_FALSE(manager.InitWithIce(kTurnUser, kTurnPassword, c.server, "ice",
                                         std::make_shared<LoopbackMonitor>(c.ipv4, c.ipv6),
                                         std::weak_ptr<ICommonMedia::BfcpEvents>(), false))
            << c.name;
        EXPECT_FALSE(manager.fReady) << c.name;
        EXPECT_FALSE(manager.hasIceMachine()) << c.name;
        EXPECT_FALSE(manager.audioRtp) << c.name;
        for (const std::string& text : c.logged) EXPECT_TRUE(capture.contains(text)) << c.name << ": " << text;
        for (const std::string& text : c.notLogged) EXPECT_FALSE(capture.contains(text)) << c.name << ": " << text;
    }
    // The cases share one server, so a single look after the loop covers them. The text stops
    // before the result, which means a refused allocation would also fail this check.
    EXPECT_EQ(turn.log().find("ALLOCATE processed"), std::string::npos);
}

// InitWithIce returns true here although nothing was allocated. Its result therefore does not say
// that the manager is usable; fReady does. The previous test's cases return false because they
// fail at an earlier step.
TEST(ConnectionManager, WrongCredentialsLeaveTheManagerNotReady) {
    zarviktest::TurnServer turn(kTurnUser, kTurnPassword);
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    ConnectionManager manager;
    EXPECT_TRUE(manager.InitWithIce(kTurnUser, "not-the-password", server(turn), "ice",
                                    std::make_shared<LoopbackMonitor>(), std::weak_ptr<ICommonMedia::BfcpEvents>(),
                                    false));
    EXPECT_TRUE(capture.contains("Alert! Couldn't create connections, Connection Manager not initialized."));
    // The count must be exactly two, so one attempt too few or too many fails the test.
    EXPECT_EQ(capture.count("Alert! Audio Connection object is NULL or Allocate resource failed. Will retry"), 2u);
    EXPECT_FALSE(manager.fReady);
    EXPECT_FALSE(manager.hasIceMachine());
    EXPECT_FALSE(manager.checkForValidRelayAddresses());
}

TEST(ConnectionManager, HostModeRunsFloorControlOverTheHandlersSocket) {
    ConnectionManager manager;
    ASSERT_TRUE(
        manager.InitNoIce(std::make_shared<LoopbackMonitor>(), std::weak_ptr<ICommonMedia::BfcpEvents>(), true));
    EXPECT_FALSE(manager.GetIsIced());
    EXPECT_EQ(manager.GetIceOption(), "host");
    EXPECT_EQ(manager.GetLocalIp(), "127.0.0.1");
    // Host mode has no control connection. The floor control port reported below comes from the
    // BFCP handler instead.
    EXPECT_FALSE(manager.getControlConnection());
    EXPECT_FALSE(manager.IsIceInitialized());
    ASSERT_TRUE(manager.presoRtp);
    // Checked first, because the comparison on the next line would also hold if both ports were 0.
    EXPECT_NE(manager.GetPresoControlPortLocal(), 0);
    EXPECT_EQ(manager.GetPresoControlPortLocal(), manager.getBfcpHandler()->getLocalBfcpPort());
    EXPECT_TRUE(manager.getBfcpHandler()->isThreadRunning());
    EXPECT_EQ(manager.GetPresoRtpPortLocal(), manager.presoRtp->getHostPort());
    EXPECT_TRUE(manager.audioRtp->getRelayAddress().empty());
    // An IPv6 address, when the monitor has one, is the host address.
    ConnectionManager v6;
    ASSERT_TRUE(v6.InitNoIce(std::make_shared<LoopbackMonitor>("127.0.0.1", "::1"),
                             std::weak_ptr<ICommonMedia::BfcpEvents>(), false));
    EXPECT_TRUE(v6.GetIsIPv6());
    EXPECT_EQ(v6.GetLocalIp(), "::1");
}

// Gives a ready manager with relay allocations on the given server. The checks are EXPECT because
// an ASSERT returns from its function, which a constructor does not allow, so a test goes on even
// when the setup failed.
struct IcePeer {
    ConnectionManager manager;
    explicit IcePeer(const zarviktest::TurnServer& turn) {
        EXPECT_TRUE(manager.InitWithIce(kTurnUser, kTurnPassword, server(turn), "ice",
                                        std::make_shared<LoopbackMonitor>(), std::weak_ptr<ICommonMedia::BfcpEvents>(),
                                        false));
        EXPECT_TRUE(manager.fReady);
    }
};

TEST(ConnectionManager, TwoManagersConcludeOverHostAndOverRelayCandidates) {
    zarviktest::TurnServer turn(kTurnUser, kTurnPassword);
    // The first round passes host and relay lines to the peer, the second only relay lines. Both
    // peers are made anew each time, since a manager that has started ICE ignores further
    // candidates.
    for (bool host : {true, false}) {
        IcePeer a(turn);
        IcePeer b(turn);
        const std::string bLines = facadetest::iceLinesFor(b.manager, host);
        // Makes sure the lines contain the kind of candidate this round is about. The next check
        // also proves that the relay round carries no host line, without which it would just
        // repeat the first.
        EXPECT_NE(bLines.find(host ? " typ host" : " typ relay"), std::string::npos) << bLines;
        EXPECT_EQ(bLines.find(" typ host") != std::string::npos, host) << bLines;
        // Each side needs the other's lines before its checks can succeed, so the wait comes after
        // both calls.
        a.manager.SetRemoteCandidates(RemoteSDP(), bLines);
        b.manager.SetRemoteCandidates(RemoteSDP(), facadetest::iceLinesFor(a.manager, host));
        EXPECT_TRUE(a.manager.IsIceInitiated());
        ASSERT_TRUE(waitFor(
            [&] { return a.manager.getIceMachine()->isConcluded() && b.manager.getIceMachine()->isConcluded(); },
            std::chrono::seconds(30)))
            << "host candidates: " << host;
        for (auto media : {Media_Audio, Media_Video}) {
            std::string address;
            int port = 0;
            // The conclusion seen by one side is the address it sends to, so it is compared with
            // the ports of the other side.
            a.manager.GetIceConclusion(media, address, port);
            const auto& peerRtp = media == Media_Audio ? b.manager.audioRtp : b.manager.videoRtp;
            EXPECT_EQ(address, "127.0.0.1");
            if (host) {
                EXPECT_EQ(port, peerRtp->getHostPort());
            } else {
                // Only relay lines were carried; the peer's checks from its
                // host port may still be learned as a peer-reflexive path.
                EXPECT_TRUE(port == peerRtp->getRelayPort() || port == peerRtp->getHostPort()) << port;
            }
        }
    }
}

TEST(ConnectionManager, ASecondSetRemoteCandidatesOnlyLogs) {
    zarviktest::TurnServer turn(kTurnUser, kTurnPassword);
    IcePeer a(turn);
    IcePeer b(turn);
    // Made after both peers are ready, so the counts below cover just the two SetRemoteCandidates
    // calls.
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    const std::string lines = facadetest::iceLinesFor(b.manager);
    a.manager.SetRemoteCandidates(RemoteSDP(), lines);
    a.manager.SetRemoteCandidates(RemoteSDP(), lines);
    EXPECT_EQ(capture.count("Initiating TURN relay mode"), 1u);
    EXPECT_EQ(capture.count("ICE already initiated, no-op"), 1u);
}

TEST(ConnectionManager, ResetRebuildsTheIceMachineAndKeysAreRenewed) {
    zarviktest::TurnServer turn(kTurnUser, kTurnPassword);
    IcePeer a(turn);
    IcePeer b(turn);
    a.manager.SetRemoteCandidates(RemoteSDP(), facadetest::iceLinesFor(b.manager));
    // Kept from before the reset, so that rebuilt objects can be told from ones that were left in
    // place.
    const auto oldMachine = a.manager.getIceMachine();
    const auto oldAudio = a.manager.audioRtp;
    // With false the reset makes a new machine and new connections with valid relay addresses. ICE
    // counts as not initiated again, so the peer's candidates have to be set once more.
    EXPECT_TRUE(a.manager.ResetIceMachine(false));
    EXPECT_TRUE(a.manager.fReady);
    ASSERT_TRUE(a.manager.hasIceMachine());
    EXPECT_NE(a.manager.getIceMachine(), oldMachine);
    EXPECT_NE(a.manager.audioRtp, oldAudio);
    EXPECT_FALSE(a.manager.IsIceInitiated());
    EXPECT_TRUE(a.manager.checkForValidRelayAddresses());
    // Kept down: nothing is made again.
    EXPECT_TRUE(a.manager.ResetIceMachine(true));
    EXPECT_FALSE(a.manager.hasIceMachine());
    EXPECT_FALSE(a.manager.audioRtp);

    // Copies of the old values, which ResetSRTPKeys must replace for three lines, numbered 0 to 2.
    // It is called here after the machine and connections are gone, so the renewal does not depend
    // on them.
    const auto keys = a.manager.srtpKeys;
    const auto salts = a.manager.srtpSalts;
    a.manager.ResetSRTPKeys();
    for (int line = 0; line < 3; ++line) {
        EXPECT_NE(a.manager.srtpKeys[line], keys[line]) << line;
        EXPECT_NE(a.manager.srtpSalts[line], salts[line]) << line;
        EXPECT_NE(a.manager.srtpKeys[line], SRTPKeyBytes{}) << line;
    }
    // Lines must not share a key; this is checked for the first two.
    EXPECT_NE(a.manager.srtpKeys[0], a.manager.srtpKeys[1]);
}

}  // namespace
