#pragma once
// Video profiles of this device: the bandwidth table, the CPU-bounded H.264
// limits and the generic send and receive profiles. Any thread; the
// CPU-bounded values are guarded by their mutex, the other settings are
// written by the facade's task thread only.

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "commonmedia/ICMOSFactory.h"
#include "draxel/FastMutex.h"

class CMVideoProfileSettings : public ICMVideoProfileSettings {
public:
    CMVideoProfileSettings() = default;
    virtual ~CMVideoProfileSettings() = default;
    CMVideoProfileSettings(const CMVideoProfileSettings&) = delete;
    CMVideoProfileSettings& operator=(const CMVideoProfileSettings&) = delete;

    void SetScreenResolution(int width, int height) override;
    void SetMaxDownloadBW(long bitsPerSecond) override;
    void ScoreCPU(Draxel::media::rtp::SharedPtr<Draxel::media::rtp::Engine> engine) override;
    bool GetTXVideoProfileSettings(int level, int maxFs, int maxMbps, VideoProfileSettings& settings) override;
    bool GetTXVideoPresoProfileSettings(int level, int maxFs, int maxMbps, VideoProfileSettings& settings) override;
    bool GetRXVideoProfileSettings(VideoProfileSettings& settings) override;
    bool GetRXPresoVideoProfileSettings(VideoProfileSettings& settings) override;

    // (bandwidth, bitrate) in kbit/s for a rate in kbit/s: the entry with the
    // largest threshold not above the rate; (0, 0) below 100.
    std::pair<int, int> GetOptimalBWSettings(long kbps);
    static int GetOptimalProfileLevel(long kbps);
    // Takes the CPU-bounded limits from an engine H.264 codec.
    void SetCPUBoundedVideoProfileSettings();

    long getMaxDownloadBW() const { return maxDownloadBW_; }
    int getScreenWidth() const { return screenWidth_; }
    int getScreenHeight() const { return screenHeight_; }
    void getCPUBounded(int& level, int& maxFs, int& maxMbps) const;

protected:
    struct BWSetting {
        int threshold;
        int bandwidth;
        int bitrate;
    };
    void LoadBWSettingsList() REQUIRES(bwMutex_);

    std::atomic<long> maxDownloadBW_{384000};
    std::atomic<int32_t> screenWidth_{1920};
    std::atomic<int32_t> screenHeight_{1080};
    draxel::FastMutex bwMutex_;
    std::vector<BWSetting> bwSettings_ GUARDED_BY(bwMutex_);  // built on first use
    int32_t cpuBoundedLevel_ GUARDED_BY(mutex_) = 13;
    int32_t cpuBoundedMaxFs_ GUARDED_BY(mutex_) = 3600;
    int32_t m_iCPUBounded_MivexMaxMbps GUARDED_BY(mutex_) = 10800;
    mutable draxel::FastMutex mutex_;
};
