#include "videoframe/FrameConversion.h"

#include <stddef.h>
#include <string.h>
#include <sys/time.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/*
 * The pixel formula's constants are binary fractions (1.1640625 = 149/128,
 * 0.390625 = 25/64, 0.8125 = 52/64, 2.015625 = 129/64), and 1.597656 lies
 * within 3e-7 of 409/256, whose products with -128..127 are never closer than
 * 1/256 to an integer. So C's integer division, which truncates towards zero
 * as the formula's conversions do, gives the same values without floating
 * point.
 */
static inline int32_t lumaTerm(int32_t y) { return (149 * y - 2048) / 128; }
static inline int32_t redTerm(int32_t v) { return (409 * v) / 256; }
static inline int32_t greenTerm(int32_t u, int32_t v) { return (25 * u + 52 * v) / 64; }
static inline int32_t blueTerm(int32_t u) { return (129 * u) / 64; }

static inline uint32_t clampChannel(int32_t value) {
    if (value < 0) return 0;
    if (value > 255) return 255;
    return (uint32_t)value;
}

static inline uint32_t packPixel(int32_t luma, int32_t red, int32_t green, int32_t blue) {
    return 0xFF000000u | clampChannel(luma + red) << 16 | clampChannel(luma - green) << 8 | clampChannel(luma + blue);
}

uint32_t convertHarlundYUVtoARGB(int32_t y, int32_t u, int32_t v) {
    return packPixel(lumaTerm(y), redTerm(v), greenTerm(u, v), blueTerm(u));
}

static uint64_t harlundStride(uint64_t width) { return (width + 191u) & ~(uint64_t)127u; }
static uint64_t harlundLumaRows(uint64_t height) { return (height + 63u) & ~(uint64_t)15u; }

int checkYUV420BufferSize(uint32_t bufferSize, uint32_t width, uint32_t height) {
    const uint64_t expected = (uint64_t)width * height * 3u / 2u;
    return expected == bufferSize;
}

int checkHarlundBufferSize(uint32_t bufferSize, uint32_t width, uint32_t height) {
    const uint64_t expected = (harlundLumaRows(height) + height / 2u) * harlundStride(width);
    return expected == bufferSize;
}

/* Where one frame's planes are: luma rows of `lumaStride` bytes from `luma`;
 * chroma row r (already clamped) at uPlane + r * chromaStride, column c at
 * uRow[c] and vRow[c], columns clamped to lastChromaColumn. */
typedef struct Planes {
    const uint8_t* luma;
    size_t lumaStride;
    const uint8_t* uPlane;
    const uint8_t* vPlane;
    size_t chromaStride;
    uint32_t lastChromaRow;
    uint32_t lastChromaColumn;
} Planes;

/* True when the rectangle lies inside a frame of at least 2 x 2 pixels. */
static int rectangleFits(const VideoCropRect* rect, uint32_t width, uint32_t height) {
    if (rect == NULL || width < 2u || height < 2u) return 0;
    if (rect->left < 0 || rect->top < 0 || rect->right < rect->left || rect->bottom < rect->top) return 0;
    return (uint32_t)rect->right < width && (uint32_t)rect->bottom < height;
}

#if defined(__SSE2__)
/* Truncating division of signed 16-bit lanes by 2^shift. */
#define DIVIDE_TOWARDS_ZERO(x, shift)                                                                              \
    _mm_srai_epi16(_mm_add_epi16((x), _mm_and_si128(_mm_srai_epi16((x), 15), _mm_set1_epi16((1 << (shift)) - 1))), \
                   (shift))

/* Eight pixels of one row: `luma` its eight samples, the terms one value per
 * pixel (each block's twice). The same arithmetic as the scalar path in
 * 16-bit lanes; packing with unsigned saturation is the clamp. */
static inline void convertEight(uint32_t* out, const uint8_t* luma, __m128i red, __m128i green, __m128i blue) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i y = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(const void*)luma), zero);
    /* 149 * y fits in 16 unsigned bits; (t >> 7) - 16 floors, and
     * truncation towards zero is one more where the result is negative and
     * inexact (y 1..13). */
    const __m128i scaled = _mm_mullo_epi16(y, _mm_set1_epi16(149));
    __m128i l = _mm_sub_epi16(_mm_srli_epi16(scaled, 7), _mm_set1_epi16(16));
    const __m128i inexact = _mm_and_si128(_mm_cmpgt_epi16(y, zero), _mm_cmplt_epi16(y, _mm_set1_epi16(14)));
    l = _mm_sub_epi16(l, inexact);
    const __m128i r = _mm_packus_epi16(_mm_add_epi16(l, red), zero);
    const __m128i g = _mm_packus_epi16(_mm_sub_epi16(l, green), zero);
    const __m128i b = _mm_packus_epi16(_mm_add_epi16(l, blue), zero);
    const __m128i bg = _mm_unpacklo_epi8(b, g);
    const __m128i ra = _mm_unpacklo_epi8(r, _mm_set1_epi8((char)0xFF));
    _mm_storeu_si128((__m128i*)(void*)out, _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128((__m128i*)(void*)(out + 4), _mm_unpackhi_epi16(bg, ra));
}

static inline __m128i loadChroma(const uint8_t* samples) {
    int32_t four;
    memcpy(&four, samples, sizeof four);
    const __m128i bytes = _mm_cvtsi32_si128(four);
    return _mm_sub_epi16(_mm_unpacklo_epi8(bytes, _mm_setzero_si128()), _mm_set1_epi16(128));
}

/* Four blocks (eight columns) of a row pair. */
static inline void convertFourBlocks(uint32_t* out0, uint32_t* out1, const uint8_t* row0, const uint8_t* row1,
                                     const uint8_t* uSamples, const uint8_t* vSamples) {
    const __m128i u = loadChroma(uSamples);
    const __m128i v = loadChroma(vSamples);
    /* 409 * v / 256 = v + 153 * v / 256: same sign, so truncation agrees. */
    const __m128i red = _mm_add_epi16(v, DIVIDE_TOWARDS_ZERO(_mm_mullo_epi16(v, _mm_set1_epi16(153)), 8));
    const __m128i green = DIVIDE_TOWARDS_ZERO(
        _mm_add_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(25)), _mm_mullo_epi16(v, _mm_set1_epi16(52))), 6);
    const __m128i blue = DIVIDE_TOWARDS_ZERO(_mm_mullo_epi16(u, _mm_set1_epi16(129)), 6);
    const __m128i red2 = _mm_unpacklo_epi16(red, red);
    const __m128i green2 = _mm_unpacklo_epi16(green, green);
    const __m128i blue2 = _mm_unpacklo_epi16(blue, blue);
    convertEight(out0, row0, red2, green2, blue2);
    convertEight(out1, row1, red2, green2, blue2);
}
#endif

static void convertFrame(uint32_t* output, const Planes* planes, const VideoCropRect* rect) {
    const uint32_t left = (uint32_t)rect->left;
    const uint32_t rectWidth = (uint32_t)rect->right - left + 1u;
    const uint32_t rectHeight = (uint32_t)(rect->bottom - rect->top) + 1u;
    for (uint32_t i = 0; i < rectHeight; i += 2u) {
        const uint32_t y = (uint32_t)rect->top + i;
        const int pair = i + 1u < rectHeight;
        uint32_t chromaRow = y / 2u;
        if (chromaRow > planes->lastChromaRow) chromaRow = planes->lastChromaRow;
        const uint8_t* row0 = planes->luma + (size_t)y * planes->lumaStride + left;
        const uint8_t* row1 = pair ? row0 + planes->lumaStride : row0;
        const uint8_t* uRow = planes->uPlane + (size_t)chromaRow * planes->chromaStride;
        const uint8_t* vRow = planes->vPlane + (size_t)chromaRow * planes->chromaStride;
        uint32_t* out0 = output + (size_t)i * rectWidth;
        uint32_t* out1 = pair ? out0 + rectWidth : out0;
        uint32_t c = 0;
        /* Whole blocks whose chroma column needs no clamp. */
        uint32_t plain = rectWidth & ~1u;
        while (plain > 0u && (left + plain - 2u) / 2u > planes->lastChromaColumn) plain -= 2u;
#if defined(__SSE2__)
        if (pair) {
            for (; c + 8u <= plain; c += 8u) {
                const uint32_t column = (left + c) / 2u;
                convertFourBlocks(out0 + c, out1 + c, row0 + c, row1 + c, uRow + column, vRow + column);
            }
        }
#endif
        for (; c < plain; c += 2u) {
            const uint32_t column = (left + c) / 2u;
            const int32_t u = (int32_t)uRow[column] - 128;
            const int32_t v = (int32_t)vRow[column] - 128;
            const int32_t red = redTerm(v);
            const int32_t green = greenTerm(u, v);
            const int32_t blue = blueTerm(u);
            out0[c] = packPixel(lumaTerm(row0[c]), red, green, blue);
            out0[c + 1u] = packPixel(lumaTerm(row0[c + 1u]), red, green, blue);
            out1[c] = packPixel(lumaTerm(row1[c]), red, green, blue);
            out1[c + 1u] = packPixel(lumaTerm(row1[c + 1u]), red, green, blue);
        }
        /* The rest: blocks past the last chroma column, and a last odd column. */
        for (; c < rectWidth; c += 2u) {
            uint32_t column = (left + c) / 2u;
            if (column > planes->lastChromaColumn) column = planes->lastChromaColumn;
            const int32_t u = (int32_t)uRow[column] - 128;
            const int32_t v = (int32_t)vRow[column] - 128;
            const int32_t red = redTerm(v);
            const int32_t green = greenTerm(u, v);
            const int32_t blue = blueTerm(u);
            const int columns = c + 1u < rectWidth ? 2 : 1;
            for (int k = 0; k < columns; ++k) {
                out0[c + (uint32_t)k] = packPixel(lumaTerm(row0[c + (uint32_t)k]), red, green, blue);
                if (pair) out1[c + (uint32_t)k] = packPixel(lumaTerm(row1[c + (uint32_t)k]), red, green, blue);
            }
        }
    }
}

void convertYUV420toARGB8888(uint32_t* output, const uint8_t* data, const VideoCropRect* rectangle, uint32_t width,
                             uint32_t height) {
    if (output == NULL || data == NULL || !rectangleFits(rectangle, width, height)) return;
    const size_t lumaSize = (size_t)width * height;
    const size_t chromaStride = width / 2u;
    Planes planes;
    planes.luma = data;
    planes.lumaStride = width;
    planes.uPlane = data + lumaSize;
    planes.vPlane = data + lumaSize + (height / 2u) * chromaStride;
    planes.chromaStride = chromaStride;
    planes.lastChromaRow = height / 2u - 1u;
    planes.lastChromaColumn = width / 2u - 1u;
    convertFrame(output, &planes, rectangle);
}

void convertHarlundtoARGB8888(uint32_t* output, const uint8_t* data, const VideoCropRect* rectangle, uint32_t width,
                              uint32_t height) {
    if (output == NULL || data == NULL || !rectangleFits(rectangle, width, height)) return;
    const size_t stride = (size_t)harlundStride(width);
    const size_t lumaRows = (size_t)harlundLumaRows(height);
    Planes planes;
    planes.luma = data;
    planes.lumaStride = stride;
    /* Column c of a chroma row holds U at c - 16 and V at S / 2 + c - 16;
     * the luma rows before the chroma rows keep c - 16 inside the buffer. */
    planes.uPlane = data + lumaRows * stride - 16u;
    planes.vPlane = planes.uPlane + stride / 2u;
    planes.chromaStride = stride;
    planes.lastChromaRow = height / 2u - 1u;
    planes.lastChromaColumn = (width - 1u) / 2u;
    convertFrame(output, &planes, rectangle);
}

uint32_t GetTickCount(void) {
    struct timeval now;
    if (gettimeofday(&now, NULL) != 0) return 0;
    return (uint32_t)((uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_usec / 1000u);
}
