#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "videoframe/FrameConversion.h"

namespace {

// The pixel formula written out in single-precision floating point.
std::uint32_t floatPixel(int y, int u, int v) {
    const int luma = static_cast<int>(1.1640625f * static_cast<float>(y) - 16.0f);
    const int r = luma + static_cast<int>(1.597656f * static_cast<float>(v));
    const int g = luma - static_cast<int>(0.390625f * static_cast<float>(u) + 0.8125f * static_cast<float>(v));
    const int b = luma + static_cast<int>(2.015625f * static_cast<float>(u));
    auto clamp = [](int c) { return static_cast<std::uint32_t>(c < 0 ? 0 : c > 255 ? 255 : c); };
    return 0xFF000000u | clamp(r) << 16 | clamp(g) << 8 | clamp(b);
}

// A frame of either layout with sample accessors, filled with a pattern
// that differs from pixel to pixel.
struct Frame {
    bool harlund;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint8_t> data;

    Frame(bool isHarlund, std::uint32_t w, std::uint32_t h) : harlund(isHarlund), width(w), height(h) {
        data.assign(harlund ? ((rows() + h / 2) * stride()) : (std::size_t{w} * h * 3 / 2), 0);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 7919u) >> 3);
    }
    std::size_t stride() const { return (width + 191u) & ~127u; }
    std::size_t rows() const { return (height + 63u) & ~15u; }
    std::uint8_t luma(std::uint32_t x, std::uint32_t y) const { return data[y * (harlund ? stride() : width) + x]; }
    // Chroma of pixel (x, y), its row and column clamped to the planes.
    int chroma(std::uint32_t x, std::uint32_t y, bool v) const {
        std::uint32_t row = std::min(y / 2, height / 2 - 1);
        std::uint32_t column = x / 2;
        if (harlund) {
            const std::size_t base = (rows() + row) * stride() + column - 16 + (v ? stride() / 2 : 0);
            return data[base] - 128;
        }
        column = std::min(column, width / 2 - 1);
        const std::size_t plane = std::size_t{width} * height + (v ? std::size_t{width / 2} * (height / 2) : 0);
        return data[plane + std::size_t{row} * (width / 2) + column] - 128;
    }
    std::uint32_t expected(std::uint32_t x, std::uint32_t y) const {
        return floatPixel(luma(x, y), chroma(x, y, false), chroma(x, y, true));
    }
    // The chroma sample of the 2 x 2 block a pixel belongs to in the crop.
    std::uint32_t expectedInCrop(const VideoCropRect& r, std::uint32_t cx, std::uint32_t cy) const {
        const std::uint32_t blockX = r.left + (cx & ~1u);
        const std::uint32_t blockY = r.top + (cy & ~1u);
        return floatPixel(luma(r.left + cx, r.top + cy), chroma(blockX, blockY, false), chroma(blockX, blockY, true));
    }
    void convert(std::uint32_t* out, const VideoCropRect& r) const {
        if (harlund) {
            convertHarlundtoARGB8888(out, data.data(), &r, width, height);
        } else {
            convertYUV420toARGB8888(out, data.data(), &r, width, height);
        }
    }
};

std::string describe(const Frame& f, const VideoCropRect& r) {
    return std::string(f.harlund ? "Harlund " : "YUV420 ") + std::to_string(f.width) + "x" + std::to_string(f.height) +
           " crop t" + std::to_string(r.top) + " b" + std::to_string(r.bottom) + " l" + std::to_string(r.left) + " r" +
           std::to_string(r.right);
}

}  // namespace

TEST(FrameConversion, PixelFormulaCases) {
    struct Case {
        int y, u, v;
        std::uint32_t pixel;
    };
    const Case cases[] = {
        {0, 0, 0, 0xFF000000u},    // Y' is -16, clamped to black
        {255, 0, 0, 0xFFFFFFFFu},  // white
        {16, 0, 0, 0xFF020202u},   // 16 is subtracted after scaling
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convertHarlundYUVtoARGB(c.y, c.u, c.v), c.pixel) << c.y << " " << c.u << " " << c.v;
    }
}

TEST(FrameConversion, PixelAgreesWithTheFloatFormulaForEverySample) {
    std::size_t mismatches = 0;
    for (int y = 0; y < 256; ++y) {
        for (int u = -128; u < 128; ++u) {
            for (int v = -128; v < 128; ++v) {
                if (convertHarlundYUVtoARGB(y, u, v) != floatPixel(y, u, v) && ++mismatches < 5) {
                    ADD_FAILURE() << "y " << y << " u " << u << " v " << v;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(FrameConversion, SizeChecksRecogniseTheirLayoutsIn64Bits) {
    // Sizes whose 32-bit computation wraps to a small number.
    const std::uint32_t yuvWrapped =
        static_cast<std::uint32_t>(static_cast<std::uint32_t>(65536u * 65538u) * 3u) / 2u;  // 196608
    const std::uint64_t harlundTrue = (std::uint64_t{(65536u + 63u) & ~15u} + 65536u / 2u) * ((65472u + 191u) & ~127u);
    struct Case {
        std::uint32_t size, width, height;
        int yuv420, harlund;
    };
    const Case cases[] = {
        {640 * 480 * 3 / 2, 640, 480, 1, 0},
        {640 * 480 * 3 / 2 - 1, 640, 480, 0, 0},
        {640 * 480 * 3 / 2 + 1, 640, 480, 0, 0},
        {589824, 640, 480, 0, 1},  // stride 768, 528 luma rows, 240 chroma rows
        {589824 - 768, 640, 480, 0, 0},
        {0, 65536, 65536, 0, 0},
        {yuvWrapped, 65536, 65538, 0, 0},
        {static_cast<std::uint32_t>(harlundTrue), 65472, 65536, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkYUV420BufferSize(c.size, c.width, c.height) != 0, c.yuv420 != 0)
            << c.size << " " << c.width << "x" << c.height;
        EXPECT_EQ(checkHarlundBufferSize(c.size, c.width, c.height) != 0, c.harlund != 0)
            << c.size << " " << c.width << "x" << c.height;
    }
}

TEST(FrameConversion, CropConvertsOnlyItsAreaWithoutRowPadding) {
    // Even and odd rectangles, rectangles at the frame's last row and column,
    // and frames of odd width and height. The buffers have exactly their
    // sizes, so any access outside them shows under AddressSanitizer.
    struct Case {
        std::uint32_t width, height;
        VideoCropRect rect;
    };
    const Case cases[] = {
        {64, 48, {0, 47, 0, 63}},      // whole frame
        {640, 480, {0, 479, 0, 639}},  // whole frame
        {64, 48, {2, 9, 4, 15}},       // smaller, even
        {64, 48, {3, 8, 5, 14}},       // odd top and left, even size
        {64, 48, {40, 46, 50, 62}},    // odd width and height
        {64, 48, {47, 47, 63, 63}},    // the last pixel alone
        {65, 49, {0, 48, 0, 64}},      // odd frame, whole
        {65, 49, {45, 48, 59, 64}},    // odd frame, last rows and columns
    };
    for (bool harlund : {false, true}) {
        for (const Case& c : cases) {
            const Frame frame(harlund, c.width, c.height);
            const std::uint32_t w = static_cast<std::uint32_t>(c.rect.right - c.rect.left + 1);
            const std::uint32_t h = static_cast<std::uint32_t>(c.rect.bottom - c.rect.top + 1);
            std::vector<std::uint32_t> out(std::size_t{w} * h, 0x12345678u);
            frame.convert(out.data(), c.rect);
            std::size_t wrong = 0;
            for (std::uint32_t y = 0; y < h; ++y) {
                for (std::uint32_t x = 0; x < w; ++x) {
                    if (out[y * w + x] != frame.expectedInCrop(c.rect, x, y) && ++wrong < 3) {
                        ADD_FAILURE() << describe(frame, c.rect) << " at " << x << "," << y;
                    }
                }
            }
            EXPECT_EQ(wrong, 0u) << describe(frame, c.rect);
        }
    }
}

TEST(FrameConversion, RectangleOutsideTheFrameConvertsNothing) {
    const VideoCropRect rects[] = {
        {0, 48, 0, 63},  // one row too low
        {0, 47, 0, 64},  // one column too wide
        {-2, 5, 0, 7},   // negative top
        {0, 5, -2, 7},   // negative left
        {6, 5, 0, 7},    // bottom above top
        {0, 5, 8, 7},    // right before left
    };
    for (bool harlund : {false, true}) {
        const Frame frame(harlund, 64, 48);
        for (const VideoCropRect& r : rects) {
            std::vector<std::uint32_t> out(64 * 49, 0x12345678u);
            frame.convert(out.data(), r);
            for (std::uint32_t p : out) ASSERT_EQ(p, 0x12345678u) << describe(frame, r);
        }
    }
}

TEST(FrameConversion, Yuv420AgreesWithLibswscale) {
    // A generated frame: luma ramps across and down, chroma across the whole
    // range, plus a noise term so that neighbouring blocks differ.
    const int width = 640;
    const int height = 480;
    std::vector<std::uint8_t> frame(std::size_t(width) * height * 3 / 2);
    std::uint32_t seed = 12345;
    auto noise = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % 32);
    };
    std::uint8_t* yPlane = frame.data();
    std::uint8_t* uPlane = yPlane + width * height;
    std::uint8_t* vPlane = uPlane + (width / 2) * (height / 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            yPlane[y * width + x] = static_cast<std::uint8_t>(16 + (x * 219 / width + y * 60 / height + noise()) % 220);
        }
    }
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            uPlane[y * (width / 2) + x] = static_cast<std::uint8_t>(16 + (x * 224 / (width / 2) + noise()) % 225);
            vPlane[y * (width / 2) + x] = static_cast<std::uint8_t>(16 + (y * 224 / (height / 2) + noise()) % 225);
        }
    }

    std::vector<std::uint32_t> ours(std::size_t(width) * height);
    const VideoCropRect whole{0, height - 1, 0, width - 1};
    ASSERT_NE(checkYUV420BufferSize(static_cast<std::uint32_t>(frame.size()), width, height), 0);
    convertYUV420toARGB8888(ours.data(), frame.data(), &whole, width, height);

    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_BGRA,
                                     SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    // BT.601, limited-range input.
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    ASSERT_GE(sws_setColorspaceDetails(sws, coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16), 0);
    std::vector<std::uint32_t> theirs(std::size_t(width) * height);
    const std::uint8_t* src[4] = {yPlane, uPlane, vPlane, nullptr};
    const int srcStride[4] = {width, width / 2, width / 2, 0};
    std::uint8_t* dst[4] = {reinterpret_cast<std::uint8_t*>(theirs.data()), nullptr, nullptr, nullptr};
    const int dstStride[4] = {width * 4, 0, 0, 0};
    ASSERT_EQ(sws_scale(sws, src, srcStride, 0, height, dst, dstStride), height);
    sws_freeContext(sws);

    // The pixel formula subtracts 16 after scaling the luma, where BT.601
    // subtracts it before: every channel comes out 2.625 levels brighter,
    // and truncating instead of rounding adds up to one level per term. So
    // the two agree within -2 .. +6 per channel, on average 1.5 to 4 levels
    // brighter; a misplaced or swapped chroma sample differs by tens.
    int lowest = 0;
    int highest = 0;
    long long sum = 0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        for (int shift : {0, 8, 16}) {
            const int d = static_cast<int>((ours[i] >> shift) & 0xFF) - static_cast<int>((theirs[i] >> shift) & 0xFF);
            sum += d;
            if (d < lowest || d > highest) worstAt = i;
            lowest = std::min(lowest, d);
            highest = std::max(highest, d);
        }
        EXPECT_EQ(ours[i] >> 24, 0xFFu);
    }
    const double mean = static_cast<double>(sum) / static_cast<double>(ours.size() * 3);
    EXPECT_GE(lowest, -2) << "pixel " << worstAt << ": ours " << std::hex << ours[worstAt] << ", libswscale "
                          << theirs[worstAt];
    EXPECT_LE(highest, 6) << "pixel " << worstAt << ": ours " << std::hex << ours[worstAt] << ", libswscale "
                          << theirs[worstAt];
    EXPECT_GE(mean, 1.5);
    EXPECT_LE(mean, 4.0);
    printf("libswscale difference per channel: %d .. %d, mean %.2f\n", lowest, highest, mean);
}

TEST(FrameConversion, TickIsTheWallClockInMillisecondsModulo2To32) {
    auto wallMs = [] {
        timeval now{};
        gettimeofday(&now, nullptr);
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                          static_cast<std::uint64_t>(now.tv_usec) / 1000u);
    };
    const std::uint32_t before = wallMs();
    const std::uint32_t tick = GetTickCount();
    const std::uint32_t after = wallMs();
    // Unsigned differences, so a wrap between the reads still compares.
    EXPECT_LE(static_cast<std::uint32_t>(tick - before), static_cast<std::uint32_t>(after - before));
}
