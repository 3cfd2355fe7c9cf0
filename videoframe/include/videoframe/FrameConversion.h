#ifndef VIDEOFRAME_FRAMECONVERSION_H
#define VIDEOFRAME_FRAMECONVERSION_H
/*
 * Conversion of decoded video frames to 32-bit ARGB pixels, and the
 * millisecond tick of the media layer. Plain C functions without state or
 * dependencies: they allocate nothing, never block and may be called on any
 * thread at the same time. Nothing here can fail in a way that unwinds.
 *
 * Input layouts (8 bits per sample; width and height are the frame's full
 * size in pixels):
 *
 *   YUV420: the Y plane (height rows of width bytes), then the U plane and the
 *   V plane, each (height / 2) rows of (width / 2) bytes; in all
 *   width * height * 3 / 2 bytes.
 *
 *   Harlund: stride S = (width + 191) & ~127 and R = (height + 63) & ~15 luma
 *   rows of S bytes, then one chroma row of S bytes per two luma rows; in all
 *   (R + height / 2) * S bytes. Luma row y uses chroma row R + y / 2, where
 *   the U sample of column x lies at x / 2 - 16 and the V sample at
 *   S / 2 + x / 2 - 16.
 *
 * Output pixels are 0xFF000000 | R << 16 | G << 8 | B, row after row with no
 * padding: exactly (right - left + 1) * (bottom - top + 1) values.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The displayed area of a frame: inclusive pixel coordinates. */
typedef struct VideoCropRect {
    int32_t top;
    int32_t bottom;
    int32_t left;
    int32_t right;
} VideoCropRect;

/*
 * Non-zero when bufferSize is exactly the size of a YUV420 frame of
 * width x height (width * height * 3 / 2, fraction dropped). The sizes are
 * computed in 64 bits, so a width and height whose product wraps in 32 bits
 * never match a small buffer.
 */
int checkYUV420BufferSize(uint32_t bufferSize, uint32_t width, uint32_t height);

/* Non-zero when bufferSize is exactly the size of a Harlund frame of
 * width x height; computed in 64 bits as well. */
int checkHarlundBufferSize(uint32_t bufferSize, uint32_t width, uint32_t height);

/*
 * Fill `output` with the pixels of `rectangle` of the frame in `data`. The
 * caller has recognised the layout with the matching size check and passes an
 * output of the rectangle's size (see above).
 *
 * The frame is converted in 2 x 2 blocks that share one chroma pair. A last
 * odd row or column of the rectangle is converted on its own with the chroma
 * of its block: nothing is skipped, repeated or written past the rectangle.
 * Chroma positions are clamped to the chroma planes, so a frame of odd height
 * or width reads its last chroma row or column for the last luma row or
 * column. A rectangle that does not lie inside the frame (negative
 * coordinates, right < left, bottom < top, right >= width, bottom >= height),
 * a frame narrower or lower than two pixels, or a null pointer converts
 * nothing. Nothing is read outside the frame's size nor written outside the
 * rectangle's.
 */
void convertYUV420toARGB8888(uint32_t* output, const uint8_t* data, const VideoCropRect* rectangle, uint32_t width,
                             uint32_t height);
void convertHarlundtoARGB8888(uint32_t* output, const uint8_t* data, const VideoCropRect* rectangle, uint32_t width,
                              uint32_t height);

/*
 * One pixel: y is the luma sample, u and v the chroma samples minus 128.
 * Y' = trunc(1.1640625 * y - 16), R = Y' + trunc(1.597656 * v),
 * G = Y' - trunc(0.390625 * u + 0.8125 * v), B = Y' + trunc(2.015625 * u),
 * each clamped to 0..255, alpha 255. The frame converters give the same
 * pixels.
 */
uint32_t convertHarlundYUVtoARGB(int32_t y, int32_t u, int32_t v);

/* The wall-clock time of day in milliseconds (seconds * 1000 +
 * microseconds / 1000), modulo 2^32; 0 when the clock cannot be read. */
uint32_t GetTickCount(void);

#ifdef __cplusplus
}
#endif

#endif /* VIDEOFRAME_FRAMECONVERSION_H */
