/*
 * Checks the tone curve and the halftoner. The curve applies contrast, then brightness, each in
 * single precision and clamped to 0..255. The 256-entry tone table is built from it. Tests cover
 * the dither matrix's values, the dot patterns produced for uniform tones, partial bytes at the
 * right edge, and agreement of the default, SSE2 and plain halftone implementations over many
 * widths and settings.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "hex.h"
#include "imaging/halftone.h"

namespace tessaband {
namespace {

using test::bytes;
using test::to_hex;

TEST(ToneValue, GivesTheKnownValues) {
  struct example {
    int32_t contrast, brightness;
    int v;
    int tone;
  };
  // For contrast 100 the factor is 1 + 100·0.0075 + 0.000025·100·100 = 2. Value 65 thus becomes
  // (65 − 128)·2 + 128 = 2.
  const example cases[] = {
      // contrast 100: factor exactly 2
      {100, 0, 64, 0}, {100, 0, 65, 2}, {100, 0, 127, 126}, {100, 0, 128, 128},
      {100, 0, 129, 130}, {100, 0, 191, 254}, {100, 0, 192, 255},
      // contrast -100: factor 0.5, 191.5 truncated
      {-100, 0, 0, 64}, {-100, 0, 1, 64}, {-100, 0, 2, 65}, {-100, 0, 254, 191}, {-100, 0, 255, 191},
      // brightness -20 (CaBrightness 20)
      {0, -20, 26, 0}, {0, -20, 27, 1}, {0, -20, 128, 102}, {0, -20, 255, 229},
      // brightness 20: the shift is 25.499998 in single precision
      {0, 20, 0, 25}, {0, 20, 229, 254}, {0, 20, 230, 255},
      // brightness 40: 50.999996 in single precision (double would give 51, 64)
      {0, 40, 0, 50}, {0, 40, 13, 63}, {0, 40, 14, 65},
      // the stages clamp one after the other
      {100, -20, 191, 228}, {100, -20, 192, 229}, {100, -20, 255, 229},
  };
  for (const example& e : cases) {
    EXPECT_EQ(tone_value(e.v, e.contrast, e.brightness), e.tone)
        << "contrast " << e.contrast << " brightness " << e.brightness << " v " << e.v;
  }
}

// Contrast 0 skips the stage. Contrast −300 gives 1 − 2.25 + 0.000025·90000 = 1, a factor of
// exactly 1, so both tables are the identity.
TEST(ToneTable, IdentityAndSaturation) {
  for (int32_t c : {0, -300}) {
    const tone_table t = make_tone_table(c, 0);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(t.entry[v], v) << c;
  }
  // Brightness 200 adds 200·0.005·255 = 255, so every entry clamps to 255. Larger values and the
  // most negative ones saturate the same way.
  for (int32_t b : {200, 1000, INT32_MAX}) {
    const tone_table t = make_tone_table(0, b);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(t.entry[v], 255) << b;
  }
  for (int32_t b : {-200, -1000, INT32_MIN}) {
    const tone_table t = make_tone_table(0, b);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(t.entry[v], 0) << b;
  }
}

// An independent evaluation of the curve, written as the formula reads,
// with every intermediate forced to single precision through volatile.
int reference_tone(int v, int32_t contrast, int32_t brightness) {
  // Each stage runs only when its setting is non-zero, matching the identity tables above.
  if (contrast != 0) {
    // volatile forces each product and sum to be stored as a float. That rounds every intermediate
    // to single precision, as the table's values require.
    volatile float c = static_cast<float>(contrast);
    volatile float a = c * 0.0075f;
    volatile float b = 0.000025f * c;
    volatile float q = b * c;
    volatile float f = a + q;
    volatile float f1 = f + 1.0f;
    volatile float d = static_cast<float>(v - 128);
    volatile float m = f1 * d;
    volatile float t = m + 128.0f;
    // Below 0 clamps to 0 and 255 or more clamps to 255; values in between are truncated toward
    // zero.
    v = t < 0 ? 0 : t < 255 ? static_cast<int>(std::trunc(t)) : 255;
  }
  // Brightness works on the already clamped contrast result, so {100, −20, 255} gives 255 − 25.5,
  // truncated to 229.
  if (brightness != 0) {
    volatile float b = static_cast<float>(brightness);
    volatile float o1 = b * 0.005f;
    volatile float o = o1 * 255.0f;
    volatile float t = o + static_cast<float>(v);
    v = t < 0 ? 0 : t < 255 ? static_cast<int>(std::trunc(t)) : 255;
  }
  return v;
}

TEST(ToneTable, EqualsTheFormulaOverTheWholeRangeAndNeverFalls) {
  // The grid of settings includes 0, small values, the points where contrast's factor crosses 1
  // (−300), and the 32-bit limits, to test conversion to float and saturation.
  const int32_t values[] = {0,    1,     -1,   20,   -20,   40,    -40,   50,        -50,
                            100,  -100,  -150, -299, -300,  -301,  200,   -200,      300,
                            1000, -1000, 1234, -4321, 65535, 100000, -100000, INT32_MAX,
                            INT32_MIN, INT32_MAX - 1, INT32_MIN + 1};
  for (int32_t c : values) {
    for (int32_t b : values) {
      const tone_table t = make_tone_table(c, b);
      for (int v = 0; v < 256; ++v) {
        ASSERT_EQ(t.entry[v], reference_tone(v, c, b)) << c << " " << b << " " << v;
        if (v > 0) {
          // Beyond matching the formula, the table must never decrease from one entry to the next.
          ASSERT_GE(t.entry[v], t.entry[v - 1]) << c << " " << b << " " << v;
        }
      }
    }
  }
}

// Counting shows the matrix has 256 entries: value 1 twice, each of 2..255 once, and no 0.
TEST(DitherMatrix, HoldsEveryValueFrom2To255OnceAnd1Twice) {
  int count[256] = {};
  for (const auto& row : dither_matrix) {
    for (uint8_t v : row) ++count[v];
  }
  EXPECT_EQ(count[0], 0);
  EXPECT_EQ(count[1], 2);
  EXPECT_EQ(dither_matrix[6][13], 1);
  EXPECT_EQ(dither_matrix[14][5], 1);
  for (int v = 2; v < 256; ++v) EXPECT_EQ(count[v], 1) << v;
}

// Rows of a uniform contone value, width 32, with the default settings.
std::vector<bytes> uniform_rows(uint8_t value, int rows = 16, int32_t contrast = 0,
                                int32_t brightness = 0) {
  // Contone rows are 32 bytes wide; halftoned rows are 4 bytes (32 pixels). The band is pre-filled
  // with 0xEE.
  bytes contone(32 * rows, value), band(4 * rows, 0xEE);
  halftone_band(contone.data(), band.data(), 32, rows, contrast, brightness);
  std::vector<bytes> out;
  // Splits the band into its 4-byte rows so that each row can be compared on its own.
  for (int r = 0; r < rows; ++r) out.emplace_back(band.begin() + 4 * r, band.begin() + 4 * r + 4);
  return out;
}

TEST(Halftone, UniformValuesGiveTheirPatterns) {
  for (const bytes& row : uniform_rows(0)) EXPECT_EQ(to_hex(row), "00 00 00 00");
  for (const bytes& row : uniform_rows(255)) EXPECT_EQ(to_hex(row), "FF FF FF FF");
  // Tone 128 gives nibble stripes whose phase flips every four rows, checked over 32 rows.
  const auto half = uniform_rows(128, 32);
  for (int r = 0; r < 32; ++r) {
    EXPECT_EQ(to_hex(half[r]), (r % 8) < 4 ? "0F 0F 0F 0F" : "F0 F0 F0 F0") << r;
  }
  const auto one = uniform_rows(1);
  // Tone 1 sets one dot per 16-pixel half, and only in row 10.
  for (int r = 0; r < 16; ++r) EXPECT_EQ(to_hex(one[r]), r == 10 ? "04 00 04 00" : "00 00 00 00") << r;
  const auto almost = uniform_rows(254);
  for (int r = 0; r < 16; ++r) {
    const char* expected = r == 6 ? "FF FB FF FB" : r == 14 ? "FB FF FB FF" : "FF FF FF FF";
    EXPECT_EQ(to_hex(almost[r]), expected) << r;
  }
  // Brightness 200 turns white contone fully black, and brightness −200 turns black contone fully
  // white.
  for (const bytes& row : uniform_rows(0, 16, 0, 200)) EXPECT_EQ(to_hex(row), "FF FF FF FF");
  for (const bytes& row : uniform_rows(255, 16, 0, -200)) EXPECT_EQ(to_hex(row), "00 00 00 00");
}

TEST(Halftone, EveryToneFillsItsShareOfATile) {
  for (int k = 0; k < 256; ++k) {
    int dots = 0;
    for (const bytes& row : uniform_rows(static_cast<uint8_t>(k))) {
      for (uint8_t b : row) dots += __builtin_popcount(b);
    }
    // Rows 16 by 32 pixels hold two 16×16 tiles, so tone k gives 2k dots. Tone 254 gives 508, and
    // tone 255 fills all 512.
    EXPECT_EQ(dots, k == 255 ? 512 : 2 * k) << k;  // two tiles across 32 pixels
  }
}

TEST(Halftone, PartialBytesAndUntouchedBytes) {
  // Width 12: byte 1 holds pixels 8..11 in bits 7..4, low bits 0; bytes
  // after ceil(12 / 8) = 2 are not written.
  bytes contone(12, 255), band(4, 0xEE);
  halftone_band(contone.data(), band.data(), 12, 1, 0, 0);
  EXPECT_EQ(to_hex(band), "FF F0 EE EE");
  bytes before = band;
  // Zero rows writes nothing, so the buffer stays as it was.
  halftone_band(contone.data(), band.data(), 12, 0, 0, 0);
  EXPECT_EQ(band, before);
}

TEST(Halftone, FastPathsEqualThePlainLoop) {
  std::mt19937 rng(99);
  const int32_t settings[][2] = {{0, 0}, {0, 20}, {0, -20}, {100, -20}, {-100, 0}, {-150, 40},
                                 {37, -3}, {0, 255}, {0, -255}, {INT32_MIN, INT32_MAX}};
  // Every band width from 1 to 8 units of 256, plus odd widths.
  std::vector<int32_t> widths;
  for (int32_t w = 256; w <= 2048; w += 256) widths.push_back(w);
  for (int32_t w : {1, 7, 8, 15, 16, 17, 33, 100, 255, 257, 1000}) widths.push_back(w);
  for (int32_t width : widths) {
    const int rows = 37;
    // l8 is the contone row stride, rounded up to 4 bytes. l1 is the bitmap row size, rounded up
    // to 32-bit words. Width 33 gives l8 = 36 and l1 = 8.
    const int l8 = (width + 3) & ~3, l1 = 4 * ((width + 31) / 32);
    bytes contone(static_cast<size_t>(l8) * rows);
    for (size_t i = 0; i < contone.size(); ++i) {
      // Random values, white stretches (the white fast path) and black.
      const unsigned zone = static_cast<unsigned>(i / 61) % 4;
      contone[i] = zone == 0 ? 0 : zone == 1 ? 255 : static_cast<uint8_t>(rng());
    }
    for (const auto& s : settings) {
      // All three outputs start as 0x5A, so a byte written differently, or left unwritten by one
      // implementation, makes the buffers differ.
      bytes fast(static_cast<size_t>(l1) * rows, 0x5A), sse2(fast), plain(fast);
      halftone_band(contone.data(), fast.data(), width, rows, s[0], s[1]);
      halftone_band_sse2(contone.data(), sse2.data(), width, rows, s[0], s[1]);
      halftone_band_plain(contone.data(), plain.data(), width, rows, s[0], s[1]);
      ASSERT_EQ(fast, plain) << "width " << width << " contrast " << s[0] << " brightness " << s[1];
      ASSERT_EQ(sse2, plain) << "width " << width << " contrast " << s[0] << " brightness " << s[1];
    }
  }
}

}  // namespace
}  // namespace tessaband
