// The guest call's render sink over hostile frames: any format values
// (media type, pixel format, size, crop rectangle) with a buffer of the
// input's length, or one of exactly a frame's size. Whatever converts stays
// inside both buffers (AddressSanitizer), and the application's sink gets a
// frame of the rectangle's size.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "mediaengine/MediaTypes.h"
#include "queltocservice/VynCallImpl.h"
#include "queltocservice/VynRenderSink.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"

namespace {

class CheckingSink : public DraxelUnified::VynRenderSink {
public:
    void render(DraxelUnified::VynRenderTypeEnum::VynRenderType, DraxelUnified::VynVideoLayoutEnum::VynVideoLayout,
                std::int32_t width, std::int32_t height, std::int32_t cropTop, std::int32_t cropLeft,
                std::int32_t cropBottom, std::int32_t cropRight, std::uint64_t buffer,
                std::uint32_t bufferSize) override {
        if (!argb) return;
        FUZZ_CHECK(width > 0 && height > 0, "a converted frame has a size");
        FUZZ_CHECK(cropTop == 0 && cropLeft == 0 && cropBottom == height - 1 && cropRight == width - 1,
                   "a converted frame is its whole rectangle");
        FUZZ_CHECK(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4u == bufferSize,
                   "the buffer holds the rectangle");
        volatile std::uint8_t last = reinterpret_cast<const std::uint8_t*>(buffer)[bufferSize - 1];
        (void)last;
    }
    bool argb = true;
};

struct Setup {
    Setup() {
        zarvikfuzz::quietLogs();
        (void)zarvikfuzz::workDirectory();
        engine = std::make_shared<DraxelUnified::VynCallImpl>(factory);
        engine->setSelfRenderSink(sink, DraxelUnified::VynVideoLayoutEnum::ARGB8888);
    }
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory = std::make_shared<DraxelUnified::UnifiedFactory>();
    std::shared_ptr<CheckingSink> sink = std::make_shared<CheckingSink>();
    std::shared_ptr<DraxelUnified::VynCallImpl> engine;
};

std::int32_t take(const std::uint8_t*& data, std::size_t& size) {
    std::int32_t value = 0;
    const std::size_t n = size < sizeof(value) ? size : sizeof(value);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup* setup = new Setup();  // lives for the whole run
    // One sink per input: a new sink knows no rectangle yet.
    DraxelUnified::VynCallImpl::VynCallRenderSink sink(setup->engine);
    const std::uint8_t mode = size > 0 ? data[0] : 0;
    if (size > 0) {
        ++data;
        --size;
    }
    Draxel::media::rtp::MediaFormat format;
    format.mediaType = (mode & 1) != 0 ? take(data, size) : Draxel::media::rtp::MediaType_Video;
    format.pixelFormat = take(data, size);
    format.width = take(data, size);
    format.height = take(data, size);
    format.cropTop = take(data, size);
    format.cropLeft = take(data, size);
    format.cropBottom = take(data, size);
    format.cropRight = take(data, size);
    std::vector<std::uint8_t> frame(data, data + size);
    // A format that needs no conversion is handed on as it came.
    setup->sink->argb = format.pixelFormat != Draxel::media::rtp::PixelFormat_ARGB8888;
    if ((mode & 2) != 0 && format.width > 0 && format.height > 0 && format.width <= 512 && format.height <= 512) {
        // Exactly a YUV 4:2:0 frame of the size (its pattern from the input).
        const std::size_t bytes = static_cast<std::size_t>(format.width) * format.height * 3 / 2;
        frame.resize(bytes, size > 0 ? data[0] : 0);
    }
    for (int round = 0; round < 2; ++round) {  // the second frame reuses the buffer
        sink.render(&format, frame.empty() ? nullptr : frame.data(), static_cast<unsigned>(frame.size()));
    }
    setup->factory->getServicesDispatcher()->pumpAll();
    return 0;
}
