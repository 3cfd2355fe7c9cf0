#pragma once
// The media level of the statistics objects, on which the audio and video
// levels build, and how it is filled from a media engine record. Statistics
// objects are snapshots: built, filled and read on the services dispatcher
// thread, never changed or raised afterwards.

#include <memory>
#include <string>

#include "mediaengine/MediaTypes.h"
#include "queltocservice/VynMediaStatisticsBaseImpl.h"

namespace DraxelUnified {

class UnifiedFactory;

// Never built on its own (it has no notifier set-up): the audio and video
// levels hand down their class name.
class VynMediaStatisticsImpl : public VynMediaStatisticsBaseImpl {
public:
    VynMediaStatisticsImpl(std::shared_ptr<UnifiedFactory> factory, const std::string& className)
        : VynMediaStatisticsBaseImpl(std::move(factory), className) {}
    VynMediaStatisticsImpl(std::shared_ptr<UnifiedFactory> factory, bool detached, const std::string& className)
        : VynMediaStatisticsBaseImpl(std::move(factory), detached, className) {}
};

// Sets the fourteen numbers of `statistics` from `record` and its two codecs
// to new VynCodecStatisticsImpl objects made from `factory` (null where the
// record has no codec of that direction). A null `statistics` or `record`
// leaves everything as it is. Services dispatcher thread, for objects bound to
// it (the accessors check; the codec objects are bound too).
void fillMediaStatistics(std::shared_ptr<UnifiedFactory> factory, VynMediaStatisticsImpl* statistics,
                         const Draxel::media::rtp::SharedPtr<Draxel::media::rtp::MediaStatistics>& record);

}  // namespace DraxelUnified
