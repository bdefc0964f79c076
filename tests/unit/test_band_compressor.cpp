/*
 * Checks the band compressor from several angles: exact bytes for small known bands, failure when
 * the data will not fit, rejection of missing or zero arguments, and agreement between the run
 * fast path, the pixel-by-pixel path and the scalar path on random bands, each checked by decoding
 * back. The compress helper sizes the output buffer to exactly the raw band size. It pre-fills
 * that buffer with 0xAA and the length with 0xdeadbeef. A byte the compressor never wrote, or a
 * length it left alone, can then be told apart from real output.
 */
#include <gtest/gtest.h>

#include <random>

#include "band_decode.h"
#include "codec/band_compressor.h"
#include "hex.h"

namespace tessaband {
namespace {

using test::bytes;
using test::hex;
using test::to_hex;

// Result of one compression: the returned code, the length written through the out-parameter, and
// the whole output buffer, including bytes past the data.
struct compressed {
  unsigned result;
  uint32_t length;
  bytes out;  // exactly capacity bytes, as the caller sizes it
};

compressed compress(const bytes& band, uint32_t words_per_line, uint32_t lines,
                    bool pixelwise = false) {
  // Capacity is 4 bytes per word per line, so 2 words by 3 lines gives 24 bytes. The sentinel
  // length and the 0xAA fill let tests see what a call left untouched.
  compressed c{0, 0xdeadbeef, bytes(4 * words_per_line * lines, 0xAA)};
  band_compress_args args{words_per_line, lines, band.data(), c.out.data()};
  // Both entry points take the same argument block and length out-parameter, so one helper drives
  // either path.
  c.result = pixelwise ? compress_band_pixelwise(&args, &c.length) : compress_band(&args, &c.length);
  return c;
}

bytes filled(uint32_t words, uint32_t lines, uint8_t value) {
  return bytes(4 * words * lines, value);
}

TEST(CompressBand, GivesTheExactBytesOfKnownBands) {
  struct example {
    const char* name;
    uint32_t words, lines;
    bytes band;
    const char* data;
  };
  // Every case runs through both paths. In "exactly capacity" a 1x1 band has a 4-byte buffer and 4
  // bytes of expected data. In "capacity with inserted 00" a 1x2 band has 8 bytes of both, so
  // these two cases fill the buffer to its last byte.
  const example cases[] = {
      {"white 1x1", 1, 1, filled(1, 1, 0x00), "50 FF 02"},
      {"white 2x1", 2, 1, filled(2, 1, 0x00), "50 FF 02"},
      {"white 1x2", 1, 2, filled(1, 2, 0x00), "50 FF 02"},
      {"white 8x4", 8, 4, filled(8, 4, 0x00), "4C FF 02"},
      {"white 4x256", 4, 256, filled(4, 256, 0x00), "4B C8 FF 02"},
      {"black 1x1", 1, 1, filled(1, 1, 0xFF), "EC FF 02"},
      {"black 2x2", 2, 2, filled(2, 2, 0xFF), "EB 2E FF 02"},
      {"black 4x256", 4, 256, filled(4, 256, 0xFF), "EA 5D BC A9 02 20 00 FF 02"},
      {"pixel 0 black", 1, 1, hex("80 00 00 00"), "B7 C0 FF 02"},
      {"pixel 63 black", 2, 1, hex("00 00 00 00 00 00 00 01"), "53 40 FF 02"},
      {"exactly capacity", 1, 1, hex("08 00 00 00"), "7D 90 FF 02"},
      {"capacity with inserted 00", 1, 2, hex("FF FF 0F 00 80 00 F0 FF"), "EF C0 24 19 FF 00 FF 02"},
  };
  for (const example& e : cases) {
    // The fast and pixelwise paths must produce byte-identical data and the same length for each
    // known band.
    for (bool pixelwise : {false, true}) {
      const compressed c = compress(e.band, e.words, e.lines, pixelwise);
      ASSERT_EQ(c.result, band_compress_ok) << e.name;
      const bytes expected = hex(e.data);
      EXPECT_EQ(c.length, expected.size()) << e.name;
      // Only the first length bytes are compared, and as hex strings, so a mismatch prints
      // readable bytes.
      EXPECT_EQ(to_hex(bytes(c.out.begin(), c.out.begin() + c.length)), to_hex(expected)) << e.name;
      // Bytes of out beyond the data are left as they were.
      for (size_t i = c.length; i < c.out.size(); ++i) EXPECT_EQ(c.out[i], 0xAA) << e.name;
    }
  }
}

TEST(CompressBand, DataLongerThanCapacityFails) {
  // A 1x1 band allows 4 bytes. The whole buffer is written before the call gives up, but the
  // length out-parameter is not touched on this failure.
  const compressed c = compress(hex("20 84 50 03"), 1, 1);
  EXPECT_EQ(c.result, band_compress_too_long);
  EXPECT_EQ(c.length, 0xdeadbeefu);  // untouched
  EXPECT_EQ(to_hex(c.out), "9E A4 82 FF");
}

TEST(CompressBand, MissingOrZeroArgumentsWriteNothing) {
  uint8_t band[4] = {}, out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  uint32_t length = 7;
  const band_compress_args good{1, 1, band, out};
  band_compress_args a = good;
  // Each rejected argument returns 233: a null argument block, a null length pointer, zero words
  // per line, zero lines, a null band and a null output.
  EXPECT_EQ(compress_band(nullptr, &length), 233u);
  EXPECT_EQ(compress_band(&good, nullptr), 233u);
  a = good;
  a.words_per_line = 0;
  EXPECT_EQ(compress_band(&a, &length), 233u);
  a = good;
  a.line_count = 0;
  EXPECT_EQ(compress_band(&a, &length), 233u);
  a = good;
  a.band = nullptr;
  EXPECT_EQ(compress_band(&a, &length), 233u);
  a = good;
  a.out = nullptr;
  EXPECT_EQ(compress_band(&a, &length), 233u);
  // After all six rejected calls, neither the length nor the output buffer has changed.
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(to_hex(bytes(out, out + 4)), "AA AA AA AA");
}

// Bands with structure that exercises the run fast path: runs that end at
// the line's last word, runs stopped by a word above, one-word runs, black
// runs, a black first line.
bytes structured_band(std::mt19937& rng, uint32_t words, uint32_t lines) {
  // Band starts all white. Each word then independently becomes white, black, a single dot or
  // random noise.
  bytes b(4 * words * lines, 0);
  for (uint32_t y = 0; y < lines; ++y) {
    for (uint32_t w = 0; w < words; ++w) {
      // Kinds 0–3 give white (40%), 4–6 black (30%), 7–8 one dot (20%) and 9 noise (10%).
      const unsigned kind = rng() % 10;
      uint8_t* p = &b[4 * (y * words + w)];
      if (kind < 4) continue;                                   // white word
      if (kind < 7) { for (int i = 0; i < 4; ++i) p[i] = 0xFF; continue; }  // black word
      // One random byte of the word gets exactly one random bit set.
      if (kind < 9) { p[rng() % 4] = static_cast<uint8_t>(1u << (rng() % 8)); continue; }  // one dot
      for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(rng());  // noise
    }
  }
  // Long runs of one colour across whole lines.
  if (lines > 2) {
    // For bands of three or more lines, one randomly chosen whole line is overwritten with a
    // single colour, either 0xFF or 0x00.
    const uint32_t y = rng() % lines;
    std::fill(b.begin() + 4 * y * words, b.begin() + 4 * (y + 1) * words, rng() % 2 ? 0xFF : 0x00);
  }
  return b;
}

TEST(CompressBand, RunsGiveTheSameBytesAsPixelByPixelAndDecodeBack) {
  // A fixed seed makes each trial repeatable; the trial number is streamed with every failing
  // assertion.
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 2000; ++trial) {
    const uint32_t words = 1 + rng() % 12;
    // Every tenth trial allows up to 256 lines; the rest stay at 1 to 20 lines.
    const uint32_t lines = 1 + rng() % (trial % 10 == 0 ? 256 : 20);
    bytes band;
    // trial % 4 picks the generator. In case 1, trial % 8 == 1 picks black, so trials 1 and 9 are
    // black while 5 and 13 are white.
    switch (trial % 4) {
      case 0: band = structured_band(rng, words, lines); break;
      case 1: band = filled(words, lines, trial % 8 == 1 ? 0xFF : 0x00); break;
      case 2: {  // sparse dots on white
        band = filled(words, lines, 0);
        for (int i = 0; i < 5; ++i) band[rng() % band.size()] |= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      }
      default: {  // black first line over a structured band
        band = structured_band(rng, words, lines);
        std::fill(band.begin(), band.begin() + 4 * words, 0xFF);
      }
    }
    const compressed fast = compress(band, words, lines);
    const compressed plain = compress(band, words, lines, true);
    ASSERT_EQ(fast.result, plain.result) << trial;
    ASSERT_EQ(fast.out, plain.out) << trial;
    // The scalar path that processors without AVX2 take.
    compressed scalar{0, 0, bytes(fast.out.size(), 0xAA)};
    const band_compress_args args{words, lines, band.data(), scalar.out.data()};
    scalar.result = compress_band_scalar(&args, &scalar.length);
    ASSERT_EQ(scalar.result, fast.result) << trial;
    ASSERT_EQ(scalar.out, fast.out) << trial;
    // On failure only the result code and the buffer contents must agree; the length and the
    // decoding checks apply only to successful compressions.
    if (fast.result != band_compress_ok) continue;
    ASSERT_EQ(fast.length, plain.length) << trial;
    // The data ends in the marker, and FF 02 occurs nowhere else.
    ASSERT_GE(fast.length, 2u);
    ASSERT_EQ(fast.out[fast.length - 2], 0xFF);
    ASSERT_EQ(fast.out[fast.length - 1], 0x02);
    // The loop stops before the final two marker bytes. Each earlier FF must be followed by 00,
    // which keeps FF 02 from appearing before the end.
    for (uint32_t i = 0; i + 2 < fast.length; ++i) {
      if (fast.out[i] == 0xFF) {
        ASSERT_EQ(fast.out[i + 1], 0x00) << trial;
      }
    }
    std::vector<uint8_t> decoded;
    std::string error;
    // The decoder takes the width in pixels: each 32-bit word holds 32 pixels, so 3 words give 96
    // pixels.
    ASSERT_TRUE(inspect::decode_band(fast.out.data(), fast.length, 32 * words, lines, decoded, error))
        << trial << ": " << error;
    ASSERT_EQ(decoded, band) << trial;
  }
}

// Compressing another band between two compressions of the same band must not change its output,
// so no state may carry over from one call to the next.
TEST(CompressBand, EachBandIsCodedOnItsOwn) {
  std::mt19937 rng(5);
  const bytes first = structured_band(rng, 4, 16);
  const bytes second = structured_band(rng, 4, 16);
  const compressed before = compress(second, 4, 16);
  (void)compress(first, 4, 16);
  const compressed after = compress(second, 4, 16);
  EXPECT_EQ(before.out, after.out);
  EXPECT_EQ(before.length, after.length);
}

}  // namespace
}  // namespace tessaband
