// Two facades in two processes: the test's and the far end's (media_peer),
// exchanging their descriptions as a guest call does, in host mode with SRTP
// and in ICE mode through a real TURN server (coturn).

#include <gtest/gtest.h>

#include <atomic>

#include "FacadeTestSupport.h"
#include "MediaPeerProcess.h"
#include "TestSupport.h"
#include "TurnServer.h"

using namespace Draxel::media::rtp;
using facadetest::Facade;
using zarviktest::jsonBoolAt;
using zarviktest::jsonNumberAt;
using zarviktest::jsonStringAt;
using zarviktest::MediaPeerOptions;
using zarviktest::MediaPeerProcess;
using zarviktest::waitFor;

namespace {

class Events : public ICommonMedia::RequestEvents, public ICommonMedia::VideoEvents {
public:
    void OnRequestKeyFrame() override {}
    void OnRequestReInvite() override { ++reInvites; }
    void OnRequestDTMFDigit(const char*) override {}
    void OnAudioOnly() override {}
    void OnStartVideoReceive() override {}
    void OnStopReceiveVideo() override {}
    void OnStartVideoPresoReceive() override {}
    void OnStopReceiveVideoPreso() override {}
    void OnStartVideoPresoTransmit() override {}
    void OnStopTransmitVideoPreso() override {}
    std::atomic<int> reInvites{0};
};

double number(const std::string& report, const std::string& path) {
    double value = -1;
    return jsonNumberAt(report, path, value) ? value : -1;
}

bool flag(const std::string& report, const std::string& path) {
    bool value = false;
    return jsonBoolAt(report, path, value) && value;
}

// The far end counts at least `packets` authenticated packets of the stream
// and none that failed.
std::function<bool(const std::string&)> peerGot(const std::string& stream, int packets) {
    return [stream, packets](const std::string& report) {
        return number(report, "streams." + stream + ".packets") >= packets &&
               flag(report, "streams." + stream + ".secured") &&
               number(report, "streams." + stream + ".unprotectFailures") == 0;
    };
}

bool gotAuthenticated(const CommonMedia::SessionPtr& session, int packets) {
    if (!session) return false;
    const ReceiveCounters counters = session->getReceiveCounters();
    return counters.packets >= packets && counters.secured && counters.unprotectFailures == 0;
}

// The test's side of the call: a facade whose tasks the test runs.
struct Client {
    Client() {
        f.media->getCachedProps()->RegisterRequestEventsCallback(events);
        f.media->getCachedProps()->RegisterVideoEventsCallback(events);
    }
    // Runs the facade's tasks until `condition` holds.
    bool pumpUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
        return waitFor(
            [&] {
                f.queue->runAll();
                return condition();
            },
            limit);
    }
    // Applies the far end's answer (or offer) as a guest call does.
    bool apply(const std::string& sdp) {
        if (!f.media->getCachedProps()->IsConnected() && !f.media->OnConnect(nullptr)) return false;
        f.media->SetRemoteSdp(sdp);
        return f.media->UpdateStreams(sdp, nullptr);
    }
    Facade f;
    std::shared_ptr<Events> events = std::make_shared<Events>();
};

TEST(CommonMediaPeer, HostModeCallWithSrtpBetweenTwoProcesses) {
    ASSERT_FALSE(zarviktest::mediaPeerPath().empty());
    MediaPeerProcess peer(std::getenv("APPDIR"));
    ASSERT_TRUE(peer.ok());
    Client client;
    CommonMedia& m = *client.f.impl;
    m.EnableSRTP(true);
    m.EnableScreenShare(true);
    const std::string offer = m.GetLocalSdp();
    ASSERT_NE(offer.find("a=crypto:"), std::string::npos);
    ASSERT_TRUE(peer.sendAction("offer", offer));
    std::string answer;
    ASSERT_TRUE(peer.nextEvent("answer", answer));
    ASSERT_NE(answer.find("a=floorctrl:s-only"), std::string::npos);
    ASSERT_TRUE(client.apply(answer));
    ASSERT_TRUE(m.isAudioTx() && m.isAudioRx() && m.isVideoTx() && m.isVideoRx());
    ASSERT_TRUE(m.isBfcpStarted());

    // Audio and main video both ways, authenticated under each side's keys.
    std::string report;
    EXPECT_TRUE(peer.waitForReport(
        [](const std::string& r) { return peerGot("audio", 20)(r) && peerGot("video", 20)(r); }, report))
        << report;
    EXPECT_TRUE(client.pumpUntil(
        [&] { return gotAuthenticated(m.getAudioSession(), 20) && gotAuthenticated(m.getVideoSession(), 20); }));

    // DTMF: the far end records each tone once, with its duration.
    m.AddDTMFDigits("12#");
    ASSERT_TRUE(waitFor(
        [&] {
            m.DoDTMF();
            return !m.IsDTMFInQueue();
        },
        std::chrono::seconds(20), std::chrono::milliseconds(3)));
    EXPECT_TRUE(peer.waitForReport(
        [](const std::string& r) { return zarviktest::reportedTelephoneEvents(r).size() >= 3; }, report))
        << report;
    const auto tones = zarviktest::reportedTelephoneEvents(report);
    ASSERT_EQ(tones.size(), 3u) << report;
    const int events[] = {1, 2, 11};
    for (std::size_t i = 0; i < tones.size(); ++i) {
        EXPECT_EQ(tones[i].first, events[i]);
        // 125 ms at 8000 units per second is 1000; generous bounds.
        EXPECT_GE(tones[i].second, 400) << i;
        EXPECT_LE(tones[i].second, 8000) << i;
    }

    // A presentation each way through the floor control.
    ASSERT_TRUE(m.StartScreenShare());
    ASSERT_TRUE(client.pumpUntil([&] { return m.IsVideoPresoTxOngoing(); }));
    EXPECT_TRUE(peer.waitForReport(
        [](const std::string& r) {
            return peerGot("presentation", 10)(r) && number(r, "floor.receiveStarts") == 1 &&
                   flag(r, "floor.receiving");
        },
        report))
        << report;
    ASSERT_TRUE(m.StopScreenShare());
    ASSERT_TRUE(client.pumpUntil([&] { return !m.IsVideoPresoTxOngoing(); }));
    EXPECT_TRUE(peer.waitForReport(
        [](const std::string& r) { return number(r, "floor.receiveStops") == 1 && !flag(r, "floor.receiving"); },
        report))
        << report;
    ASSERT_TRUE(peer.sendCommand("share"));
    EXPECT_TRUE(
        client.pumpUntil([&] { return m.IsVideoPresoReceiving() && gotAuthenticated(m.getPresoSession(), 10); }));
    ASSERT_TRUE(peer.sendCommand("unshare"));
    EXPECT_TRUE(client.pumpUntil([&] { return !m.IsVideoPresoReceiving(); }));

    // Muting video while sending asks for a re-INVITE; its answer completes
    // the change at both ends.
    m.MuteVideo(true);
    EXPECT_EQ(client.events->reInvites, 1);
    EXPECT_EQ(m.getVideoMuteStatePending(), 1);
    ASSERT_TRUE(peer.sendAction("reoffer", m.GetLocalSdp()));
    ASSERT_TRUE(peer.nextEvent("answer", answer));
    ASSERT_TRUE(client.apply(answer));
    EXPECT_EQ(m.getVideoMuteStatePending(), 0);
    EXPECT_FALSE(m.isVideoTx());
    EXPECT_TRUE(m.isVideoRx());
    EXPECT_TRUE(peer.waitForReport(
        [](const std::string& r) {
            return !flag(r, "streams.video.receiving") && flag(r, "streams.video.transmitting");
        },
        report))
        << report;

    // The far end's own re-offer is answered.
    ASSERT_TRUE(peer.sendCommand("reoffer"));
    std::string reoffer;
    ASSERT_TRUE(peer.nextEvent("offer", reoffer));
    ASSERT_TRUE(client.apply(reoffer));
    ASSERT_TRUE(peer.sendAction("answer", m.GetLocalSdp()));

    // Hang-up ends it at both ends.
    ASSERT_TRUE(m.Hangup(nullptr));
    ASSERT_TRUE(peer.sendAction("bye"));
    EXPECT_TRUE(peer.waitForReport(
        [](const std::string& r) {
            std::string state;
            return jsonStringAt(r, "state", state) && state == "ended";
        },
        report))
        << report;
    EXPECT_EQ(zarviktest::jsonArraySizeAt(report, "errors"), 0) << report;
    EXPECT_EQ(peer.finish(), 0);
}

// The client offers audio and main video, and with `clientShares` also the
// presentation and its control stream, which the far end (not sharing)
// declines with port 0: those are not waited for.
void concludeTowardsAControlledFarEnd(bool clientShares) {
    zarviktest::TurnServer turn(facadetest::kTurnUser, facadetest::kTurnPassword);
    facadetest::TestCredentialSettings settings;
    const facadetest::EncryptedCredentials creds = facadetest::turnCredentials(turn.port());
    MediaPeerOptions options;
    options.share = false;
    options.ice = true;
    options.iceIv = creds.iv;
    options.iceCreds = creds.creds;
    options.credentialPassword = facadetest::kCredentialPassword;
    options.credentialSalt = facadetest::kCredentialSalt;
    MediaPeerProcess peer(std::getenv("APPDIR"), options);
    ASSERT_TRUE(peer.ok());
    std::string report;
    ASSERT_TRUE(peer.waitForReport(
        [](const std::string& r) {
            std::string state;
            return jsonStringAt(r, "state", state) && state != "starting";
        },
        report));
    ASSERT_EQ(report.find("\"failed\""), std::string::npos) << report;

    Client client;
    CommonMedia& m = *client.f.impl;
    m.EnableSRTP(true);
    m.EnableScreenShare(clientShares);
    ASSERT_TRUE(m.InitializeIceMachine(creds.iv, creds.creds, "ice"));
    const std::string offer = m.GetLocalSdp();
    ASSERT_EQ(offer.find("a=candidate"), std::string::npos);  // ours carry none
    ASSERT_TRUE(peer.sendAction("offer", offer));
    std::string answer;
    ASSERT_TRUE(peer.nextEvent("answer", answer));
    // The far end adds its own ICE lines, as a guest call's far end does.
    EXPECT_NE(answer.find("a=ice-ufrag:"), std::string::npos) << answer;
    EXPECT_NE(answer.find(" typ relay"), std::string::npos) << answer;
    if (clientShares) {
        EXPECT_NE(answer.find("m=video 0 "), std::string::npos) << answer;
    }
    ASSERT_TRUE(client.apply(answer));
    EXPECT_TRUE(m.getConnectionManager()->IsIceInitiated());
    ASSERT_TRUE(client.pumpUntil([&] { return m.getConnectionManager()->getIceMachine()->isConcluded(); }))
        << "failed: " << m.getConnectionManager()->getIceMachine()->hasFailed();
    std::string address;
    int port = 0;
    m.getConnectionManager()->GetIceConclusion(Media_Audio, address, port);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_GT(port, 0);
    // The client's packets reach the far end, authenticated; the far end has
    // no ICE credentials of the client, so nothing comes back.
    EXPECT_TRUE(peer.waitForReport(
        [](const std::string& r) { return peerGot("audio", 10)(r) && peerGot("video", 10)(r); }, report))
        << report;
    EXPECT_FALSE(flag(report, "iceConcluded")) << report;
    ASSERT_TRUE(m.Hangup(nullptr));
    ASSERT_TRUE(peer.sendAction("bye"));
    EXPECT_EQ(peer.finish(), 0);
}

TEST(CommonMediaPeer, IceModeClientConcludesTowardsAControlledFarEnd) { concludeTowardsAControlledFarEnd(false); }

TEST(CommonMediaPeer, IceModeClientConcludesWhenTheFarEndDeclinesThePresentation) {
    concludeTowardsAControlledFarEnd(true);
}

}  // namespace
