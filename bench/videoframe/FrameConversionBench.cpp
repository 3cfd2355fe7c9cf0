// YUV420 to ARGB8888 of a whole frame (the crop is the frame) at three sizes,
// side by side with libswscale converting the same frames to BGRA.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "videoframe/FrameConversion.h"

namespace {

// Builds a planar 4:2:0 frame: width * height luma bytes, then two quarter-size chroma planes, so
// 640x480 takes 460800 bytes.
std::vector<std::uint8_t> makeFrame(int width, int height) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 3 / 2);
    // The fixed seed gives both benchmarks identical bytes at a given size, so their timings
    // compare like with like.
    std::uint32_t seed = 7;
    for (auto& b : frame) {
        seed = seed * 1103515245u + 12345u;
        // Keeps every byte in 16..235; the upper bits are taken because the low bits of this kind
        // of generator repeat quickly.
        b = static_cast<std::uint8_t>(16 + (seed >> 16) % 220);
    }
    return frame;
}

void BM_ConvertYUV420toARGB8888(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto frame = makeFrame(width, height);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height);
    // The edges are inclusive, hence the - 1: 640x480 gives {0, 479, 0, 639}.
    const VideoCropRect whole{0, height - 1, 0, width - 1};
    for (auto _ : state) {
        convertYUV420toARGB8888(out.data(), frame.data(), &whole, static_cast<std::uint32_t>(width),
                                static_cast<std::uint32_t>(height));
        // Together with the clobber below, this keeps the compiler from dropping pixel writes that
        // nothing reads.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // One item is one frame, so the reported item rate is frames per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_LibswscaleYUV420toBGRA(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto frame = makeFrame(width, height);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height);
    // Created before the timed loop, so setup is not measured; equal input and output sizes mean
    // no scaling.
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_BGRA, SWS_POINT,
                                     nullptr, nullptr, nullptr);
    if (sws == nullptr) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    // BT.601 with limited-range input (0) and full-range output (1); brightness 0 and 1 << 16,
    // which is 1.0 in 16.16 fixed point, leave the picture unadjusted.
    sws_setColorspaceDetails(sws, coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    // For 640x480 the chroma planes start at 307200 and 384000.
    const std::uint8_t* src[4] = {frame.data(), frame.data() + width * height,
                                  frame.data() + width * height + (width / 2) * (height / 2), nullptr};
    const int srcStride[4] = {width, width / 2, width / 2, 0};
    std::uint8_t* dst[4] = {reinterpret_cast<std::uint8_t*>(out.data()), nullptr, nullptr, nullptr};
    const int dstStride[4] = {width * 4, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, height, dst, dstStride);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    sws_freeContext(sws);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ConvertYUV420toARGB8888)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond);
// Uses the same sizes as above so that results pair up.
BENCHMARK(BM_LibswscaleYUV420toBGRA)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond);
