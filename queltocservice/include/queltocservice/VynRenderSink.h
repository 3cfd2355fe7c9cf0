#pragma once
// The application's sink for the decoded video of one stream. A callback
// interface, written by hand: the family generator makes business objects,
// not callbacks.

#include <cstdint>
#include <string>

#include "queltocservice/VynRenderTypeEnum.h"
#include "queltocservice/VynVideoLayoutEnum.h"
#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

class VynRenderSink : public UnifiedCallback {
public:
    ~VynRenderSink() override = default;
    std::string getInterfaceName() const override { return "VynRenderSink"; }

    // One frame of the stream `renderType`, in the format `layout` asked for:
    // its size, the inclusive crop rectangle, and the address and size of the
    // frame memory, valid only during the call. Called on the media engine's
    // frame thread, once per frame; must not set render sinks of the call.
    virtual void render(VynRenderTypeEnum::VynRenderType renderType, VynVideoLayoutEnum::VynVideoLayout layout,
                        std::int32_t width, std::int32_t height, std::int32_t cropTop, std::int32_t cropLeft,
                        std::int32_t cropBottom, std::int32_t cropRight, std::uint64_t buffer,
                        std::uint32_t bufferSize) = 0;
};

}  // namespace DraxelUnified
