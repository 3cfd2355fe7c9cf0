// The send-resolution rules: the peer's kind from its description and
// contact header, the two resolution lists, the level tables and the
// profile level setting.

#include <gtest/gtest.h>

#include "FacadeTestSupport.h"
#include "commonmedia/CommonMedia.h"
#include "draxellogger/DraxelLogger.h"

using namespace Draxel::media::rtp;

namespace {

// Checks which frame sizes may be sent to a peer, for main video and for presentation, and how
// codec levels are converted and stored. Tables of cases give max-fs, level and contact header; a
// facade learns the peer's kind from the header and max-fs and returns a list of resolutions. The
// lists are turned into plain pairs here, so the comparisons cover order as well as content. The
// last test follows the same rules through real sessions to the transmit codecs and reads the
// arguments of their creation from the trace log.
std::vector<std::pair<int, int>> sizes(const std::list<VideoResolution>& list) {
    std::vector<std::pair<int, int>> out;
    for (const VideoResolution& r : list) out.emplace_back(r.width, r.height);
    return out;
}

const std::vector<std::pair<int, int>> kLowEnd = {{176, 144}, {352, 288}};
// kMid22 and kMid3 differ only in their smallest size, 160x120 against 128x96, so a mix-up of
// levels 2.2 and 3 shows only there.
const std::vector<std::pair<int, int>> kMid22 = {{160, 120}, {320, 240}, {640, 480}, {704, 528}};
const std::vector<std::pair<int, int>> kMid3 = {{128, 96}, {320, 240}, {640, 480}, {704, 528}};
const std::vector<std::pair<int, int>> kHighEnd = {{1280, 720}, {1024, 576}, {640, 360},
                                                   {512, 288},  {320, 180},  {256, 144}};
const std::vector<std::pair<int, int>> kPresoTelepresence = {{1024, 768}, {1024, 576}, {800, 600}, {640, 480}};
const std::vector<std::pair<int, int>> kPresoOther = {{1920, 1080}, {1680, 1050}, {1600, 900}, {1440, 900},
                                                      {1280, 1024}, {1280, 800},  {1280, 720}, {1152, 864},
                                                      {1024, 768},  {1024, 600},  {800, 600},  {640, 480}};

// The header is given as the guest call gives it: through the cached
// properties, which parse it.
std::shared_ptr<CommonMedia> facadeWithContact(const std::string& contact) {
    // Each call makes a new facade. An empty header does not clear an earlier one, so a shared
    // facade would carry one case's peer kind into the next.
    auto media = std::dynamic_pointer_cast<CommonMedia>(createCommonMedia());
    media->getCachedProps()->SetContactHeader(contact);
    return media;
}

TEST(VideoRules, MainListByMaxFrameSizeLevelAndPeer) {
    struct Case {
        int maxFs;
        const char* level;
        const char* contact;
        std::vector<std::pair<int, int>> expected;
    };
    // The rows fix the order of the rules. The telepresence tag wins over the level and over the
    // odd max-fs: 3601 with the tag gives kHighEnd, without it no limit. With max-fs 0 and no tag
    // the level alone chooses. 36864 at level 3 still counts as a small peer and gets no list,
    // while 36865, though odd, falls back to the level.
    const Case cases[] = {
        {3601, "3.1", "", {}},        // same engine: no limit
        {3601, "1.2", "", {}},        // whatever the level
        {3600, "3.1", "", kHighEnd},  // possibly telepresence
        {3600, "3", "", {}},          // an older client
        {3600, "2.2", "<sip:x>;x-morvane-tip", kHighEnd},
        {3601, "3", "<sip:x>;x-morvane-tip", kHighEnd},
        {0, "2.2", "", kMid22},
        {0, "1.2", "", kLowEnd},
        {0, "2.1", "", kLowEnd},
        {0, "3", "", kMid3},
        {0, "4", "", kHighEnd},
        {36865, "3", "", kMid3},  // above the small peers' range
        {36864, "3", "", {}},
        {0, "9", "", kLowEnd},  // unknown level reads as "1.3"
    };
    for (const Case& c : cases) {
        auto media = facadeWithContact(c.contact);
        VideoParms video;
        video.iFmtpMaxFrameSize = c.maxFs;
        video.strVideoLevel = c.level;
        EXPECT_EQ(sizes(media->getTxResolutionWhitelistMain(video)), c.expected)
            << "max-fs " << c.maxFs << " level " << c.level << " contact " << c.contact;
    }
}

TEST(VideoRules, TelepresenceTagMustBeAWholePart) {
    struct Case {
        const char* contact;
        bool telepresence;
    };
    // A part between semicolons has to equal the tag exactly, so a value, a longer word or a
    // leading blank makes it a different part. Its position in the header does not matter.
    const Case cases[] = {
        {"<sip:room@example.com>;x-morvane-tip", true},    {"x-morvane-tip;<sip:room@example.com>", true},
        {"<sip:room@example.com>;x-morvane-tip=1", false}, {"<sip:room@example.com>;x-morvane-tipped", false},
        {"<sip:room@example.com>; x-morvane-tip", false},  {"<sip:room@example.com>", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(facadeWithContact(c.contact)->IsRemoteEndpointTevra(), c.telepresence) << c.contact;
    }
    // A later header of the same call is parsed again; an empty one keeps
    // the last.
    auto media = facadeWithContact("<sip:room@example.com>;x-morvane-tip");
    media->SetContactHeader(std::string());
    EXPECT_TRUE(media->IsRemoteEndpointTevra());
    media->SetContactHeader("<sip:desk@example.com>");
    EXPECT_FALSE(media->IsRemoteEndpointTevra());
}

TEST(VideoRules, PresentationListByPeer) {
    struct Case {
        int maxFs;
        const char* contact;
        std::vector<std::pair<int, int>> expected;
    };
    // Here the odd marker comes before the tag, the reverse of the main list: 8161 with the tag is
    // unlimited, while 3601 with the tag was not. Max-fs 0 is no marker and gets the list for
    // other peers.
    const Case cases[] = {{8161, "", {}},
                          {8161, "a;x-morvane-tip", {}},
                          {8160, "a;x-morvane-tip", kPresoTelepresence},
                          {8160, "", kPresoOther},
                          {0, "", kPresoOther}};
    for (const Case& c : cases) {
        VideoParms video;
        video.iFmtpMaxFrameSize = c.maxFs;
        EXPECT_EQ(sizes(facadeWithContact(c.contact)->getTxResolutionWhitelistPreso(video)), c.expected)
            << c.maxFs << " " << c.contact;
    }
}

TEST(VideoRules, LevelConversionsAndProfileLevel) {
    // The two conversions are not inverses. Indexes 0 and 1 both give 10, and 12 to 15 all give
    // 41; the way back picks the lowest, so 1 goes to 10 and returns as 0. Unknown input ends at
    // 13 one way and at its index, 4, the other.
    const int toMivex[16] = {10, 10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 41, 41, 41};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(CommonMedia::H264ToMivexCodecLevel(i), toMivex[i]) << i;
    EXPECT_EQ(CommonMedia::H264ToMivexCodecLevel(16), 13);
    EXPECT_EQ(CommonMedia::H264ToMivexCodecLevel(-1), 13);
    const std::pair<int, int> toIndex[] = {{10, 0}, {11, 2}, {12, 3},  {13, 4},  {20, 5},  {21, 6}, {22, 7},
                                           {30, 8}, {31, 9}, {32, 10}, {40, 11}, {41, 12}, {14, 4}, {50, 4}};
    for (const auto& c : toIndex) EXPECT_EQ(CommonMedia::MivexToH264CodecLevel(c.first), c.second) << c.first;

    auto media = std::dynamic_pointer_cast<CommonMedia>(createCommonMedia());
    EXPECT_EQ(media->getProfileLevel(), "3.1");
    // The text must match a known level as a whole: 3.10 is not read as 3.1. An unknown text does
    // not keep the previous level but stores 1.3, and the setter returns what it stored.
    const std::pair<const char*, const char*> levels[] = {
        {"5.1", "5.1"}, {"9", "1.3"}, {"1.b", "1.b"}, {"3.10", "1.3"}, {"", "1.3"}};
    for (const auto& c : levels) {
        EXPECT_EQ(media->getCachedProps()->SetProfileLevel(c.first), c.second) << c.first;
        EXPECT_EQ(media->getProfileLevel(), c.second);
    }
    EXPECT_EQ(media->getCachedProps()->SetProfileLevel(nullptr), "1.3");
}

// The codecs themselves are made by stream start; here on sessions of our
// engine, with a same-engine peer (odd main max-fs) that gives no
// presentation max-fs: the marker never makes the frame size negative.
TEST(VideoRules, TransmitCodecsOfASameEnginePeer) {
    EngineControl::reset();
    facadetest::Facade f;
    ASSERT_TRUE(f.initialised);
    auto factory = ConnectionFactory::create();
    factory->setLocalAddress("127.0.0.1");
    auto mainGroup = factory->createConnectionGroup(2, 24576, 32768, 1);
    auto presoGroup = factory->createConnectionGroup(2, 24576, 32768, 1);
    ASSERT_TRUE(mainGroup && presoGroup);
    auto group = f.impl->getEngine()->createSessionGroup();
    auto video = group->addSession(Video, mainGroup->getConnection(0), mainGroup->getConnection(1));
    auto preso = group->addSession(Presentation, presoGroup->getConnection(0), presoGroup->getConnection(1));
    ASSERT_TRUE(video && preso);
    f.impl->setVideoSessionsForTest(video, preso);

    // The main max-fs 3601 is 3600 plus the same-engine marker, and the presentation record sets
    // no max-fs. The record has to be in the facade before the codecs are created, since payload
    // type, level and limits come from it.
    RemoteSDP remote;
    remote.mainVideo.iVideoPayload = 126;
    remote.mainVideo.strVideoLevel = "3.1";
    remote.mainVideo.iFmtpMaxFrameSize = 3601;
    remote.mainVideo.iFmtpMaxMbps = 108000;
    remote.mainVideo.iFmtpMaxBitRate = 1920;
    remote.mainVideo.iFmtpPacketizationMode = 1;
    remote.presoVideo.iVideoPayload = 97;
    remote.presoVideo.strVideoLevel = "3.1";
    f.impl->setRemoteRecordForTest(remote);

    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    ICommonMedia::ErrorPtr error;
    ASSERT_TRUE(f.impl->CreateTxVideoCodec(&error));
    ASSERT_TRUE(f.impl->CreateTxVideoPresoCodec(&error));
    EXPECT_FALSE(error);

    auto profiles = getOSFactory()->getVideoProfileSettings();
    VideoProfileSettings mainSettings;
    VideoProfileSettings presoSettings;
    // The expected numbers are asked from the profile settings and not written as constants. 31 is
    // level 3.1. The main query uses 3600, with the marker taken off; the presentation query uses
    // 0, as there is no marker to take off.
    ASSERT_TRUE(profiles->GetTXVideoProfileSettings(31, 3600, 108000, mainSettings));
    ASSERT_TRUE(profiles->GetTXVideoPresoProfileSettings(31, 0, 0, presoSettings));
    EXPECT_TRUE(capture.contains("call H264AVCCodec::create with 126, " + std::to_string(mainSettings.level) + ", " +
                                 std::to_string(mainSettings.maxFrameSize) + ", 1920, " +
                                 std::to_string(mainSettings.maxMbps) + ", 1, 1, "));
    EXPECT_TRUE(capture.contains("call H264AVCCodec::create with 97, " + std::to_string(presoSettings.level) +
                                 ", 0, 0, 0, 0, 1, "));

    auto mainCodec = std::dynamic_pointer_cast<H264AVCCodec>(video->getTransmitCodec());
    auto presoCodec = std::dynamic_pointer_cast<H264AVCCodec>(preso->getTransmitCodec());
    ASSERT_TRUE(mainCodec && presoCodec);
    EXPECT_EQ(mainCodec->getPayloadType(), 126);
    EXPECT_TRUE(mainCodec->isSameEngine());
    EXPECT_TRUE(mainCodec->getResolutions().empty());
    EXPECT_EQ(presoCodec->getPayloadType(), 97);
    EXPECT_GE(presoCodec->getMaxFrameSize(), 0);
    // Twelve is the length of kPresoOther. The presentation max-fs is not odd, so the list applies
    // although the main video marks the peer as same engine.
    EXPECT_EQ(presoCodec->getResolutions().size(), 12u);

    // Without sessions no codec is given: false with an error.
    f.impl->setVideoSessionsForTest(nullptr, nullptr);
    EXPECT_FALSE(f.impl->CreateTxVideoCodec(&error));
    // error was still empty after the two good calls, so what it holds now was set by this one.
    ASSERT_TRUE(error);
    f.impl->setVideoSessionsForTest(nullptr, nullptr);
    EXPECT_TRUE(f.impl->getEngine()->destroySessionGroup(group));
}

}  // namespace
