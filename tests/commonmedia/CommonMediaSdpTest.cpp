// The facade's transport set-up and local descriptions: TURN credentials
// made by the openssl tool reach a real TURN server (coturn on 127.0.0.1),
// host-mode offers, ICE offers with the relay addresses, answers, SRTP keys,
// and what reaches the log. Every description written is read by the
// independent parser (sdp-transform).

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>

#include "FacadeTestSupport.h"
#include "SdpTestSupport.h"
#include "TestSupport.h"
#include "TurnServer.h"
#include "draxellogger/DraxelLogger.h"

using namespace Draxel::media::rtp;
using facadetest::Facade;
using facadetest::kTurnPassword;
using facadetest::kTurnUser;
using sdptest::at;

namespace {

// Builds the expected text after "inline:" from the key and salt the manager holds, so the tests
// compare the SDP with its source and not with a second SDP. The index is not checked here;
// callers pass 0 to 2.
std::string inlineKey(const ConnectionManager& manager, int line) {
    std::string key;
    GetSRTPKey(key, manager.srtpKeys[line].data(), manager.srtpSalts[line].data());
    return key;
}

// Fails for a field whose name contains "invalid", unless its value starts with one of the four
// floor-control names. The ASSERT on an empty map leaves just this helper; the calling test goes
// on with its own checks.
void expectNoInvalidLines(const std::map<std::string, std::string>& f, const std::string& text) {
    ASSERT_FALSE(f.empty());
    for (const auto& field : f) {
        if (field.first.find("invalid") != std::string::npos) {
            // Floor-control attributes are ours; the parser keeps them as
            // lines it does not know.
            EXPECT_TRUE(field.second.rfind("confid:", 0) == 0 || field.second.rfind("userid:", 0) == 0 ||
                        field.second.rfind("floorid:", 0) == 0 || field.second.rfind("floorctrl:", 0) == 0)
                << field.first << "=" << field.second << "\n"
                << text;
        }
    }
}

TEST(CommonMediaSdp, FirstLocalSdpMakesAHostManagerAndAnOfferWithTheFacadesValues) {
    Facade f;
    f.media->EnableScreenShare(true);
    f.media->getCachedProps()->SetClientType("GuestTest");
    // InitializeIceMachine has not run, so this call has to create the connection manager itself.
    // That is why the manager is fetched after it and not before.
    const std::string offer = f.media->GetLocalSdp();
    ConnectionManager* manager = f.impl->getConnectionManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_FALSE(manager->GetIsIced());
    const auto fields = sdptest::referenceParse(offer);
    expectNoInvalidLines(fields, offer);

    // The receive profiles the facade asked for: 2 Mbit/s on a 1920 x 1080 screen.
    auto profiles = getOSFactory()->getVideoProfileSettings();
    // Set after the offer was written, so these calls shape the expected values and cannot change
    // the offer under test. The limits below are then computed by the same profile code instead of
    // being copied in as numbers.
    profiles->SetMaxDownloadBW(2000000);
    profiles->SetScreenResolution(1920, 1080);
    VideoProfileSettings main;
    VideoProfileSettings preso;
    ASSERT_TRUE(profiles->GetRXVideoProfileSettings(main));
    ASSERT_TRUE(profiles->GetRXPresoVideoProfileSettings(preso));
    // The profile holds the engine's level value. It is turned into the codec level and then into
    // its name, the form H264LevelIdcHex takes further down.
    const std::string mainLevel = CommonMedia::LevelName(CommonMedia::MivexToH264CodecLevel(main.level));
    const std::string presoLevel = CommonMedia::LevelName(CommonMedia::MivexToH264CodecLevel(preso.level));

    EXPECT_EQ(at(fields, "origin.address"), "127.0.0.1");
    EXPECT_NE(at(fields, "origin.username").find("GuestTest"), std::string::npos) << at(fields, "origin.username");
    EXPECT_EQ(at(fields, "connection.ip"), "127.0.0.1");
    EXPECT_EQ(at(fields, "bandwidth[0].limit"), std::to_string(main.maxBandwidth));
    // The four sections are audio, main video, presentation and floor control. The indexes 0 to 3
    // in the checks that follow depend on this order.
    EXPECT_EQ(at(fields, "media.length"), "4");
    EXPECT_EQ(at(fields, "media[0].port"), std::to_string(manager->audioRtp->getHostPort()));
    // Compared as one string, so the order of the payload numbers counts as well; in an offer that
    // order states the preference.
    EXPECT_EQ(at(fields, "media[0].payloads"), "114 9 104 0 18 101");
    EXPECT_EQ(at(fields, "media[1].port"), std::to_string(manager->videoRtp->getHostPort()));
    EXPECT_EQ(at(fields, "media[2].port"), std::to_string(manager->GetPresoRtpPortLocal()));
    EXPECT_EQ(at(fields, "media[3].port"), std::to_string(manager->GetPresoControlPortLocal()));
    struct Video {
        int media;
        const VideoProfileSettings& profile;
        std::string level;
    };
    // Sections 1 and 2 go through the same checks but with limits of their own. The profile member
    // is a reference, which works because main and preso outlive the loop.
    for (const Video& v : {Video{1, main, mainLevel}, Video{2, preso, presoLevel}}) {
        const std::string m = "media[" + std::to_string(v.media) + "].";
        EXPECT_EQ(at(fields, m + "payloads"), "126 97");
        const std::string config = at(fields, m + "fmtp[0].config");
        EXPECT_NE(config.find("profile-level-id=4200" + H264LevelIdcHex(v.level)), std::string::npos)
            << config << " level " << v.level;
        // Written odd: the marker of our engine.
        EXPECT_NE(config.find("max-fs=" + std::to_string(v.profile.maxFrameSize | 1)), std::string::npos) << config;
        EXPECT_NE(config.find("max-mbps=" + std::to_string(v.profile.maxMbps)), std::string::npos) << config;
        EXPECT_NE(config.find("max-br=" + std::to_string(v.profile.maxBitrate)), std::string::npos) << config;
        EXPECT_EQ(at(fields, m + "direction"), "sendrecv");
        EXPECT_EQ(at(fields, m + "crypto.length"), "<absent>") << "SRTP is off";
    }
    // 15, 15 and 2 are this side's own conference, user and floor ids. A facade that serves the
    // floor itself uses the same numbers in its floor messages.
    EXPECT_NE(offer.find("a=confid:15\r\n"), std::string::npos) << offer;
    EXPECT_NE(offer.find("a=userid:15\r\n"), std::string::npos) << offer;
    EXPECT_NE(offer.find("a=floorid:2"), std::string::npos) << offer;
    EXPECT_EQ(offer.find("a=crypto"), std::string::npos);
}

TEST(CommonMediaSdp, SrtpOnWritesTheManagersKeys) {
    Facade f;
    f.media->EnableSRTP(true);
    const std::string offer = f.media->GetLocalSdp();
    const auto fields = sdptest::referenceParse(offer);
    ConnectionManager* manager = f.impl->getConnectionManager();
    for (int line = 0; line < 2; ++line) {
        const std::string m = "media[" + std::to_string(line) + "].";
        EXPECT_EQ(at(fields, m + "protocol"), "RTP/SAVP");
        EXPECT_EQ(at(fields, m + "crypto[0].suite"), "AES_CM_128_HMAC_SHA1_32");
        EXPECT_EQ(at(fields, m + "crypto[0].config"), "inline:" + inlineKey(*manager, line));
    }
}

// One facade goes through the three failures in turn. A failed attempt has to leave no manager
// behind, or the next case would start from the wrong state.
TEST(CommonMediaSdp, CredentialsThatDoNotGiveThreeFieldsMakeNoManager) {
    facadetest::TestCredentialSettings settings;
    Facade f;
    struct Case {
        const char* name;
        facadetest::EncryptedCredentials credentials;
        const char* alert;
    };
    // The first text decrypts but holds two comma-separated fields where three are needed. The
    // second pairs a good IV with a ciphertext the encrypt helper did not make, and the third
    // pairs a good ciphertext with another IV, so both fail one step earlier, at decryption, with
    // a different alert.
    const Case cases[] = {
        {"two fields", facadetest::encryptWithOpenssl("127.0.0.1:3478,user"),
         "Alert! failure to acquire TURN creds. Can't init ICE machine"},
        {"not decryptable",
         {facadetest::encryptWithOpenssl("a,b,c").iv, "bm90IGNpcGhlcnRleHQ="},
         "Alert! failure to decrypt TURN creds. Can't init ICE machine"},
        {"bad IV",
         {"c2hvcnQ=", facadetest::encryptWithOpenssl("a,b,c").creds},
         "Alert! failure to decrypt TURN creds. Can't init ICE machine"},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so an alert logged by an earlier case cannot satisfy this one.
        draxellogger::LogCapture capture(draxellogger::Level::Trace);
        EXPECT_FALSE(f.media->InitializeIceMachine(c.credentials.iv, c.credentials.creds, "ice")) << c.name;
        EXPECT_TRUE(capture.contains(c.alert)) << c.name;
        EXPECT_EQ(f.impl->getConnectionManager(), nullptr) << c.name;
    }
    // The next local description falls back to host mode.
    EXPECT_FALSE(f.media->GetLocalSdp().empty());
    // The failed attempts asked for "ice"; that wish must not stick to the manager created now.
    EXPECT_EQ(f.impl->getConnectionManager()->GetIceOption(), "host");
}

// The peer's offer: a host-mode facade's, with presentation and floor
// control turned down (port 0) when asked.
std::string peerOffer(bool presentationDown) {
    // The facade lives as long as this function, so just its text survives and the ports in it
    // lead nowhere afterwards. SRTP is on so that the offer carries keys, which the secrecy check
    // later looks for in the log.
    Facade peer;
    peer.media->EnableScreenShare(true);
    peer.media->EnableSRTP(true);
    std::string offer = peer.media->GetLocalSdp();
    if (presentationDown) {
        // The second "m=video" is the presentation; the inner search finds the first one and the
        // outer starts one character past it. "m=video " has 8 characters, so "m=video 5004 RTP"
        // becomes "m=video 0 RTP".
        const auto second = offer.find("m=video", offer.find("m=video") + 1);
        const auto port = second + 8;
        offer.replace(port, offer.find(' ', port) - port, "0");
        // Searched after the first replacement, because that one may have shifted the text.
        // "m=application " has 14 characters.
        const auto app = offer.find("m=application ") + 14;
        offer.replace(app, offer.find(' ', app) - app, "0");
    }
    return offer;
}

TEST(CommonMediaSdp, IceOfferAndAnswerCarryTheRelayAndLeakNoSecret) {
    zarviktest::TurnServer turn(kTurnUser, kTurnPassword);
    facadetest::TestCredentialSettings settings;
    // Made before the log capture starts, so what the peer's facade logs about its own offer is
    // not among the messages scanned at the end.
    const std::string remote = peerOffer(true);
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    Facade f;
    f.media->EnableScreenShare(true);
    f.media->EnableSRTP(true);
    const auto credentials = facadetest::turnCredentials(turn.port());
    ASSERT_TRUE(f.media->InitializeIceMachine(credentials.iv, credentials.creds, "ice"));
    // The user name may appear as its first letter followed by stars, and the password not at all.
    // Server address and port stay readable for diagnosis.
    EXPECT_TRUE(capture.contains(
        "Attempting turn allocation with user=t*** turn server:port=127.0.0.1:" + std::to_string(turn.port()) + "."));
    ConnectionManager* manager = f.impl->getConnectionManager();
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(manager->fReady);

    const std::string offer = f.media->GetLocalSdp();
    const auto o = sdptest::referenceParse(offer);
    expectNoInvalidLines(o, offer);
    // The origin line keeps the local address while the connection line gives the relay address,
    // the one where the peer is to send media.
    EXPECT_EQ(at(o, "origin.address"), "127.0.0.1");
    EXPECT_EQ(at(o, "connection.ip"), manager->videoRtp->getRelayAddress());
    EXPECT_EQ(at(o, "media[0].port"), std::to_string(manager->audioRtp->getRelayPort()));
    EXPECT_EQ(at(o, "media[1].port"), std::to_string(manager->videoRtp->getRelayPort()));
    EXPECT_EQ(at(o, "media[2].port"), std::to_string(manager->GetPresoRtpPortRelay()));
    EXPECT_EQ(at(o, "media[3].port"), std::to_string(manager->GetPresoControlPortRelay()));
    // A check that does not depend on the manager's getters: the ports must lie in the range from
    // which the TURN server hands out relays.
    for (int m = 0; m < 4; ++m) {
        const int port = std::stoi(at(o, "media[" + std::to_string(m) + "].port"));
        EXPECT_GE(port, turn.minRelayPort()) << m;
        EXPECT_LE(port, turn.maxRelayPort()) << m;
    }

    // Answering a peer without presentation and floor control.
    ASSERT_TRUE(f.media->OnConnect(nullptr));
    f.media->SetRemoteSdp(remote);
    // The peer's offer came from a host-mode facade and carries no ICE candidates. ICE therefore
    // cannot conclude, and the answer falls back to the relay address, as the log line checked
    // below says.
    EXPECT_FALSE(f.impl->isRemoteHasCandidates());
    const std::string answer = f.media->GetLocalSdp();
    EXPECT_TRUE(capture.contains("ICE conclusion failed. inserting relay IP addr/port\n"));
    const auto a = sdptest::referenceParse(answer);
    EXPECT_EQ(at(a, "media[1].port"), std::to_string(manager->videoRtp->getRelayPort()));
    // A section the peer turned down stays in the answer with port 0, so the sections of offer and
    // answer still match by position.
    EXPECT_EQ(at(a, "media[2].port"), "0");
    EXPECT_EQ(at(a, "media[3].port"), "0");

    // Collects what must not be logged: the TURN user and password, the keys of the first three
    // lines, and the first key found in the text of each of the two descriptions.
    std::vector<std::string> secrets = {kTurnUser, kTurnPassword};
    for (int line = 0; line < 3; ++line) secrets.push_back(inlineKey(*manager, line));
    for (const std::string& text : {remote, offer}) {
        const auto inlinePos = text.find("inline:");
        ASSERT_NE(inlinePos, std::string::npos);
        // "inline:" has 7 characters. The 16 octets of key and 14 of salt make 30 octets, which
        // are 40 characters in base64.
        secrets.push_back(text.substr(inlinePos + 7, 40));
    }
    // Both descriptions must have reached the log in some form. Without these two checks the scan
    // below would also pass if no SDP had been logged.
    EXPECT_TRUE(capture.contains("Local SDP:"));
    EXPECT_TRUE(capture.contains("Parsed SDP:"));
    for (const std::string& message : capture.messages()) {
        for (const std::string& secret : secrets) {
            EXPECT_EQ(message.find(secret), std::string::npos) << secret << " in: " << message;
        }
    }
}

// Session ids of coturn's log lines that contain `marker` ("new," or
// "lifetime=0", the release of an allocation).
std::set<std::string> turnSessions(const std::string& log, const std::string& marker) {
    std::set<std::string> ids;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        // The id lies between "session " (8 characters) and the next colon, so "session 001: new,"
        // yields "001". The set folds repeated lines of one session into one entry.
        const auto at = line.find("session ");
        if (at == std::string::npos || line.find(marker) == std::string::npos) continue;
        ids.insert(line.substr(at + 8, line.find(':', at) - at - 8));
    }
    return ids;
}

TEST(CommonMediaSdp, ASecondInitializeIceMachineReleasesTheFirstAllocations) {
    zarviktest::TurnServer turn(kTurnUser, kTurnPassword);
    facadetest::TestCredentialSettings settings;
    Facade f;
    const auto credentials = facadetest::turnCredentials(turn.port());
    ASSERT_TRUE(f.media->InitializeIceMachine(credentials.iv, credentials.creds, "ice"));
    // The server's log is read while the server runs, so the test waits for two successful
    // allocations before it notes the first sessions. Read too early, the log could still lack one
    // of them.
    ASSERT_TRUE(
        zarviktest::waitFor([&] { return turnSessions(turn.log(), "ALLOCATE processed, success").size() >= 2; }));
    const std::set<std::string> first = turnSessions(turn.log(), "new,");
    // Called again with no hang-up in between: the facade itself has to give up the first
    // manager's allocations while it builds the second.
    ASSERT_TRUE(f.media->InitializeIceMachine(credentials.iv, credentials.creds, "ice"));
    ASSERT_TRUE(f.impl->getConnectionManager()->fReady);
    ASSERT_TRUE(zarviktest::waitFor(
        [&] {
            const auto released = turnSessions(turn.log(), "lifetime=0");
            // std::includes needs both ranges sorted, which std::set guarantees. It holds once the
            // first sessions have all been released, whatever else was released with them.
            return std::includes(released.begin(), released.end(), first.begin(), first.end());
        },
        std::chrono::seconds(20)))
        << turn.log();
    const std::set<std::string> all = turnSessions(turn.log(), "new,");
    const std::set<std::string> released = turnSessions(turn.log(), "lifetime=0");
    std::set<std::string> second;
    // Sessions opened since the first snapshot belong to the second machine.
    std::set_difference(all.begin(), all.end(), first.begin(), first.end(), std::inserter(second, second.end()));
    // With an empty set the loop below would check nothing and the test would pass without having
    // seen the second machine's sessions.
    EXPECT_FALSE(second.empty());
    for (const std::string& id : second) EXPECT_EQ(released.count(id), 0u) << id << " was released";
}

}  // namespace
