#include <immintrin.h>

#include <cstring>

#include "imaging/halftone.h"

namespace tessaband {

// Every value from 2 to 255 once, 1 twice (row 6 column 13, row 14 column
// 5), never 0: tone 0 prints no dot and tone 255 prints every dot.
const uint8_t dither_matrix[16][16] = {
    {110, 70, 78, 118, 148, 188, 180, 140, 108, 68, 76, 116, 150, 190, 182, 142},
    {62, 14, 22, 94, 196, 244, 236, 164, 60, 12, 20, 92, 198, 246, 238, 166},
    {54, 6, 30, 86, 204, 252, 228, 172, 52, 4, 28, 84, 206, 254, 230, 174},
    {102, 38, 46, 126, 156, 220, 212, 132, 100, 36, 44, 124, 158, 222, 214, 134},
    {147, 187, 179, 139, 107, 67, 75, 115, 145, 185, 177, 137, 105, 65, 73, 113},
    {195, 243, 235, 163, 59, 11, 19, 91, 193, 241, 233, 161, 57, 9, 17, 89},
    {203, 251, 227, 171, 51, 3, 27, 83, 201, 249, 225, 169, 49, 1, 25, 81},
    {155, 219, 211, 131, 99, 35, 43, 123, 153, 217, 209, 129, 97, 33, 41, 121},
    {109, 69, 77, 117, 151, 191, 183, 143, 111, 71, 79, 119, 149, 189, 181, 141},
    {61, 13, 21, 93, 199, 247, 239, 167, 63, 15, 23, 95, 197, 245, 237, 165},
    {53, 5, 29, 85, 207, 255, 231, 175, 55, 7, 31, 87, 205, 253, 229, 173},
    {101, 37, 45, 125, 159, 223, 215, 135, 103, 39, 47, 127, 157, 221, 213, 133},
    {144, 184, 176, 136, 104, 64, 72, 112, 146, 186, 178, 138, 106, 66, 74, 114},
    {192, 240, 232, 160, 56, 8, 16, 88, 194, 242, 234, 162, 58, 10, 18, 90},
    {200, 248, 224, 168, 48, 1, 24, 80, 202, 250, 226, 170, 50, 2, 26, 82},
    {152, 216, 208, 128, 96, 32, 40, 120, 154, 218, 210, 130, 98, 34, 42, 122},
};

namespace {

inline int contone_stride(int32_t width) { return (width + 3) & ~3; }
inline int band_stride(int32_t width) { return 4 * ((width + 31) / 32); }

// One band byte from up to eight pixels starting at pixel x of a row.
inline uint8_t plain_byte(const uint8_t* row, const uint8_t* mrow, const tone_table& tone, int x,
                          int count) {
  unsigned byte = 0;
  for (int k = 0; k < count; ++k) {
    const unsigned s = tone.entry[row[x + k]] + mrow[(x + k) & 15];
    byte |= (s >> 8) << (7 - k);
  }
  return static_cast<uint8_t>(byte);
}

void convert_plain(const uint8_t* contone, uint8_t* band, int32_t width, int32_t rows,
                   const tone_table& tone, int x_from) {
  const int l8 = contone_stride(width), l1 = band_stride(width);
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* row = contone + static_cast<size_t>(r) * l8;
    uint8_t* out = band + static_cast<size_t>(r) * l1;
    const uint8_t* mrow = dither_matrix[r & 15];
    for (int x = x_from; x < width; x += 8) {
      const int count = width - x < 8 ? width - x : 8;
      out[x / 8] = plain_byte(row, mrow, tone, x, count);
    }
  }
}

// Packs sixteen 0x00/0xFF bytes into two band bytes, pixel 0 in bit 7: a
// multiply gathers the low bit of each byte of a 64-bit half, reversed.
inline uint16_t pack_msb_first(__m128i m) {
  const __m128i ones = _mm_and_si128(m, _mm_set1_epi8(1));
  const uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(ones));
  const uint64_t hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(ones, ones)));
  constexpr uint64_t gather = 0x8040201008040201ull;
  return static_cast<uint16_t>(((lo * gather) >> 56) | (((hi * gather) >> 56) << 8));
}

}  // namespace

void halftone_band_plain(const uint8_t* contone, uint8_t* band, int32_t width, int32_t rows,
                         int32_t contrast, int32_t brightness) {
  if (rows <= 0 || width <= 0) return;
  convert_plain(contone, band, width, rows, make_tone_table(contrast, brightness), 0);
}

namespace {

// Per matrix row, the compare operands for sixteen pixels. A dot prints
// when v + 128 (signed) > level, or always where `always` is set.
struct row_pattern {
  alignas(32) int8_t level[16][32];   // two periods, bytes reversed within groups of 8
  alignas(32) uint8_t always[16][32];
  bool blank_on_white[16];
};

// The tone table is non-decreasing, so "tone[v] + matrix >= 256" is the same
// as "v >= T", T being the first contone value whose tone passes 255 -
// matrix (256 when none does). Each matrix place thus gets a contone
// threshold, and a row is a byte-wise compare against its sixteen
// thresholds. In signed bytes: v - 128 > T - 129, with T = 0 (every value
// prints) kept apart because -129 does not fit.
//
// The pattern bytes are stored reversed within each group of 8, as the
// contone bytes are shuffled, so that the compare mask's bit order is the
// band's: leftmost pixel in the most significant bit.
void make_pattern(const tone_table& tone, row_pattern& p) {
  int first_passing[256];
  int v = 0;
  for (int t = 0; t < 256; ++t) {
    while (v < 256 && tone.entry[v] <= t) ++v;
    first_passing[t] = v;
  }
  for (int r = 0; r < 16; ++r) {
    p.blank_on_white[r] = true;
    for (int j = 0; j < 32; ++j) {
      const int column = ((j & ~7) + 7 - (j & 7)) & 15;
      const int threshold = first_passing[255 - dither_matrix[r][column]];
      p.level[r][j] = static_cast<int8_t>((threshold < 1 ? 1 : threshold) - 129);
      p.always[r][j] = threshold == 0 ? 0xff : 0x00;
      if (threshold == 0) p.blank_on_white[r] = false;
    }
  }
}

inline void tail_bytes(const uint8_t* row, uint8_t* out, int from, int32_t width, int r,
                       const tone_table& tone) {
  const uint8_t* mrow = dither_matrix[r & 15];
  for (int x = from; x < width; x += 8) {
    const int count = width - x < 8 ? width - x : 8;
    out[x / 8] = plain_byte(row, mrow, tone, x, count);
  }
}

__attribute__((target("avx2"))) void convert_avx2(const uint8_t* contone, uint8_t* band, int32_t width,
                                                  int32_t rows, const tone_table& tone,
                                                  const row_pattern& p) {
  const int l8 = contone_stride(width), l1 = band_stride(width);
  const int vector_width = width & ~31;
  const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                           7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* row = contone + static_cast<size_t>(r) * l8;
    uint8_t* out = band + static_cast<size_t>(r) * l1;
    const __m256i level = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.level[r & 15]));
    const __m256i always = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.always[r & 15]));
    const bool skip_white = p.blank_on_white[r & 15];
    int x = 0;
    while (x < vector_width) {
      const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
      if (skip_white && _mm256_testz_si256(px, px)) {
        std::memset(out + x / 8, 0, 4);  // paper white prints nothing in this row
        x += 32;
        continue;
      }
      const __m256i v = _mm256_xor_si256(_mm256_shuffle_epi8(px, reverse), bias);
      const __m256i hit = _mm256_or_si256(_mm256_cmpgt_epi8(v, level), always);
      const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(hit));
      std::memcpy(out + x / 8, &bits, 4);
      x += 32;
    }
    if (vector_width < width) tail_bytes(row, out, vector_width, width, r, tone);
  }
}

void convert_sse2(const uint8_t* contone, uint8_t* band, int32_t width, int32_t rows,
                  const tone_table& tone, const row_pattern& p) {
  const int l8 = contone_stride(width), l1 = band_stride(width);
  const int vector_width = width & ~15;
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i zero = _mm_setzero_si128();
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* row = contone + static_cast<size_t>(r) * l8;
    uint8_t* out = band + static_cast<size_t>(r) * l1;
    // The SSE2 path compares in pixel order and reverses the bits afterwards.
    alignas(16) int8_t level_in_order[16];
    alignas(16) uint8_t always_in_order[16];
    for (int j = 0; j < 16; ++j) {
      const int k = (j & ~7) + 7 - (j & 7);
      level_in_order[k] = p.level[r & 15][j];
      always_in_order[k] = p.always[r & 15][j];
    }
    const __m128i level = _mm_load_si128(reinterpret_cast<const __m128i*>(level_in_order));
    const __m128i always = _mm_load_si128(reinterpret_cast<const __m128i*>(always_in_order));
    const bool skip_white = p.blank_on_white[r & 15];
    int x = 0;
    while (x < vector_width) {
      const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      if (skip_white && _mm_movemask_epi8(_mm_cmpeq_epi8(px, zero)) == 0xffff) {
        std::memset(out + x / 8, 0, 2);
        x += 16;
        continue;
      }
      const __m128i hit = _mm_or_si128(_mm_cmpgt_epi8(_mm_xor_si128(px, bias), level), always);
      const uint16_t bits = pack_msb_first(hit);
      std::memcpy(out + x / 8, &bits, 2);
      x += 16;
    }
    if (vector_width < width) tail_bytes(row, out, vector_width, width, r, tone);
  }
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

}  // namespace

void halftone_band(const uint8_t* contone, uint8_t* band, int32_t width, int32_t rows,
                   int32_t contrast, int32_t brightness) {
  if (rows <= 0 || width <= 0) return;
  const tone_table tone = make_tone_table(contrast, brightness);
  row_pattern pattern;
  make_pattern(tone, pattern);
  if (have_avx2()) {
    convert_avx2(contone, band, width, rows, tone, pattern);
  } else {
    convert_sse2(contone, band, width, rows, tone, pattern);
  }
}

void halftone_band_sse2(const uint8_t* contone, uint8_t* band, int32_t width, int32_t rows,
                        int32_t contrast, int32_t brightness) {
  if (rows <= 0 || width <= 0) return;
  const tone_table tone = make_tone_table(contrast, brightness);
  row_pattern pattern;
  make_pattern(tone, pattern);
  convert_sse2(contone, band, width, rows, tone, pattern);
}

}  // namespace tessaband
