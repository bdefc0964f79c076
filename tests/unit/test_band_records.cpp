// Band assembly through the job loop: band sizes and positions, and the R
// and B records byte for byte.
#include <gtest/gtest.h>

#include <random>

#include "codec/band_compressor.h"
#include "filter_run.h"
#include "hex.h"
#include "raster_fixture.h"

namespace tessaband {
namespace {

using test::bytes;
using test::hex;
using test::temp_dir;
using test::to_hex;

// Writes the pages to a raster file in a temporary directory and runs the filter in process with
// no options. The directory exists only for the length of this call.
test::filter_result run_pages(const std::vector<test::fixture_page>& pages) {
  temp_dir dir;
  test::write_raster(dir.path("in.ras"), pages);
  return test::run_filter_in_process(dir.path("in.ras"), "");
}

// Bands hold at most 256 lines of a page padded to 512 pixels. A band's position is its first line
// plus its line count minus 256. Height 600 gives a last band of 88 lines at 512 + 88 − 256 = 344,
// and height 1 gives 0 + 1 − 256 = −255.
TEST(BandAssembly, BandsHoldExactlyThePagesLines) {
  struct example {
    uint32_t height;
    std::vector<std::pair<uint32_t, int32_t>> bands;  // lines, position
  };
  const example cases[] = {
      {600, {{256, 0}, {256, 256}, {88, 344}}},
      {512, {{256, 0}, {256, 256}}},
      {256, {{256, 0}}},
      {257, {{256, 0}, {1, 1}}},
      {1, {{1, -255}}},
      {255, {{255, -1}}},
      {511, {{256, 0}, {255, 255}}},
  };
  for (const example& e : cases) {
    const auto r = run_pages({test::blank_page(300, e.height, 77)});
    ASSERT_EQ(r.status, 0);
    const auto m = test::parse_valid(r.stream);
    std::vector<std::pair<uint32_t, int32_t>> got;
    for (const auto& b : m.pages.at(0).bands) {
      got.emplace_back(b.lines, b.position);
      // The raw size is 64 bytes per line (512 pixels / 8). Width and height are 512 and 256 for
      // every band, even a short one.
      EXPECT_EQ(b.raw_size, b.lines * 64u) << e.height;
      EXPECT_EQ(b.width, 512u);
      EXPECT_EQ(b.height, 256u);
    }
    EXPECT_EQ(got, e.bands) << "height " << e.height;
  }
}

TEST(BandAssembly, CompressedBandRecordByteForByte) {
  const auto r = run_pages({test::blank_page(1, 1, 0)});
  ASSERT_EQ(r.status, 0);
  // The one band: 256 white pixels (width 1 padded to 256) in one line.
  const bytes band(32, 0);
  // Capacity is 32 bytes: 8 words of 32 pixels make one 256-pixel line.
  bytes data(32);
  uint32_t length = 0;
  const band_compress_args args{8, 1, band.data(), data.data()};
  // The band is compressed here with the same call the filter uses, so the expected record can
  // carry its real length and data.
  ASSERT_EQ(compress_band(&args, &length), 201u);
  data.resize(length);
  bytes expected = hex(
      "1B 24 30 42 15 00 00 00 40 40 40 40"  // B, 32 / 4 + 13 words
      "00 00 01 00 00 01 00 00 20 00 00 00 01 00 00 00 00 01 00 00 00 01 00 00 00 00 00 00");
  // The compressed length is known only after the call above, so it is spliced into the fixed
  // fields as one byte.
  expected.push_back(static_cast<uint8_t>(length));
  expected.insert(expected.end(), {0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0});
  const bytes tail = hex("01 FF FF FF 00 00 00 00 01 00 00 00");  // position -255, 0, 1
  expected.insert(expected.end(), tail.begin(), tail.end());
  expected.insert(expected.end(), data.begin(), data.end());
  // The compressed data is padded with zeros up to 32 bytes, the raw size of the band.
  expected.resize(expected.size() + 32 - length, 0);
  // The B record starts at byte 228, after the magic and the J, D, C, S, G and P records; the JSON
  // test shows B at the same offset.
  const size_t at = 4 + 64 + 76 + 16 + 20 + 24 + 24;  // magic, J, D, C, S, G, P
  ASSERT_GE(r.stream.size(), at + expected.size());
  EXPECT_EQ(to_hex(bytes(r.stream.begin() + at, r.stream.begin() + at + expected.size())), to_hex(expected));
}

TEST(BandAssembly, RawBandRecordByteForByte) {
  // One line of random black and white: its halftone is itself, and it does
  // not compress into 32 bytes.
  std::mt19937 rng(3);
  bytes line(256);
  // Each pixel is 0 or 255 at random. The halftone maps 0 to no dot and 255 to a full dot, so the
  // bitmap matches the line bit for bit.
  for (auto& v : line) v = rng() & 1 ? 255 : 0;
  const auto r = run_pages({{test::k8_header(256, 1), [&](uint32_t x, uint32_t) { return line[x]; }, -1}});
  ASSERT_EQ(r.status, 0);
  bytes expected = hex(
      "1B 24 30 52 12 00 00 00 40 40 40 40"  // R, 32 / 4 + 10 words
      "00 01 00 00 20 00 00 00 01 00 00 00 00 01 00 00 20 00 00 00 20 00 00 00"
      "00 00 00 00 01 FF FF FF 00 00 00 00 01 00 00 00");
  for (int byte = 0; byte < 32; ++byte) {
    uint8_t b = 0;
    // Pixels are packed most significant bit first: pixel 8·byte + k goes to bit 7 − k, and any
    // non-zero pixel gives a 1. For example, line[0] = 255 sets 0x80 in byte 0.
    for (int k = 0; k < 8; ++k) b |= static_cast<uint8_t>((line[8 * byte + k] ? 1 : 0) << (7 - k));
    expected.push_back(b);
  }
  const size_t at = 4 + 64 + 76 + 16 + 20 + 24 + 24;
  ASSERT_GE(r.stream.size(), at + expected.size());
  EXPECT_EQ(to_hex(bytes(r.stream.begin() + at, r.stream.begin() + at + expected.size())), to_hex(expected));
}

}  // namespace
}  // namespace tessaband
