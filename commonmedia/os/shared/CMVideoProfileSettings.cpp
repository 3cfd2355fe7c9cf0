/*
 * Works out the H.264 level, frame size, macroblock rate and bandwidth to use for sending and
 * receiving, both for normal video and for presentations. ScoreCPU passes a benchmark score to the
 * engine, then SetCPUBoundedVideoProfileSettings reads the resulting limits from a new codec;
 * until that succeeds, the header's defaults apply. The receive getters turn the download
 * bandwidth into a table entry and a level, while the send getters cap the values passed in. Table
 * lookups release bwMutex_ before mutex_ is taken, so the two locks are never held together.
 */
#include "os/shared/CMVideoProfileSettings.h"

#include <algorithm>

#include "os/shared/CMLog.h"

using Draxel::media::rtp::Engine;
using Draxel::media::rtp::H264AVCCodec;
using Draxel::media::rtp::SharedPtr;

void CMVideoProfileSettings::SetScreenResolution(int width, int height) {
    screenWidth_ = width;
    screenHeight_ = height;
}

void CMVideoProfileSettings::SetMaxDownloadBW(long bitsPerSecond) {
    // Anything up to 399999, including zero and negative values, becomes 400000. The lower default
    // of 384000 therefore lasts only until the first call.
    if (bitsPerSecond <= 399999) {
        CM_TRACE("SetMaxDownloadBW with too small(abnormal) value, convert it to 400k");
        bitsPerSecond = 400000;
    }
    maxDownloadBW_ = bitsPerSecond;
}

void CMVideoProfileSettings::LoadBWSettingsList() {
    if (!bwSettings_.empty()) {
        return;
    }
    // Makes 23 entries in ascending order. The bitrate comes from the unrounded bandwidth:
    // threshold 2916 gives 2332.8, stored as 2332, and 2332.8 * 0.85 - 64 = 1918.88, stored as
    // 1918.
    for (int threshold = 100; threshold <= 2916; threshold += 128) {
        const double bandwidth = threshold * 0.8;
        bwSettings_.push_back({threshold, static_cast<int>(bandwidth), static_cast<int>(bandwidth * 0.85 - 64)});
    }
}

std::pair<int, int> CMVideoProfileSettings::GetOptimalBWSettings(long kbps) {
    draxel::FastScopedLock lock(bwMutex_);
    LoadBWSettingsList();
    std::pair<int, int> result(0, 0);
    for (const BWSetting& entry : bwSettings_) {
        // Thresholds ascend, so the last match is the largest one that fits. A rate of 400 stops
        // at threshold 356 and yields (284, 178); rates above 2916 keep the last entry.
        if (entry.threshold <= kbps) {
            result = {entry.bandwidth, entry.bitrate};
        }
    }
    return result;
}

// The bounds are exclusive: 1400 still gives 13 and 1401 gives 22. The receive getters pass the
// table's bitrate, not the raw rate, so a download rate of 2000 kbit/s becomes 1222 and level 13.
int CMVideoProfileSettings::GetOptimalProfileLevel(long kbps) {
    if (kbps > 1400) {
        return 22;
    }
    if (kbps > 700) {
        return 13;
    }
    return 11;
}

void CMVideoProfileSettings::getCPUBounded(int& level, int& maxFs, int& maxMbps) const {
    // One lock covers the three reads, so the values come from the same codec update.
    draxel::FastScopedLock lock(mutex_);
    level = cpuBoundedLevel_;
    maxFs = cpuBoundedMaxFs_;
    maxMbps = m_iCPUBounded_MivexMaxMbps;
}

bool CMVideoProfileSettings::GetRXPresoVideoProfileSettings(VideoProfileSettings& settings) {
    const std::pair<int, int> bw = GetOptimalBWSettings(maxDownloadBW_ / 1000);
    settings.maxBandwidth = bw.first;
    settings.maxBitrate = bw.second;
    draxel::FastScopedLock lock(mutex_);
    settings.level = std::min(cpuBoundedLevel_, GetOptimalProfileLevel(settings.maxBitrate));
    // Half the macroblock rate, so a frame of the largest size can still come twice a second. Both
    // branches meet at 36864, as 73729 / 2 rounds down to it; the default rate of 10800 gives
    // 5400.
    const int absMaxFs = m_iCPUBounded_MivexMaxMbps > 73729 ? 36864 : m_iCPUBounded_MivexMaxMbps / 2;
    CM_TRACE("iAbsMaxFs-%d m_iCPUBounded_MivexMaxMbps-%d", absMaxFs, m_iCPUBounded_MivexMaxMbps);
    const int width = screenWidth_;
    const int height = screenHeight_;
    // Frame size counts 16x16 macroblocks of 256 pixels: 1920 x 1080 gives 8100. With the default
    // CPU limits the smaller 5400 is then used.
    const int screenFs = static_cast<int>(static_cast<long>(width) * height / 256);
    CM_TRACE("(Native Screen Width-%d Height-%d) Frame Size-%d", width, height, screenFs);
    settings.maxFrameSize = std::min(absMaxFs, screenFs);
    settings.maxMbps = m_iCPUBounded_MivexMaxMbps;
    return true;
}

bool CMVideoProfileSettings::GetTXVideoPresoProfileSettings(int level, int maxFs, int maxMbps,
                                                            VideoProfileSettings& settings) {
    draxel::FastScopedLock lock(mutex_);
    settings.level = std::min(cpuBoundedLevel_, level);
    // Presentations skip the CPU-bounded frame size and use the fixed cap, while level and
    // macroblock rate stay CPU-bounded.
    settings.maxFrameSize = std::min(maxFs, 36864);
    settings.maxMbps = std::min(m_iCPUBounded_MivexMaxMbps, maxMbps);
    CM_TRACE("Using the lesser of CPU Bounded H264 Level-%d. and Remote SDP-%d", cpuBoundedLevel_, level);
    return true;
}

bool CMVideoProfileSettings::GetTXVideoProfileSettings(int level, int maxFs, int maxMbps,
                                                       VideoProfileSettings& settings) {
    draxel::FastScopedLock lock(mutex_);
    settings.level = std::min(cpuBoundedLevel_, level);
    settings.maxFrameSize = std::min(cpuBoundedMaxFs_, maxFs);
    settings.maxMbps = std::min(m_iCPUBounded_MivexMaxMbps, maxMbps);
    CM_TRACE("Using the lesser of CPU Bounded H264 Level-%d. and Remote SDP-%d", cpuBoundedLevel_, level);
    return true;
}

bool CMVideoProfileSettings::GetRXVideoProfileSettings(VideoProfileSettings& settings) {
    const std::pair<int, int> bw = GetOptimalBWSettings(maxDownloadBW_ / 1000);
    settings.maxBandwidth = bw.first;
    settings.maxBitrate = bw.second;
    draxel::FastScopedLock lock(mutex_);
    settings.level = std::min(cpuBoundedLevel_, GetOptimalProfileLevel(settings.maxBitrate));
    // Unlike the presentation variant, this ignores the screen size and offers the CPU-bounded
    // frame size as it is.
    settings.maxFrameSize = cpuBoundedMaxFs_;
    settings.maxMbps = m_iCPUBounded_MivexMaxMbps;
    return true;
}

void CMVideoProfileSettings::ScoreCPU(SharedPtr<Engine> engine) {
    CM_TRACE("ScoreCPU entered");
    if (!engine) {
        return;
    }
    const int score = engine->benchmarkCPUScore();
    CM_TRACE("CPU Score is %d\n", score);
    // The score must be set before the next call, which creates the codec whose limits are copied.
    Engine::setCPUScore(score);
    SetCPUBoundedVideoProfileSettings();
}

void CMVideoProfileSettings::SetCPUBoundedVideoProfileSettings() {
    const SharedPtr<H264AVCCodec> codec = H264AVCCodec::create(126, 0, 0, 0, 0, 0, 0, false, {});
    // Without a codec the previous limits stay in force. The codec is created before the lock is
    // taken, so mutex_ covers only the copying.
    if (!codec) {
        return;
    }
    draxel::FastScopedLock lock(mutex_);
    cpuBoundedLevel_ = codec->getLevel();
    cpuBoundedMaxFs_ = codec->getMaxFrameSize();
    m_iCPUBounded_MivexMaxMbps = codec->getMaxMbps();
}
