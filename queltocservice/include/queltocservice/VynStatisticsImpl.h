#pragma once
// The implementation classes of the statistics objects. They add nothing to
// their generated base implementations: every accessor is the checked one
// (services dispatcher thread only), and nothing raises their properties.

#include <memory>

#include "queltocservice/VynAudioStatisticsBaseImpl.h"
#include "queltocservice/VynCodecStatisticsBaseImpl.h"
#include "queltocservice/VynMediaStatisticsImpl.h"
#include "queltocservice/VynVideoStatisticsBaseImpl.h"

namespace DraxelUnified {

class UnifiedFactory;

class VynCodecStatisticsImpl : public VynCodecStatisticsBaseImpl {
public:
    explicit VynCodecStatisticsImpl(std::shared_ptr<UnifiedFactory> factory)
        : VynCodecStatisticsBaseImpl(std::move(factory)) {}
    VynCodecStatisticsImpl(std::shared_ptr<UnifiedFactory> factory, bool detached)
        : VynCodecStatisticsBaseImpl(std::move(factory), detached) {}
};

class VynAudioStatisticsImpl : public VynAudioStatisticsBaseImpl {
public:
    explicit VynAudioStatisticsImpl(std::shared_ptr<UnifiedFactory> factory)
        : VynAudioStatisticsBaseImpl(std::move(factory)) {}
    VynAudioStatisticsImpl(std::shared_ptr<UnifiedFactory> factory, bool detached)
        : VynAudioStatisticsBaseImpl(std::move(factory), detached) {}
};

// For the video stream and for the presentation stream.
class VynVideoStatisticsImpl : public VynVideoStatisticsBaseImpl {
public:
    explicit VynVideoStatisticsImpl(std::shared_ptr<UnifiedFactory> factory)
        : VynVideoStatisticsBaseImpl(std::move(factory)) {}
    VynVideoStatisticsImpl(std::shared_ptr<UnifiedFactory> factory, bool detached)
        : VynVideoStatisticsBaseImpl(std::move(factory), detached) {}
};

}  // namespace DraxelUnified
