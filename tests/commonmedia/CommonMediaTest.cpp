// The media facade's life cycle, usage count and posted tasks, and its
// devices, render sinks and self view, on our engine (EngineControl for the
// device lists and failures). Each case runs in its own process: the engine
// and the usage count are process-wide.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FacadeTestSupport.h"
#include "TestSupport.h"
#include "draxellogger/DraxelLogger.h"

using namespace Draxel::media::rtp;
using facadetest::Facade;
using zarviktest::waitFor;

namespace {

// Matches a whole log entry, arguments included, so a call made with a different value does not
// count. It says nothing of order or repetition; cases that need those compare the whole log or
// its size.
bool logged(const std::string& call) {
    const auto log = EngineControl::callLog();
    return std::find(log.begin(), log.end(), call) != log.end();
}

TEST(CommonMedia, OnInitCreatesTheEngineAndSelectsTheDevicesAgain) {
    EngineControl::reset();
    // The capture has to start before the Facade is built, because building it already runs OnInit
    // and the engine messages are logged there.
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    Facade f;
    ASSERT_TRUE(f.initialised);
    EXPECT_TRUE(f.impl->getEngine());
    EXPECT_TRUE(capture.contains("Creating Engine."));
    EXPECT_TRUE(capture.contains("End Creating Engine."));
    // Compared as a whole list, so the order microphone, speaker, camera matters and an extra
    // engine call during OnInit fails the case.
    const std::vector<std::string> expected = {"Engine::selectDevice(0,Built-in microphone)",
                                               "Engine::selectDevice(1,Speaker)",
                                               "Engine::selectDevice(2,Front camera)"};
    EXPECT_EQ(EngineControl::callLog(), expected);
}

TEST(CommonMedia, OnInitFailsWithoutAnEngine) {
    EngineControl::reset();
    // Armed before the Facade is built, since its construction is what asks for the engine.
    EngineControl::failNext("Engine::create");
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    Facade f;
    EXPECT_FALSE(f.initialised);
    EXPECT_TRUE(capture.contains("Failed to initialize video engine."));
    EXPECT_FALSE(f.impl->getEngine());
}

TEST(CommonMedia, ConnectAndHangupTwice) {
    EngineControl::reset();
    Facade f;
    // Started after the Facade, so the messages counted below come from the calls of this case and
    // not from OnInit.
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    // Before any transport: nothing to hang up.
    EXPECT_TRUE(f.media->Hangup(nullptr));
    EXPECT_EQ(capture.count("Nothing to hangup. no-op"), 1u);

    ASSERT_FALSE(f.media->GetLocalSdp().empty());  // a host-mode transport
    ICommonMedia::ErrorPtr error;
    ASSERT_TRUE(f.media->OnConnect(&error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(f.media->getCachedProps()->IsConnected());
    EXPECT_TRUE(logged("Engine::createSessionGroup"));
    EXPECT_TRUE(logged("SessionGroup::setBitrateAdaptationMode(1)"));
    EXPECT_TRUE(logged("SessionGroup::setMaxRtpPayloadSize(512)"));
    EXPECT_TRUE(capture.contains("session group RAPID_ADAPT success = 1."));
    EXPECT_TRUE(capture.contains("Video Capture = Front camera."));

    // Taken by value before the hangup, because Hangup replaces the keys in the connection
    // manager. The comparison below needs the old ones to show that the next call gets different
    // keys.
    const auto keys = f.impl->getConnectionManager()->srtpKeys;
    EXPECT_TRUE(f.media->Hangup(nullptr));
    EXPECT_FALSE(f.media->getCachedProps()->IsConnected());
    EXPECT_TRUE(logged("Engine::destroySessionGroup"));
    EXPECT_NE(f.impl->getConnectionManager()->srtpKeys, keys);
    EXPECT_FALSE(f.media->AreYouTooBusyForHardwareChange());
    // The transport still exists here, yet with the call already ended this is a no-op that
    // returns true. The count reaches 2 from the hangup before any transport and this one; the
    // real hangup in between does not log the message.
    EXPECT_TRUE(f.media->Hangup(nullptr));
    EXPECT_EQ(capture.count("Nothing to hangup. no-op"), 2u);
    // The transport stays for the next call.
    EXPECT_NE(f.impl->getConnectionManager(), nullptr);
}

TEST(CommonMedia, OnConnectHandsOutTheEngineErrorOnlyOnFailure) {
    EngineControl::reset();
    Facade f;
    // A marker object: comparing the pointer with it later shows whether a call wrote to the error
    // argument at all, which a null start value could not show on success.
    auto untouched = std::make_shared<draxel::Error>("Test", 99);
    ICommonMedia::ErrorPtr error = untouched;
    // Fails a step on the session group, so the code handed out must be the engine's own and not
    // one made up by the facade.
    EngineControl::failNext("SessionGroup::setBitrateAdaptationMode");
    EXPECT_FALSE(f.media->OnConnect(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->getCode(), kMivexInjected);
    f.media->Hangup(nullptr);
    // The injected failure was used up by the first OnConnect, so this attempt succeeds and must
    // leave the marker in place.
    error = untouched;
    EXPECT_TRUE(f.media->OnConnect(&error));
    EXPECT_EQ(error, untouched);
    // Connecting again while connected also reports success, and a null error pointer is accepted.
    EXPECT_TRUE(f.media->OnConnect(nullptr));
}

TEST(CommonMedia, OnTermDestroysTheEngineOnlyAtUsageCountZero) {
    EngineControl::reset();
    struct Case {
        int count;
        bool engineKept;
    };
    for (const Case c : {Case{1, true}, Case{0, false}}) {
        Facade f;
        // Raises the process-wide count to the case's value: 0 to 1 in the first round, no step in
        // the second. OnTerm itself does not lower it, as the logged s_nUseCount equals c.count.
        for (int i = 0; i < c.count; ++i) f.media->getCachedProps()->IncrementUsageCount();
        ASSERT_FALSE(f.media->GetLocalSdp().empty());
        ASSERT_TRUE(f.media->OnConnect(nullptr));
        // Started after OnConnect, so the messages checked below can only stem from OnTerm.
        draxellogger::LogCapture capture(draxellogger::Level::Trace);
        f.media->OnTerm();
        EXPECT_TRUE(capture.contains("Method entered")) << "a connected facade hangs up first";
        EXPECT_FALSE(f.media->getCachedProps()->IsConnected());
        EXPECT_TRUE(capture.contains("connectionManager->Destroy() - done."));
        EXPECT_TRUE(capture.contains("OnTerm() - s_nUseCount=" + std::to_string(c.count) + "."));
        EXPECT_EQ(f.impl->getEngine() != nullptr, c.engineKept) << c.count;
        EXPECT_EQ(f.impl->getConnectionManager(), nullptr);
        // Gives back what the loop above added. Without it the second round would start at 1 and
        // its engine would be kept.
        for (int i = 0; i < c.count; ++i) f.media->getCachedProps()->DecrementUsageCount();
    }
}

TEST(CommonMedia, DecrementUsageCountPostsStopRenderingOnlyBelowOne) {
    EngineControl::reset();
    Facade f;
    auto props = f.media->getCachedProps();
    struct Case {
        int from;
        std::size_t posted;
    };
    // From 1 the count drops to 0, which is below one, so one task is posted. From 3 it drops to 2
    // and the queue stays empty.
    for (const Case c : {Case{1, 1}, Case{3, 0}}) {
        while (CommonMedia::usageCount() < c.from) props->IncrementUsageCount();
        EXPECT_EQ(props->DecrementUsageCount(), c.from - 1);
        EXPECT_EQ(f.queue->size(), c.posted) << c.from;
        // Empties the queue, so the next round's size counts that round's posts alone.
        f.queue->runAll();
    }
}

TEST(CommonMedia, TwoFacadesCountIntoOneUsageCount) {
    EngineControl::reset();
    auto a = createCommonMedia();
    auto b = createCommonMedia();
    EXPECT_EQ(a->getCachedProps()->IncrementUsageCount(), 1);
    EXPECT_EQ(b->getCachedProps()->IncrementUsageCount(), 2);
    std::atomic<bool> go{false};
    auto bump = [&](std::shared_ptr<ICommonMedia> m) {
        // Both threads spin until the flag is set, so their loops overlap instead of the first
        // finishing before the second starts.
        while (!go) {
        }
        // Each thread raises before it lowers, so the count starts at 2, does not fall below 2 and
        // must end there. A lost update among the 2000 steps would leave another value.
        for (int i = 0; i < 500; ++i) {
            m->getCachedProps()->IncrementUsageCount();
            m->getCachedProps()->DecrementUsageCount();
        }
    };
    std::thread ta(bump, a);
    std::thread tb(bump, b);
    go = true;
    ta.join();
    tb.join();
    EXPECT_EQ(CommonMedia::usageCount(), 2);
    EXPECT_EQ(a->getCachedProps()->DecrementUsageCount(), 1);
}

TEST(CommonMedia, TasksOfAFacadeThatIsGoneDoNothing) {
    EngineControl::reset();
    // Held outside the block, so the queue and its posted tasks outlive the facade.
    auto queue = std::make_shared<facadetest::ManualQueue>();
    {
        auto media = createCommonMedia();
        ASSERT_TRUE(media->OnInit(nullptr, queue, std::make_shared<facadetest::LoopbackMonitor>()));
        media->getCachedProps()->DecrementUsageCount();  // 0 -> -1: posts a StopRenderingTask
        // Posts the second of the two tasks expected in the queue.
        dynamic_cast<CommonMedia*>(media.get())->ICEConcludedReInviteCB();
        media->OnTerm();
    }
    ASSERT_EQ(queue->size(), 2u);
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    // Both tasks do run, as the returned 2 shows; the missing log messages prove that they found
    // no facade to work on.
    EXPECT_EQ(queue->runAll(), 2u);
    EXPECT_FALSE(capture.contains("CommonMedia::Stop rendering exited"));
    EXPECT_FALSE(capture.contains("ICE Conclusion"));
    // Without a queue no task is made.
    auto alone = createCommonMedia();
    // The count is still -1 from the destroyed facade, because it belongs to the process and not
    // to an object, so this step gives -2.
    EXPECT_EQ(alone->getCachedProps()->DecrementUsageCount(), -2);
}

TEST(CommonMedia, CachedPropsKeepWhatTheyAreGiven) {
    auto media = createCommonMedia();
    auto props = media->getCachedProps();
    props->SetContactHeader("<sip:a@b>;x-morvane-tip");
    props->SetContactHeader("");
    auto* impl = dynamic_cast<CommonMedia*>(media.get());
    // Works on the stored header, so the result shows which of the two values above was kept.
    impl->ParseContactHeader();
    EXPECT_TRUE(impl->IsRemoteEndpointTevra()) << "an empty header keeps the previous one";
    // From here on, apart from the stats flag, these are the values of a facade on which OnInit
    // has not been called.
    EXPECT_EQ(props->GetUniqueID(), "");
    props->SetShowStats(false);
    EXPECT_FALSE(props->GetShowStats());
    EXPECT_TRUE(props->IsSelfViewEnabled());
    EXPECT_FALSE(props->IsVideoInitialized());
}

// Devices.

TEST(CommonMediaDevices, TypeNamesAreMatchedExactly) {
    struct Case {
        const char* name;
        bool valid;
        DeviceType type;
    };
    // The rejected rows differ by one capital letter, by a trailing blank, or are empty or null:
    // names are neither trimmed nor compared without case. The type given in those rows is not
    // checked.
    const Case cases[] = {{"audioCapture", true, AudioCapture},   {"audioPlayout", true, AudioPlayout},
                          {"videoCapture", true, VideoCapture},   {"VideoCapture", false, AudioCapture},
                          {"videoCapture ", false, AudioCapture}, {"", false, AudioCapture},
                          {nullptr, false, AudioCapture}};
    for (const Case& c : cases) {
        DeviceType type = AudioCapture;
        ICommonMedia::ErrorPtr error;
        EXPECT_EQ(CommonMedia::GetDeviceTypeError(c.name, type, &error), c.valid) << (c.name ? c.name : "null");
        if (c.valid) {
            EXPECT_EQ(type, c.type);
            EXPECT_FALSE(error);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->getDomain(), "CommonMedia");
            EXPECT_EQ(error->getCode(), 0);
            EXPECT_EQ(error->getDescription(), "Invalid device type");
        }
    }
}

TEST(CommonMediaDevices, ListsAndErrorsOfTheOperations) {
    EngineControl::reset();
    // Set before the Facade is built, because OnInit already selects from the device lists.
    EngineControl::setDevices(AudioCapture, {"Mic 1", "Mic 2"});
    Facade f;
    auto untouched = std::make_shared<draxel::Error>("Test", 99);
    ICommonMedia::ErrorPtr error = untouched;
    // GetDevice and SetDevice answer an unknown type with an empty result and leave the error
    // alone, unlike the three operations in the loop further down.
    EXPECT_FALSE(f.media->GetDevice("camera", &error));
    EXPECT_EQ(error, untouched);
    EXPECT_FALSE(f.media->SetDevice("camera", "Mic 1", &error));
    EXPECT_EQ(error, untouched);

    auto all = f.media->EnumAllDevice("audioCapture", &error);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (std::list<std::string>{"Mic 1", "Mic 2"}));
    // Indexes start at 0, so 1 is the second microphone. An index past the end or below zero gives
    // an empty result without an error.
    EXPECT_EQ(*f.media->EnumDevice("audioCapture", 1, &error), "Mic 2");
    EXPECT_FALSE(f.media->EnumDevice("audioCapture", 5, &error));
    EXPECT_FALSE(f.media->EnumDevice("audioCapture", -1, &error));
    EXPECT_EQ(error, untouched);

    // The unary plus turns each lambda into a plain function pointer. Lambdas have distinct types,
    // and the braced list needs a single one.
    for (auto call :
         {+[](ICommonMedia&m, ICommonMedia::ErrorPtr*e) { return m.EnumAllDevice("x", e) != nullptr; },
          +[](ICommonMedia&m, ICommonMedia::ErrorPtr*e) { return m.EnumDevice("x", 0, e) != nullptr; },
          +[](ICommonMedia&m, ICommonMedia::ErrorPtr*e) { return m.SwitchToNextDevice("x", e) != nullptr; }}) {
        // Put back before each call, since the previous one replaced it.
        error = untouched;
        EXPECT_FALSE(call(*f.media, &error));
        ASSERT_NE(error, untouched);
        EXPECT_EQ(error->getCode(), 0);
        EXPECT_FALSE(call(*f.media, nullptr));
    }

    error = untouched;
    // Armed only now, so it hits the SetDevice below and not the selections made during OnInit.
    EngineControl::failNext("Engine::selectDevice");
    EXPECT_FALSE(f.media->SetDevice("audioCapture", "Mic 2", &error));
    ASSERT_NE(error, untouched);
    EXPECT_EQ(error->getCode(), kMivexInjected);
    auto selected = f.media->SetDevice("audioCapture", "Mic 2", &error);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->getName(), "Mic 2");
    // The number is the zero-based position, while the maximum is the length of the list: 1 and 2
    // for the second of two microphones.
    EXPECT_EQ(selected->getDeviceNumber(), 1);
    EXPECT_EQ(selected->getDeviceNumberMax(), 2);
}

TEST(CommonMediaDevices, SwitchToNextDeviceWrapsAroundAndKeepsALoneCamera) {
    EngineControl::reset();
    EngineControl::setDevices(VideoCapture, {"A", "B", "C"});
    {
        Facade f;
        // Puts the selection on the last of three cameras, position 2, so the next step has to
        // wrap to "A" at position 0.
        ASSERT_TRUE(f.media->SetDevice("videoCapture", "C", nullptr));
        auto next = f.media->SwitchToNextDevice("videoCapture", nullptr);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->getName(), "A");
        EXPECT_EQ(next->getDeviceNumber(), 0);
        EXPECT_EQ(next->getDeviceNumberMax(), 3);
        EXPECT_EQ(f.impl->getEngine()->getSelectedDevice(VideoCapture), "A");
        // Ends the first facade before the engine is reset and given a different camera list.
        f.media->OnTerm();
    }
    EngineControl::reset();
    EngineControl::setDevices(VideoCapture, {"Only"});
    Facade f;
    // OnInit has already logged its selections, so only growth beyond this size would reveal a new
    // one.
    const auto before = EngineControl::callLog().size();
    auto same = f.media->SwitchToNextDevice("videoCapture", nullptr);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->getName(), "Only");
    EXPECT_EQ(same->getDeviceNumberMax(), 1);
    EXPECT_EQ(EngineControl::callLog().size(), before) << "nothing selected";
}

// Counts frames and ignores their content. The counter is atomic because a test polls it while
// frames are still being delivered.
class CountingSink : public ICommonMedia::RenderSink {
public:
    void render(ICommonMedia::MediaFormat*, const void*, unsigned) override { ++frames; }
    std::atomic<int> frames{0};
};

TEST(CommonMediaDevices, RemoteSinkBeforeReceiveIsKeptWithADefaultFormat) {
    EngineControl::reset();
    Facade f;
    CountingSink sink;
    ICommonMedia::MediaFormat format;
    format.width = 320;
    format.height = 180;
    f.media->SetRemoteRenderSink(&sink, &format);
    EXPECT_EQ(f.impl->getRemoteFormat().width, 320);
    // A null format does not keep the 320 x 180 set before: the stored format goes back to width 0
    // and I420, while the sink stays.
    f.media->SetRemoteRenderSink(&sink, nullptr);
    EXPECT_EQ(f.impl->getRemoteRenderSink(), &sink);
    EXPECT_EQ(f.impl->getRemoteFormat().width, 0);
    EXPECT_EQ(f.impl->getRemoteFormat().pixelFormat, PixelFormat_I420);
    f.media->SetRemotePresoRenderSink(&sink, nullptr);
    EXPECT_EQ(f.impl->getPresoRenderSink(), &sink);
    // The three entries are the device selections of OnInit.
    EXPECT_EQ(EngineControl::callLog().size(), 3u) << "no session touched";
    // The sink was declared after the facade and so is destroyed first; taking it off keeps the
    // facade from holding a dangling pointer.
    f.media->SetRemoteRenderSink(nullptr, nullptr);
    f.media->SetRemotePresoRenderSink(nullptr, nullptr);
}

TEST(CommonMediaDevices, SelfViewWaitsForAKnownCamera) {
    EngineControl::reset();
    Facade f;
    // OnInit has selected a camera, but that does not make it known to the facade. The start is
    // therefore remembered, and SetDevice below carries it out.
    f.media->StartSelfView();
    EXPECT_FALSE(f.impl->getEngine()->isSelfViewRunning()) << "no camera known yet";
    EXPECT_TRUE(f.impl->isSelfViewStartPending());
    ASSERT_TRUE(f.media->SetDevice("videoCapture", "Back camera", nullptr));
    EXPECT_TRUE(f.impl->isCameraKnown());
    EXPECT_FALSE(f.impl->isSelfViewStartPending());
    EXPECT_TRUE(f.impl->getEngine()->isSelfViewRunning());
    f.media->StopSelfView();
    EXPECT_FALSE(f.impl->getEngine()->isSelfViewRunning());
    // StopSelfView also clears the enabled flag, which is on by default.
    EXPECT_FALSE(f.media->getCachedProps()->IsSelfViewEnabled());
}

TEST(CommonMediaDevices, PreviewFramesReachTheLocalSinkUntilRenderingStops) {
    EngineControl::reset();
    EngineControl::setFramePeriodMs(5);
    Facade f;
    CountingSink sink;
    // Needed before StartSelfView: it makes the camera known, as otherwise the start would only be
    // left pending and no frame would arrive.
    ASSERT_TRUE(f.media->GetDevice("videoCapture", nullptr));
    f.media->SetLocalRenderSink(&sink, nullptr);
    f.media->StartSelfView();
    // Waits for a third frame, so a preview that delivers just once does not pass.
    EXPECT_TRUE(waitFor([&] { return sink.frames > 2; }));
    f.media->SetCaptureOrientation(Orientation_90);
    DeviceOrientation orientation = Orientation_0;
    f.media->GetCaptureOrientation(orientation);
    EXPECT_EQ(orientation, Orientation_90);

    // Still in use: the task leaves the preview alone.
    f.media->getCachedProps()->IncrementUsageCount();
    f.media->getCachedProps()->IncrementUsageCount();
    // Goes from 2 to 1, which is not below one, so no task is posted and runAll finds nothing to
    // run.
    f.media->getCachedProps()->DecrementUsageCount();
    EXPECT_EQ(f.queue->runAll(), 0u);
    EXPECT_TRUE(f.impl->getEngine()->isSelfViewRunning());
    // Count 0: the posted task stops the preview and takes the sink off.
    f.media->getCachedProps()->DecrementUsageCount();
    EXPECT_EQ(f.queue->runAll(), 1u);
    EXPECT_FALSE(f.impl->getEngine()->isSelfViewRunning());
    EXPECT_TRUE(logged("Engine::stopSelfView"));
}

}  // namespace
