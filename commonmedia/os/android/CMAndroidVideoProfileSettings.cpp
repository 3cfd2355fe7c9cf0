/*
 * Picks video limits from one process-wide CPU score. ScoreCPU fills the score and passes it to
 * the engine, and the two getters map it through separate tier tables into a VideoProfileSettings.
 * A getter called before ScoreCPU still succeeds, with a low tier.
 */
#include "os/android/CMAndroidVideoProfileSettings.h"

using Draxel::media::rtp::Engine;
using Draxel::media::rtp::SharedPtr;

std::atomic<int32_t> CMAndroidVideoProfileSettings::cpuScore{-1};

namespace {

void fill(VideoProfileSettings& s, int level, int maxFs, int bitrate, int maxMbps) {
    s.level = level;
    s.maxFrameSize = maxFs;
    s.maxBitrate = bitrate;
    s.maxMbps = maxMbps;
    // A bitrate of 384 gives a maxBandwidth of 448.
    s.maxBandwidth = bitrate + 64;
}

}  // namespace

void CMAndroidVideoProfileSettings::ScoreCPU(SharedPtr<Engine> engine) {
    if (!engine) {
        return;
    }
    // A later engine reuses the stored score, but setCPUScore still runs for it.
    if (cpuScore == -1) {
        cpuScore = engine->benchmarkCPUScore();
    }
    Engine::setCPUScore(cpuScore);
}

bool CMAndroidVideoProfileSettings::GetTXVideoProfileSettings(int /*level*/, int /*maxFs*/, int /*maxMbps*/,
                                                              VideoProfileSettings& settings) {
    const int score = cpuScore;
    if (score >= 0 && score <= 9) {
        fill(settings, 10, 144, 257, 27600);
    } else if (score < 20) {  // -1 (not measured) and 10..19
        fill(settings, 12, 441, 384, 27600);
    } else if (score < 70) {
        fill(settings, 21, 900, 384, 27600);
    } else if (score < 100) {
        fill(settings, 21, 1500, 640, 40320);
    } else if (score < 120) {
        fill(settings, 22, 2304, 896, 69120);
    } else {
        fill(settings, 22, 3600, 1152, 144000);
    }
    return true;
}

bool CMAndroidVideoProfileSettings::GetRXVideoProfileSettings(VideoProfileSettings& settings) {
    // An unmeasured -1 lands in the first tier here. The bounds differ from the send table: a
    // score of 75 gives frame size 1500 for sending but 1344 for receiving.
    const int score = cpuScore;
    if (score <= 59) {
        fill(settings, 12, 900, 384, 27600);
    } else if (score <= 79) {
        fill(settings, 21, 1344, 640, 69120);
    } else if (score <= 119) {
        fill(settings, 22, 2304, 896, 69120);
    } else {
        fill(settings, 22, 3600, 1152, 144000);
    }
    return true;
}
