#pragma once
// The device's send and receive profiles chosen by the CPU score, which is
// measured once per process.

#include <atomic>
#include <cstdint>

#include "os/shared/CMVideoProfileSettings.h"

class CMAndroidVideoProfileSettings : public CMVideoProfileSettings {
public:
    void ScoreCPU(Draxel::media::rtp::SharedPtr<Draxel::media::rtp::Engine> engine) override;
    bool GetTXVideoProfileSettings(int level, int maxFs, int maxMbps, VideoProfileSettings& settings) override;
    bool GetRXVideoProfileSettings(VideoProfileSettings& settings) override;

    // -1 until measured. Process-wide: the score belongs to the device.
    static std::atomic<int32_t> cpuScore;
};
