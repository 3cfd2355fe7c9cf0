// The facade's media statistics (a tick a second while connected, blocks
// written to the log) and the CPU score thread of OnInit.

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "commonmedia/CommonMedia.h"
#include "os/shared/CMLog.h"

using namespace Draxel::media::rtp;

namespace {

// Ticks that found a presentation session since the last written blocks;
// shared by every facade of the process.
std::atomic<int>& statsTicks() {
    static std::atomic<int> ticks{0};
    return ticks;
}

// Declared apart from its definition because GCC does not accept the attribute there. It lets the
// compiler check the arguments from the third on against the format in the second.
void addLine(std::string& block, const char* format, ...) __attribute__((format(printf, 2, 3)));
void addLine(std::string& block, const char* format, ...) {
    // A line longer than 999 characters is cut and loses its newline too; vsnprintf still ends it
    // with a zero.
    char line[1000];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    block += line;
}

void addReceiveLines(std::string& block, const MediaStatistics& s) {
    addLine(block, "receivedPackets: %d\n", s.receivedPackets);
    addLine(block, "receivePacketsLost: %d\n", s.receivePacketsLost);
    addLine(block, "receivePercentLost: %4.2f\n", s.receivePercentLost);
    addLine(block, "receiveCumPercentLost: %4.2f\n", s.receiveCumPercentLost);
    addLine(block, "receiveBitrate: %d\n", s.receiveBitrate);
    addLine(block, "receiveJitter: %d\n", s.receiveJitter);
}

// "receiveCodec" to "transmitRoundTrip": the lines of the audio block and the
// start of the main video block.
void addMediaLines(std::string& block, const MediaStatistics& s) {
    // Codecs may be null, in which case their line is left out while the counters are still
    // written.
    if (s.receiveCodec) {
        addLine(block, "receiveCodec: %s %d\n", s.receiveCodec->getName().c_str(), s.receiveCodec->getNumber());
    }
    if (s.transmitCodec) {
        addLine(block, "transmitCodec: %s %d\n", s.transmitCodec->getName().c_str(), s.transmitCodec->getNumber());
    }
    addReceiveLines(block, s);
    addLine(block, "sentPackets: %d\n", s.sentPackets);
    addLine(block, "transmitPacketsReceived: %d\n", s.transmitPacketsReceived);
    addLine(block, "transmitPacketsLost: %d\n", s.transmitPacketsLost);
    addLine(block, "transmitPercentLost: %4.2f\n", s.transmitPercentLost);
    addLine(block, "transmitCumPercentLost: %4.2f\n", s.transmitCumPercentLost);
    addLine(block, "transmitBitrate: %d\n", s.transmitBitrate);
    addLine(block, "transmitJitter: %d\n", s.transmitJitter);
    addLine(block, "transmitRoundTrip: %d\n", s.transmitRoundTrip);
}

// Gives null for a missing session and also when the session's statistics are not of type T, so
// callers must test the result.
template <class T>
SharedPtr<T> statisticsOf(const CommonMedia::SessionPtr& session) {
    if (!session) {
        return nullptr;
    }
    return std::dynamic_pointer_cast<T>(session->getMediaStatistics(nullptr));
}

}  // namespace

CMediaStatsTimer::CMediaStatsTimer(std::weak_ptr<CommonMedia> media) : media_(std::move(media)) {}

CMediaStatsTimer::~CMediaStatsTimer() = default;

// Does no measuring itself: it puts this same object on the task queue, whose thread then calls
// execute. The shared handle keeps the object alive while it waits, and exceptions are caught so
// that none reaches the timer's thread.
void CMediaStatsTimer::onTimerFired(draxel::TimerHelper* /*timer*/) {
    try {
        if (auto media = media_.lock()) {
            media->postStatsTick(shared_from_this());
        }
    } catch (...) {
        CM_TRACE("Alert! statistics tick failed");
    }
}

// The facade is looked up again because it may have gone while the tick was queued.
void CMediaStatsTimer::execute() {
    try {
        if (auto media = media_.lock()) {
            media->LogMediaStats(false);
        }
    } catch (...) {
        CM_TRACE("Alert! statistics tick failed");
    }
}

// When the task queue no longer exists, the tick is dropped.
void CommonMedia::postStatsTick(std::shared_ptr<CMediaStatsTimer> tick) {
    if (auto queue = taskQueue.lock()) {
        queue->addTask(std::move(tick));
    }
}

// Needs a facade that is already held by a shared_ptr: before that, weak_from_this gives an empty
// handle and the ticks would do nothing.
void CommonMedia::startStatsTimer() {
    if (statsTimer) {
        statsTimer->setPeriodicTimer(std::make_shared<CMediaStatsTimer>(weak_from_this()),
                                     static_cast<unsigned>(statsPeriodMs));
    }
}

// Refreshes the cached video statistics on each call but writes the blocks only now and then. With
// a presentation and audio running on one facade, ticks one to six stay silent, the seventh writes
// and sets the count back to 0. Without a presentation this facade does not advance the count. A
// final call writes at once.
void CommonMedia::LogMediaStats(bool final) {
    std::atomic<int>& ticks = statsTicks();
    if (presoSession) {
        auto preso = statisticsOf<VideoStatistics>(presoSession);
        // A final call is not a timer tick, so it leaves the count alone.
        if (!final) {
            ++ticks;
        }
        if ((final || ticks > 6) && preso) {
            std::string block = "Video Preso Stats\n";
            if (preso->receiveCodec) {
                addLine(block, "receiveCodec: %s %d\n", preso->receiveCodec->getName().c_str(),
                        preso->receiveCodec->getNumber());
            }
            addReceiveLines(block, *preso);
            addLine(block, "receiveFrameWidth: %d\n", preso->receiveFrameWidth);
            addLine(block, "receiveFrameHeight: %d\n", preso->receiveFrameHeight);
            addLine(block, "receivedFramesPerSecond: %4.2f\n", preso->receivedFramesPerSecond);
            CM_TRACE("%s", block.c_str());
        }
    }
    if (videoSession) {
        auto video = statisticsOf<VideoStatistics>(videoSession);
        {
            // Readers on other threads take this handle under the same lock. It is replaced
            // whether or not a block is written, and by null when the session gives no video
            // statistics.
            draxel::ScopedLock lock(mutex);
            cachedVideoStats = video;
        }
        if ((final || ticks > 6) && video) {
            std::string block = "Video Stats\n";
            addMediaLines(block, *video);
            addLine(block, "transmitFrameWidth: %d\n", video->transmitFrameWidth);
            addLine(block, "transmitFrameHeight: %d\n", video->transmitFrameHeight);
            addLine(block, "receiveFrameWidth: %d\n", video->receiveFrameWidth);
            addLine(block, "receiveFrameHeight: %d\n", video->receiveFrameHeight);
            addLine(block, "transmittedFramesPerSecond: %4.2f\n", video->transmittedFramesPerSecond);
            addLine(block, "receivedFramesPerSecond: %4.2f\n", video->receivedFramesPerSecond);
            CM_TRACE("%s", block.c_str());
        }
    }
    if (audioSession) {
        auto audio = statisticsOf<AudioStatistics>(audioSession);
        if ((final || ticks > 6) && audio) {
            // Reset in the last block, so that the presentation and video blocks above were judged
            // by the same count.
            ticks = 0;
            std::string block = "Audio Stats\n";
            addMediaLines(block, *audio);
            CM_TRACE("%s", block.c_str());
        }
    }
}

// The count is shared by the process, so it includes ticks from other facades.
int CommonMedia::statsTickCount() { return statsTicks(); }

// Returns what the last LogMediaStats call stored, so it can be a tick old, and is null before the
// first one. GetMivexVideoStatistics asks the session itself instead.
SharedPtr<MediaStatistics> CommonMedia::GetMivexMediaStatistics() {
    draxel::ScopedLock lock(mutex);
    return cachedVideoStats;
}

// The getters run on any thread: each copies the published handle under the
// lock and reads the session outside it (the copy keeps it alive while the
// task thread replaces or removes it).
SharedPtr<AudioStatistics> CommonMedia::GetMivexAudioStatistics() {
    SessionPtr session;
    {
        draxel::ScopedLock lock(mutex);
        session = publishedAudio;
    }
    return statisticsOf<AudioStatistics>(session);
}

SharedPtr<VideoStatistics> CommonMedia::GetMivexVideoStatistics() {
    SessionPtr session;
    {
        draxel::ScopedLock lock(mutex);
        session = publishedVideo;
    }
    return statisticsOf<VideoStatistics>(session);
}

SharedPtr<VideoStatistics> CommonMedia::GetMivexShareStatistics() {
    SessionPtr session;
    {
        draxel::ScopedLock lock(mutex);
        session = publishedPreso;
    }
    return statisticsOf<VideoStatistics>(session);
}

// Tests the published handle because videoSession may be changed by the task thread at the same
// time.
bool CommonMedia::IsVideoInitialized() {
    draxel::ScopedLock lock(mutex);
    return publishedVideo != nullptr;
}

// Has to follow every change of a session member, or the getters keep using the old session and
// keep it alive. One lock covers all three, so a reader never meets a half-written handle.
void CommonMedia::publishSessions() {
    draxel::ScopedLock lock(mutex);
    publishedAudio = audioSession;
    publishedVideo = videoSession;
    publishedPreso = presoSession;
}

void CpuScoreRunnable::run() {
    try {
        // The facade is held only while its engine handle is copied: the
        // slow measurement keeps no facade alive, and the facade waits for
        // this thread before its members go.
        CommonMedia::EnginePtr engine;
        if (auto media = media_.lock()) {
            engine = media->getEngine();
        }
        // The engine is null when the facade has gone or has none yet; there is then nothing to
        // measure.
        if (!engine) {
            return;
        }
        auto profiles = getOSFactory()->getVideoProfileSettings();
        if (profiles) {
            profiles->ScoreCPU(engine);
        }
    } catch (const std::exception& e) {
        CM_TRACE("Alert! CPU score failed: %s", e.what());
    } catch (...) {
        CM_TRACE("Alert! CPU score failed");
    }
}

// The old thread is joined first because it runs on the object in cpuScoreRunnable, which the
// assignment below destroys. The call therefore blocks until an earlier measurement has ended.
void CommonMedia::startCpuScore() {
    joinCpuScore();
    cpuScoreRunnable = std::make_unique<CpuScoreRunnable>(weak_from_this());
    // A failed start is only logged, and the facade goes on without a score.
    if (cpuScoreThread.start(*cpuScoreRunnable) != 0) {
        CM_TRACE("Alert! CPU score thread could not start");
    }
}

// The score thread itself must not join, as a thread cannot wait for its own end. That case can
// arise when run() briefly holds the last handle to the facade and so destroys it on that thread.
void CommonMedia::joinCpuScore() {
    // A thread whose body has returned is joined too (join answers ESRCH
    // when there is none).
    if (!pthread_equal(cpuScoreThread.getThreadId(), pthread_self())) {
        (void)cpuScoreThread.join();
    }
}
