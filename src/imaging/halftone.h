// Tone curve and 16x16 ordered dither: 8-bit contone rows (0 = bare paper,
// 255 = solid black) to 1-bit rows (most significant bit = leftmost pixel,
// 1 = printed dot).
#pragma once

#include <cstdint>

namespace tessaband {

// The dither matrix, row after row: a dot prints when tone + matrix >= 256.
extern const uint8_t dither_matrix[16][16];

// Tone value of contone value v (0..255) under the brightness and contrast
// curve, in single precision as the printer's tone curve is defined.
uint8_t tone_value(int v, int32_t contrast, int32_t brightness);

struct tone_table {
  uint8_t entry[256];
};
tone_table make_tone_table(int32_t contrast, int32_t brightness);

// Converts rows 0..rows-1. Contone row r starts at r * round_up(width, 4);
// band row r at r * 4 * ceil(width / 32). Only the first width contone bytes
// and the first ceil(width / 8) band bytes of each row are touched.
void halftone_band(const uint8_t* contone, uint8_t* band, int32_t width, int32_t rows,
                   int32_t contrast, int32_t brightness);

// The same conversion on the SSE2 path that machines without AVX2 take
// (halftone_band picks the fastest path the processor has).
void halftone_band_sse2(const uint8_t* contone, uint8_t* band, int32_t width, int32_t rows,
                        int32_t contrast, int32_t brightness);

// The same conversion one pixel at a time, without fast paths. For tests
// and benchmarks.
void halftone_band_plain(const uint8_t* contone, uint8_t* band, int32_t width, int32_t rows,
                         int32_t contrast, int32_t brightness);

}  // namespace tessaband
