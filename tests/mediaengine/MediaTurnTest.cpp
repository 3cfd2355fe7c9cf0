// The engine's network side against a real TURN server (coturn on
// 127.0.0.1): relay allocations, failed allocations, and two engines that
// conclude ICE over host candidates and over the relay and then carry data
// both ways.

#include <gtest/gtest.h>

#include <chrono>

#include "LoopbackDns.h"
#include "TestSupport.h"
#include "TurnServer.h"
#include "draxel/Mutex.h"
#include "draxellogger/DraxelLogger.h"
#include "mediaengine/Engine.h"

using namespace Draxel::media::rtp;
using zarviktest::waitFor;

namespace {

const char kUser[] = "guest";
// The log check below searches for this exact text, so it must stay a string that ordinary log
// lines do not contain.
const char kPassword[] = "s3cret-pass";

// Keeps every datagram a connection delivers, so a test can wait for a certain one. The mutex lets
// the test poll got() while data is being delivered.
class RecordingSink : public ConnectionSink {
public:
    // The bytes are copied with their length, so the record does not depend on the caller's buffer
    // and may contain zero octets.
    void receiveData(Connection*, const void* bytes, unsigned length) override {
        draxel::ScopedLock lock(mutex);
        received.emplace_back(static_cast<const char*>(bytes), length);
    }
    bool got(const std::string& text) {
        draxel::ScopedLock lock(mutex);
        return std::find(received.begin(), received.end(), text) != received.end();
    }
    draxel::Mutex mutex;
    std::vector<std::string> received;
};

// The local address has to be set first, since configureTURN refuses to work without one. A wrong
// password is not noticed here; it shows only when a connection group asks for its relay
// addresses.
SharedPtr<ConnectionFactory> turnFactory(int port, const std::string& password = kPassword) {
    auto factory = ConnectionFactory::create();
    factory->setLocalAddress("127.0.0.1");
    TURNServer server;
    server.address = "127.0.0.1";
    server.port = port;
    EXPECT_TRUE(factory->configureTURN(kUser, password, {server}, 21000, 21899));
    return factory;
}

TEST(MediaTurn, AllocationGivesRelayAddressesInTheServersRange) {
    zarviktest::TurnServer turn(kUser, kPassword);
    auto factory = turnFactory(turn.port());
    MivexError error;
    // The relay addresses are read straight after this call without waiting, so allocation has to
    // be finished when it returns.
    auto group = factory->createConnectionGroup(2, 16384, 24575, 1, &error);
    ASSERT_TRUE(group) << error.getDescription();
    ASSERT_EQ(group->getConnectionCount(), 2);
    for (int i = 0; i < 2; ++i) {
        auto connection = group->getConnection(i);
        EXPECT_EQ(connection->getRelayAddress(), "127.0.0.1");
        EXPECT_GE(connection->getRelayPort(), turn.minRelayPort());
        EXPECT_LE(connection->getRelayPort(), turn.maxRelayPort());
        EXPECT_EQ(connection->getHostAddress(), "127.0.0.1");
        EXPECT_GE(connection->getHostPort(), 16384);
        EXPECT_LE(connection->getHostPort(), 24575);
        // ICE numbers components from 1: RTP is 1 and RTCP is 2.
        EXPECT_EQ(connection->getComponentId(), i + 1);
    }
    EXPECT_NE(group->getConnection(0)->getRelayPort(), group->getConnection(1)->getRelayPort());
    // The server's log may lag behind its replies, so the line is waited for instead of being read
    // once.
    ASSERT_TRUE(waitFor([&] { return turn.log().find("ALLOCATE processed, success") != std::string::npos; }))
        << turn.log();
    // The credentials never reach the engine's log lines.
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    // Only the configuration runs under the capture, so this covers the log lines of the call that
    // is handed the password.
    auto again = turnFactory(turn.port());
    for (const std::string& message : capture.messages()) {
        EXPECT_EQ(message.find(kPassword), std::string::npos) << message;
    }
}

TEST(MediaTurn, ConfigurationIsRefusedWithoutWhatItNeeds) {
    auto factory = ConnectionFactory::create();
    TURNServer server;
    server.address = "127.0.0.1";
    server.port = 3478;
    MivexError error;
    EXPECT_FALSE(factory->configureTURN(kUser, kPassword, {server}, 21000, 21899, &error));  // no local address
    factory->setLocalAddress("127.0.0.1");
    EXPECT_FALSE(factory->configureTURN(kUser, kPassword, {}, 21000, 21899));
    TURNServer named = server;
    // The server must be given as a numeric address; a host name is refused.
    named.address = "turn.example";
    EXPECT_FALSE(factory->configureTURN(kUser, kPassword, {named}, 21000, 21899));
    TURNServer v6 = server;
    v6.address = "::1";
    v6.ipv6 = true;
    EXPECT_FALSE(factory->configureTURN(kUser, kPassword, {v6}, 21000, 21899));  // family of the local address
    EXPECT_FALSE(factory->isTurnConfigured());
    // The same server that was refused without a local address is accepted now, so each refusal
    // above came from the one thing that was missing or changed. Nothing in this test listens on
    // the port: configuring does not need the server to answer.
    EXPECT_TRUE(factory->configureTURN(kUser, kPassword, {server}, 21000, 21899));
    EXPECT_TRUE(factory->isTurnConfigured());
}

TEST(MediaTurn, WrongCredentialsAndAnUnreachableServerLeaveNoRelayAddress) {
    zarviktest::TurnServer turn(kUser, kPassword);
    struct Case {
        const char* name;
        int port;
        const char* password;
    };
    // The first case reaches a server that turns the credentials down, the second gets no TURN
    // answer at all. Both must end the same way.
    const Case cases[] = {{"wrong password", turn.port(), "not-the-password"},
                          {"nothing listening", zarviktest::freePort(), kPassword}};
    for (const Case& c : cases) {
        auto factory = turnFactory(c.port, c.password);
        const auto start = std::chrono::steady_clock::now();
        MivexError error;
        auto group = factory->createConnectionGroup(2, 16384, 24575, 1, &error);
        // A failed allocation does not fail the group. It comes back with usable host ports, an
        // empty relay address and relay port 0, and within the time limit below, so a dead server
        // cannot hold up a call for long.
        ASSERT_TRUE(group) << c.name << ": " << error.getDescription();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12)) << c.name;
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(group->getConnection(i)->getRelayAddress().empty()) << c.name;
            EXPECT_EQ(group->getConnection(i)->getRelayPort(), 0) << c.name;
            EXPECT_GT(group->getConnection(i)->getHostPort(), 0) << c.name;
        }
    }
}

// One side of an ICE negotiation, with a sink for each of its two connections. A constructor
// cannot use ASSERT, so setup failures are only recorded.
struct Peer {
    SharedPtr<ConnectionFactory> factory;
    SharedPtr<ConnectionGroup> group;
    SharedPtr<IceMachine> ice;
    std::shared_ptr<RecordingSink> rtpSink = std::make_shared<RecordingSink>();
    std::shared_ptr<RecordingSink> rtcpSink = std::make_shared<RecordingSink>();

    Peer(int turnPort, bool hostCandidates) {
        factory = turnFactory(turnPort);
        // Set before the group and the ICE machine are made, so that both are created with the
        // choice in place.
        factory->setHostCandidatesEnabled(hostCandidates);
        MivexError error;
        group = factory->createConnectionGroup(2, 16384, 24575, 1, &error);
        EXPECT_TRUE(group) << error.getDescription();
        // The sinks are attached before ICE starts, so no datagram can arrive without a receiver.
        group->getConnection(0)->setSink(rtpSink);
        group->getConnection(1)->setSink(rtcpSink);
        ice = factory->createIceMachine();
        EXPECT_TRUE(ice->addStream(group->getConnection(0), group->getConnection(1), hostCandidates ? 3 : 2, 1, 0));
        EXPECT_TRUE(ice->start());
    }

    // The smallest description with an audio section. Port 9 is only a placeholder, as the usable
    // addresses are in the candidate lines. The ICE credentials must come from getLocalCandidates
    // as well, since setRemoteSdp refuses a description without them.
    std::string sdp() const { return "v=0\r\nm=audio 9 RTP/AVP 0\r\n" + ice->getLocalCandidates(Media_Audio); }
};

void concludeAndExchange(Peer& a, Peer& b, const std::string& expectedKind) {
    const std::string offer = a.sdp();
    const std::string answer = b.sdp();
    EXPECT_NE(offer.find("typ " + expectedKind), std::string::npos) << offer;
    // A host candidate in the offer would let the two sides conclude over the direct path, and the
    // relay would go untested.
    if (expectedKind == "relay") {
        EXPECT_EQ(offer.find("typ host"), std::string::npos) << offer;
    }
    ASSERT_TRUE(b.ice->setRemoteSdp(offer));
    ASSERT_TRUE(a.ice->setRemoteSdp(answer));
    ASSERT_TRUE(waitFor([&] { return a.ice->isConcluded() && b.ice->isConcluded(); }, std::chrono::seconds(30)))
        << "a failed: " << a.ice->hasFailed() << ", b failed: " << b.ice->hasFailed();

    std::string address;
    int port = 0;
    ASSERT_TRUE(a.ice->getConclusion(Media_Audio, address, port));
    EXPECT_EQ(address, "127.0.0.1");
    auto bRtp = b.group->getConnection(0);
    // The conclusion of a names the remote end, so it is compared with the port of b: the relay
    // port or the host port, depending on the path.
    EXPECT_EQ(port, expectedKind == "relay" ? bRtp->getRelayPort() : bRtp->getHostPort());
    // Only an audio stream was added, so there is nothing to conclude for video.
    EXPECT_FALSE(a.ice->getConclusion(Media_Video, address, port));

    // UDP may lose a datagram, so it is sent up to five times with two seconds to arrive each
    // time. The result of waitFor is ignored because the loop condition and the check after the
    // loop look at the sink themselves.
    for (int i = 0; i < 5 && !b.rtpSink->got("rtp a->b"); ++i) {
        ASSERT_TRUE(a.group->getConnection(0)->sendData("rtp a->b", 8));
        waitFor([&] { return b.rtpSink->got("rtp a->b"); }, std::chrono::seconds(2));
    }
    EXPECT_TRUE(b.rtpSink->got("rtp a->b"));
    for (int i = 0; i < 5 && !a.rtcpSink->got("rtcp b->a"); ++i) {
        // The second component is tested in the opposite direction, so the two loops cover both
        // connections and both ways. The length 9 leaves out the terminating zero, which would
        // make the text differ in got().
        ASSERT_TRUE(b.group->getConnection(1)->sendData("rtcp b->a", 9));
        waitFor([&] { return a.rtcpSink->got("rtcp b->a"); }, std::chrono::seconds(2));
    }
    EXPECT_TRUE(a.rtcpSink->got("rtcp b->a"));
}

TEST(MediaTurn, TwoEnginesConcludeIceOverHostCandidates) {
    zarviktest::TurnServer turn(kUser, kPassword);
    Peer a(turn.port(), true);
    Peer b(turn.port(), true);
    EXPECT_FALSE(a.group->getConnection(0)->sendData("early", 5));  // no path yet
    concludeAndExchange(a, b, "host");
}

TEST(MediaTurn, TwoEnginesConcludeIceOverTheRelayWithoutHostCandidates) {
    zarviktest::TurnServer turn(kUser, kPassword);
    Peer a(turn.port(), false);
    Peer b(turn.port(), false);
    concludeAndExchange(a, b, "relay");
}

TEST(MediaTurn, RemoteDescriptionWithoutCredentialsIsRefused) {
    zarviktest::TurnServer turn(kUser, kPassword);
    Peer a(turn.port(), true);
    // The candidate line is there but no ice-ufrag or ice-pwd, without which connectivity checks
    // cannot be authenticated.
    EXPECT_FALSE(a.ice->setRemoteSdp("v=0\r\nm=audio 9 RTP/AVP 0\r\na=candidate:1 1 UDP 1 127.0.0.1 9 typ host\r\n"));
    EXPECT_FALSE(a.ice->setRemoteSdp(""));
    EXPECT_FALSE(a.ice->isConcluded());
}

}  // namespace
