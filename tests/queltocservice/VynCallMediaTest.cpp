// The guest-call engine's task queue, render sinks and media controls over
// the real media facade and engine.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "draxel/Thread.h"
#include "queltocservice/VynRenderSink.h"
#include "queltocservice/VynVideoSize.h"

using namespace DraxelUnified;
using guestcalltest::EngineFixture;
using guestcalltest::TaskLatch;

namespace {

// The helpers share the fixture's engine and its task queue. Media work is queued, so a test
// drains the queue or pumps before it checks a result.
class VynCallMedia : public EngineFixture {
protected:
    // Media initialised by the preview.
    void preview() {
        engine->startSelfView();
        drainTaskQueue();
        // A fatal assertion leaves only this helper, so a test calling preview() still runs on
        // after a failure here.
        ASSERT_TRUE(engine->isCommonMediaInitialized());
    }
    // Counts the log entries that contain the text, each entry once. The match is a case-sensitive
    // substring, so "mute" also finds "unmute".
    std::size_t engineCalls(const std::string& part) {
        std::size_t count = 0;
        for (const auto& call : Draxel::media::rtp::EngineControl::callLog()) {
            if (call.find(part) != std::string::npos) ++count;
        }
        return count;
    }
    // Asks the media from a task on the engine's own queue and waits for the answer. The starting
    // value, 90 degrees, is one that no test here expects, so an answer that was never written
    // cannot pass.
    Draxel::media::rtp::DeviceOrientation captureOrientation() {
        Draxel::media::rtp::DeviceOrientation orientation = Draxel::media::rtp::Orientation_90;
        auto done = std::make_shared<std::atomic<bool>>(false);
        engine->taskQueue()->addTask(std::make_shared<ZarvikCoreUtils::FunctionTask>(
            [&orientation, done, this] {
                // The orientation is written before the flag is set; the waiting thread reads it
                // only after it has seen the flag.
                engine->media()->GetCaptureOrientation(orientation);
                *done = true;
            },
            "test::orientation"));
        EXPECT_TRUE(pumpUntil([&] { return done->load(); }));
        return orientation;
    }
};

// One render() call, copied field by field. The address in buffer is only for comparing; the pixel
// behind it is read during the call and kept in firstPixel. The field order must match the braces
// in render().
struct Frame {
    int renderType;
    int layout;
    std::int32_t width, height, top, left, bottom, right;
    std::uint64_t buffer;
    std::uint32_t size;
    std::uint32_t firstPixel;
};

class RecordingSink : public VynRenderSink {
public:
    void render(VynRenderTypeEnum::VynRenderType renderType, VynVideoLayoutEnum::VynVideoLayout layout,
                std::int32_t width, std::int32_t height, std::int32_t cropTop, std::int32_t cropLeft,
                std::int32_t cropBottom, std::int32_t cropRight, std::uint64_t buffer,
                std::uint32_t bufferSize) override {
        // Reads a pixel only when there is a buffer of at least four bytes; otherwise the frame
        // records 0.
        const std::uint32_t first =
            buffer != 0 && bufferSize >= 4 ? *reinterpret_cast<const std::uint32_t*>(buffer) : 0;
        frames.push_back(Frame{renderType, layout, width, height, cropTop, cropLeft, cropBottom, cropRight, buffer,
                               bufferSize, first});
    }
    std::vector<Frame> frames;  // the test feeds frames on its own thread
};

// The crop edges are inclusive: top 0 and bottom 479 mean 480 rows. The order is top, left,
// bottom, right. mediaType keeps its default, which the frames below rely on to be taken as video.
Draxel::media::rtp::MediaFormat format(std::int32_t width, std::int32_t height, std::int32_t top, std::int32_t left,
                                       std::int32_t bottom, std::int32_t right) {
    Draxel::media::rtp::MediaFormat f;
    f.width = width;
    f.height = height;
    f.cropTop = top;
    f.cropLeft = left;
    f.cropBottom = bottom;
    f.cropRight = right;
    return f;
}

}  // namespace

TEST(VynCallTaskQueue, ContainsSeesQueuedTasksAThrowingTaskIsSurvivedAndStopDropsTheRest) {
    auto queue = std::make_shared<VynCallTaskQueue>();
    draxel::Thread thread("VynCallTaskQueue");
    ASSERT_EQ(thread.start(*queue), 0);
    TaskLatch latch;
    std::vector<std::string> seen;  // written by the task thread, read after the join
    // Reaches 5 when the three "same" tasks, the throwing one and "after" have all run.
    std::atomic<int> ran{0};
    const auto task = [&](const std::string& name, std::function<void()> fn) {
        queue->addTask(std::make_shared<ZarvikCoreUtils::FunctionTask>(std::move(fn), name));
    };
    // The first task holds the task thread at the latch, so the tasks added below stay queued
    // while the test looks at them.
    task("same", [&] {
        latch.setRunning();
        latch.waitOpen();
        // Two more tasks named "same" are waiting by now, so the answer is 1. The last of the
        // three gets 0, which shows that a running task does not count as queued.
        seen.push_back(std::string("running:") + (queue->contains("same") ? "1" : "0"));
        ++ran;
    });
    while (!latch.running()) draxel::Thread::sleep(1);
    task("same", [&] {
        seen.push_back(std::string("first:") + (queue->contains("same") ? "1" : "0"));
        ++ran;
    });
    task("same", [&] {
        seen.push_back(std::string("second:") + (queue->contains("same") ? "1" : "0"));
        ++ran;
    });
    // Counts itself before throwing, so the total can reach 5 only if the thread outlives the
    // exception and goes on to "after".
    task("throws", [&] {
        ++ran;
        throw std::runtime_error("task failure");
    });
    task("after", [&] { ++ran; });
    // Starts with the name of a queued task but is not equal to it: names are compared whole.
    EXPECT_FALSE(queue->contains("throws-not"));
    EXPECT_TRUE(queue->contains("after"));
    latch.open();
    while (ran.load() < 5) draxel::Thread::sleep(1);

    // After stop a queued task never runs and the thread ends.
    TaskLatch second;
    // Keeps the thread busy again, so that "never" is certain to be still waiting when stop() is
    // called.
    task("blocker", [&] {
        second.setRunning();
        second.waitOpen();
    });
    while (!second.running()) draxel::Thread::sleep(1);
    task("never", [&] { ++ran; });
    // Stopping comes before the latch opens; the other way round the thread could pick up "never"
    // first.
    queue->stop();
    second.open();
    EXPECT_EQ(thread.join(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"running:1", "first:1", "second:0"}));
    EXPECT_EQ(ran.load(), 5);
    // A stopped queue still accepts and lists a task, but the thread has been joined and nothing
    // runs it.
    task("late", [&] { ++ran; });
    EXPECT_TRUE(queue->contains("late"));
}

TEST_F(VynCallMedia, HoldAndResumeRunAsQueuedTasksAndStatisticsWaitForMedia) {
    // Without initialised media the three statistics getters answer null, not an empty object.
    EXPECT_EQ(engine->getAudioStatistics(), nullptr);
    EXPECT_EQ(engine->getVideoStatistics(), nullptr);
    EXPECT_EQ(engine->getShareStatistics(), nullptr);
    TaskLatch latch;
    // With the queue held, both tasks can be found by name before they run.
    blockTaskQueue(latch);
    engine->holdAudio();
    engine->resumeAudio();
    EXPECT_TRUE(engine->taskQueue()->contains("VynCallImpl::holdAudio"));
    EXPECT_TRUE(engine->taskQueue()->contains("VynCallImpl::resumeAudio"));
    latch.open();
    drainTaskQueue();
}

TEST_F(VynCallMedia, ArgbLayoutPublishesTheCropSizeOnceAndHandsTheConvertedFrame) {
    preview();
    auto remote = std::make_shared<RecordingSink>();
    auto share = std::make_shared<RecordingSink>();
    // The layout given with the sink decides the path: ARGB8888 converts the frame, AsGiven hands
    // it on as it came.
    engine->setRemoteRenderSink(remote, VynVideoLayoutEnum::ARGB8888);
    engine->setRemotePresoRenderSink(share, VynVideoLayoutEnum::AsGiven);
    drainTaskQueue();
    const auto remoteSink = engine->streamRenderSink(VynStreamTypeEnum::Remote);
    const auto shareSink = engine->streamRenderSink(VynStreamTypeEnum::Share);
    ASSERT_TRUE(remoteSink && shareSink);
    int sizeChanges = 0;
    const auto connection =
        engine->getVynCallNotifiers()->getRemoteVideoSizeNotifier()->connect([&] { ++sizeChanges; });

    // I420 takes one and a half bytes a pixel: 307200 for brightness and 76800 for each of the two
    // colour planes, 460800 in all.
    std::vector<std::uint8_t> i420(640 * 480 * 3 / 2, 128);  // grey
    auto frame = format(640, 480, 0, 0, 479, 639);
    remoteSink->render(&frame, i420.data(), static_cast<unsigned>(i420.size()));
    remoteSink->render(&frame, i420.data(), static_cast<unsigned>(i420.size()));
    // Delivers everything already posted, so a second notification for the same rectangle would
    // push the count past 1 and fail the wait below.
    dispatcher()->pumpAll();
    ASSERT_TRUE(pumpUntil([&] { return sizeChanges == 1; }));
    ASSERT_EQ(remote->frames.size(), 2u);
    const Frame& got = remote->frames[0];
    EXPECT_EQ(got.renderType, VynRenderTypeEnum::Remote);
    EXPECT_EQ(got.width, 640);
    EXPECT_EQ(got.height, 480);
    EXPECT_EQ(std::vector<std::int32_t>({got.top, got.left, got.bottom, got.right}),
              (std::vector<std::int32_t>{0, 0, 479, 639}));
    EXPECT_EQ(got.size, 640u * 480u * 4u);
    // The top byte is alpha: the converted pixel is opaque.
    EXPECT_EQ(got.firstPixel >> 24, 0xFFu);
    EXPECT_NE(got.buffer, reinterpret_cast<std::uint64_t>(i420.data()));
    EXPECT_EQ(engine->getRemoteVideoSize()->getWidth(), 640u);
    EXPECT_EQ(engine->getRemoteVideoSize()->getHeight(), 480u);

    // Another rectangle posts its size once more.
    auto smaller = format(640, 480, 0, 0, 239, 319);
    remoteSink->render(&smaller, i420.data(), static_cast<unsigned>(i420.size()));
    ASSERT_TRUE(pumpUntil([&] { return sizeChanges == 2; }));
    // The output is sized by the crop, not the frame: 320 columns by 240 rows at four bytes are
    // 307200 bytes.
    EXPECT_EQ(remote->frames.back().size, 320u * 240u * 4u);

    // Dropped: media type other than video, rectangles outside the frame.
    const std::size_t before = remote->frames.size();
    auto audio = format(640, 480, 0, 0, 479, 639);
    audio.mediaType = Draxel::media::rtp::MediaType_Audio;
    remoteSink->render(&audio, i420.data(), static_cast<unsigned>(i420.size()));
    // In turn: right edge one too far, negative left, top below bottom, bottom one too far. The
    // last rectangle fits its frame, but its four bytes a pixel exceed any 32-bit size and the
    // buffer given.
    for (const auto& outside :
         {format(640, 480, 0, 0, 479, 640), format(640, 480, 0, -1, 479, 639), format(640, 480, 10, 0, 9, 639),
          format(640, 480, 0, 0, 480, 639), format(0x7FFFFFFF, 0x7FFFFFFF, 0, 0, 0x7FFFFFFE, 0x7FFFFFFE)}) {
        auto f = outside;
        remoteSink->render(&f, i420.data(), static_cast<unsigned>(i420.size()));
    }
    EXPECT_EQ(remote->frames.size(), before);

    // Other layouts pass through unchanged and publish no size.
    auto given = format(640, 480, 1, 2, 3, 4);
    // The size 77 fits no real frame and the four edges all differ, so a recomputed size or
    // swapped edges would show.
    shareSink->render(&given, i420.data(), 77);
    ASSERT_EQ(share->frames.size(), 1u);
    EXPECT_EQ(share->frames[0].renderType, VynRenderTypeEnum::Share);
    EXPECT_EQ(share->frames[0].buffer, reinterpret_cast<std::uint64_t>(i420.data()));
    EXPECT_EQ(share->frames[0].size, 77u);
    EXPECT_EQ(std::vector<std::int32_t>(
                  {share->frames[0].top, share->frames[0].left, share->frames[0].bottom, share->frames[0].right}),
              (std::vector<std::int32_t>{1, 2, 3, 4}));
    // Gives a wrongly posted size the chance to arrive before the count is checked.
    dispatcher()->pumpAll();
    EXPECT_EQ(sizeChanges, 2) << engine->getRemoteVideoSize()->getWidth() << "x"
                              << engine->getRemoteVideoSize()->getHeight();
    EXPECT_EQ(engine->getRemotePresoVideoSize(), nullptr);
}

TEST_F(VynCallMedia, OutgoingMuteFollowsItsStateTable) {
    std::vector<VynMuteStateEnum::VynMuteState> seen;
    // The state is read inside the callback, so the passing states Muting and Unmuting are
    // recorded as well as the final ones.
    const auto connection = engine->getVynCallNotifiers()->getAudioOutMuteStateNotifier()->connect(
        [&] { seen.push_back(engine->getAudioOutMuteState()); });
    struct Step {
        bool mute;
        std::vector<VynMuteStateEnum::VynMuteState> raised;  // empty: refused
    };
    using M = VynMuteStateEnum;
    // Each step starts from the state the one before left, beginning unmuted. Repeating a request
    // raises nothing, so the order of the rows matters.
    for (const Step& step : std::vector<Step>{
             {true, {M::Muting, M::Muted}}, {true, {}}, {false, {M::Unmuting, M::Unmuted}}, {false, {}}}) {
        seen.clear();
        engine->muteAudioOut(step.mute);
        drainTaskQueue();
        EXPECT_EQ(seen, step.raised) << step.mute;
    }
    EXPECT_EQ(engineCalls("mute"), 0u);  // not connected: the media is not asked
}

TEST_F(VynCallMedia, OnlyTheLastOfTwoQueuedOrientationsIsAppliedAndRaised) {
    preview();
    int raised = 0;
    const auto connection = engine->getVynCallNotifiers()->getOrientationNotifier()->connect([&] { ++raised; });
    TaskLatch latch;
    // Both requests must be waiting together; with a free queue the first could be applied and
    // raised before the second arrived.
    blockTaskQueue(latch);
    engine->setOrientation(VynOrientationEnum::LandscapeLeft);
    engine->setOrientation(VynOrientationEnum::LandscapeRight);
    latch.open();
    drainTaskQueue();
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(captureOrientation(), Draxel::media::rtp::Orientation_270);  // 4: three quarter turns

    // The cast passes a bare number. It is still raised, and the media ends at no rotation.
    engine->setOrientation(static_cast<VynOrientationEnum::VynOrientation>(5));
    drainTaskQueue();
    EXPECT_EQ(raised, 2);
    EXPECT_EQ(captureOrientation(), Draxel::media::rtp::Orientation_0);
}

TEST_F(VynCallMedia, OneCameraRaisesCameraSwitchedAndStaysFront) {
    // Set before preview() initialises the media, so that the engine finds a single camera.
    Draxel::media::rtp::EngineControl::setDevices(Draxel::media::rtp::VideoCapture, {"only"});
    int switched = 0;
    const auto connection = engine->getVynCallNotifiers()->getCameraSwitchedNotifier()->connect([&] { ++switched; });
    engine->switchCamera();  // no media yet: ignored
    drainTaskQueue();
    EXPECT_EQ(switched, 0);
    preview();
    EXPECT_FALSE(engine->getCanSwitchCamera());
    engine->switchCamera();
    drainTaskQueue();
    // The notification comes even though there is no other camera to change to, so a listener must
    // read getIsFrontCamera() and not assume a change.
    EXPECT_EQ(switched, 1);
    EXPECT_TRUE(engine->getIsFrontCamera());
}

TEST_F(VynCallMedia, DtmfOnlyWhileConnectedAndTheCallKeepsItsMediaWhenThePreviewStops) {
    connecting();
    engine->sendDTMF("1");
    drainTaskQueue();
    // The queue is drained first; otherwise an empty log could just mean the task had not run yet.
    EXPECT_EQ(engineCalls("startDTMF"), 0u);  // Connecting: refused

    server->queueEvent(answerEvent());
    ASSERT_TRUE(pumpUntil([&] { return engine->getCallState() == State::Connected; }));
    engine->sendDTMF("12#");
    // Each character is played by its own engine call, so "12#" gives three.
    ASSERT_TRUE(pumpUntil([&] { return engineCalls("startDTMF") >= 3; }));

    engine->startSelfView();
    engine->stopSelfView();
    drainTaskQueue();
    // Stopping the preview must not tear down media that a connected call is still using.
    EXPECT_TRUE(engine->isCommonMediaInitialized());
    EXPECT_TRUE(engine->media()->getCachedProps()->IsConnected());
    ended();
}
