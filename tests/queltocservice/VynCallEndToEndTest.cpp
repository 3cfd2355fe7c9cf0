// A whole guest call: the engine over the real facade, the loopback
// guest-call server relaying to the far end (tests/support/media_peer, a
// facade in a process of its own), in host mode and, through coturn, in ICE
// mode.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "MediaPeerProcess.h"
#include "TurnCredentialsCli.h"
#include "TurnServer.h"
#include "commonmedia/CommonMedia.h"
#include "commonmedia/TurnCredentialSettings.h"
#include "draxel/Base64.h"
#include "draxel/SecureString.h"

using namespace DraxelUnified;
using zarviktest::GuestCallServer;

namespace {

const char kTurnUser[] = "guest-turn-3";
const char kTurnPassword[] = "Guest-Relay-41";
const char kCredentialPassword[] = "Zq7-guestcall";
const char kCredentialSalt[] = "guest-salt-0078";

double number(const std::string& report, const std::string& path) {
    double value = 0;
    return zarviktest::jsonNumberAt(report, path, value) ? value : -1;
}
bool flag(const std::string& report, const std::string& path) {
    bool value = false;
    return zarviktest::jsonBoolAt(report, path, value) && value;
}
bool authenticated(const std::string& report, const std::string& stream, int packets) {
    return number(report, "streams." + stream + ".packets") >= packets &&
           flag(report, "streams." + stream + ".secured") &&
           number(report, "streams." + stream + ".unprotectFailures") == 0;
}

// The far end started by the guest-call server, seen through its report.
class EndToEnd : public guestcalltest::EngineFixture {
protected:
    void SetUp() override {}  // each case starts the server with its far end
    void start(zarviktest::MediaPeerOptions options) {
        EngineFixture::SetUp();
        reportPath = std::string(std::getenv("APPDIR")) + "/far-end-report.json";
        options.logPath = std::string(std::getenv("APPDIR")) + "/far-end.log";
        zarviktest::GuestCallServerOptions serverOptions;
        serverOptions.farEndCommand = zarviktest::mediaPeerCommand(reportPath, options);
        server = std::make_unique<GuestCallServer>(guestcalltest::loopbackDirectory().path(),
                                                   guestcalltest::loopbackAuthority(), serverOptions);
        server->setHoldTime(std::chrono::seconds(1));
    }
    void TearDown() override {
        TurnCredentialSettings::useDefaults();
        EngineFixture::TearDown();
    }
    std::string report() {
        std::ifstream in(reportPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool reportSays(const std::function<bool(const std::string&)>& condition) {
        return pumpUntil([&] { return condition(report()); });
    }
    void iceCallConcludes(bool farEndShares);
    std::string reportPath;
};

}  // namespace

TEST_F(EndToEnd, HostModeCallWithSrtpDtmfShareReofferAndHangUp) {
    ASSERT_FALSE(zarviktest::mediaPeerPath().empty());
    start(zarviktest::MediaPeerOptions());
    server->setCallMembers({{"useSRTP", "true"}});
    ready();
    engine->startCall();
    ASSERT_TRUE(pumpUntil([&] { return engine->getCallState() == State::Connected; }));

    // Audio and video authenticated at the far end under the offered keys.
    EXPECT_TRUE(reportSays([](const std::string& r) {
        return authenticated(r, "audio", 20) && authenticated(r, "video", 20);
    })) << report();

    // DTMF reaches it, one tone per digit.
    engine->sendDTMF("12");
    EXPECT_TRUE(reportSays([](const std::string& r) { return zarviktest::reportedTelephoneEvents(r).size() >= 2; }))
        << report();
    const auto tones = zarviktest::reportedTelephoneEvents(report());
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_EQ(tones[0].first, 1);
    EXPECT_EQ(tones[1].first, 2);

    // Its share is seen as the remote presentation.
    server->sendToFarEnd("share");
    EXPECT_TRUE(pumpUntil([&] { return engine->getRemotePresoVideoActive(); }));

    // Its re-offer is answered.
    const std::size_t answers = actions("answer");
    server->sendToFarEnd("reoffer");
    EXPECT_TRUE(pumpUntil([&] { return actions("answer") == answers + 1; }));

    ended();
    EXPECT_EQ(actions("bye"), 1u);
    EXPECT_EQ(requests("DELETE", "/calls/call-1").size(), 1u);
    EXPECT_TRUE(reportSays([](const std::string& r) {
        std::string state;
        return zarviktest::jsonStringAt(r, "state", state) && state == "ended";
    })) << report();
    EXPECT_EQ(zarviktest::jsonArraySizeAt(report(), "errors"), 0) << report();
    EXPECT_TRUE(events().empty());
}

// An ICE-mode call through coturn: the offer names the relay's ports, the
// client concludes and media is authenticated at the far end. The client
// always offers the presentation streams; a far end that does not share
// declines them (port 0) and the call must conclude all the same.
void EndToEnd::iceCallConcludes(bool farEndShares) {
    ASSERT_FALSE(zarviktest::mediaPeerPath().empty());
    zarviktest::TurnServer turn(kTurnUser, kTurnPassword);
    TurnCredentialSettings::setPassword(draxel::SecureString(std::string(kCredentialPassword)));
    TurnCredentialSettings::setSalt(draxel::SecureString(std::string(kCredentialSalt)));
    std::vector<unsigned char> ivBytes;
    for (unsigned char i = 0; i < 16; ++i) ivBytes.push_back(static_cast<unsigned char>(0x21 + i * 7));
    const std::string iv = draxel::base64_encode(ivBytes.data(), ivBytes.size());
    const std::string creds = zarviktest::opensslTurnEncrypt(
        "127.0.0.1:" + std::to_string(turn.port()) + "," + kTurnUser + "," + kTurnPassword,
        zarviktest::opensslTurnKeyHex(kCredentialPassword, kCredentialSalt), ivBytes);

    zarviktest::MediaPeerOptions options;
    options.share = farEndShares;
    options.ice = true;
    options.iceIv = iv;
    options.iceCreds = creds;
    options.credentialPassword = kCredentialPassword;
    options.credentialSalt = kCredentialSalt;
    start(options);
    server->setCallMembers(
        {{"useSRTP", "true"}, {"iv", GuestCallServer::jsonString(iv)}, {"creds", GuestCallServer::jsonString(creds)}});
    ready();
    engine->startCall();
    ASSERT_TRUE(pumpUntil([&] { return engine->getCallState() == State::Connected; })) << report();

    // The offer names the relay's ports.
    const auto offers = requests("POST", "/calls/call-1");
    ASSERT_FALSE(offers.empty());
    const std::string& offer = offers[0].body;
    const std::size_t audio = offer.find("m=audio ");
    ASSERT_NE(audio, std::string::npos) << offer;
    const int port = std::atoi(offer.c_str() + audio + 8);
    EXPECT_GE(port, turn.minRelayPort()) << offer;
    EXPECT_LE(port, turn.maxRelayPort()) << offer;

    auto* facade = dynamic_cast<CommonMedia*>(engine->media().get());
    ASSERT_NE(facade, nullptr);
    EXPECT_TRUE(pumpUntil([&] { return facade->getConnectionManager()->getIceMachine()->isConcluded(); }));
    EXPECT_TRUE(reportSays([](const std::string& r) {
        return authenticated(r, "audio", 10) && authenticated(r, "video", 10);
    })) << report();
    ended();
    EXPECT_TRUE(events().empty());
}

TEST_F(EndToEnd, IceModeAllocatesAtTheRelayAndConcludesTowardsTheFarEnd) { iceCallConcludes(true); }

TEST_F(EndToEnd, IceModeConcludesWhenTheFarEndDeclinesThePresentation) {
    iceCallConcludes(false);
    if (HasFatalFailure()) return;
    // The client did offer the presentation (a second video section).
    const auto offers = requests("POST", "/calls/call-1");
    ASSERT_FALSE(offers.empty());
    const std::string& offer = offers[0].body;
    const std::size_t main = offer.find("m=video ");
    ASSERT_NE(main, std::string::npos) << offer;
    EXPECT_NE(offer.find("m=video ", main + 1), std::string::npos) << offer;
}
