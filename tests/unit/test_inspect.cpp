// tessaband-inspect's reader: round trips through our record writer, a
// table of malformed streams with the violation each must report, and the
// JSON lines of a small stream.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filter_run.h"
#include "raster_fixture.h"
#include "hex.h"
#include "imaging/halftone.h"
#include "render.h"
#include "stream/job_stream.h"
#include "stream_parser.h"

namespace tessaband {
namespace {

using test::bytes;

// A stream of pages of the given heights, width 300, written with the
// project's record writer; the contone of each page is returned as well.
bytes make_stream(const std::vector<uint32_t>& heights, std::vector<bytes>* contone_pages = nullptr) {
  // Each page's line pattern draws from this one fixed-seed generator, so repeated calls give the
  // same stream.
  bytes out;
  std::mt19937 rng(8);
  {
    // The writer and job_stream live in an inner scope, so both are destroyed before out is
    // returned.
    stream_writer w(&out);
    job_stream stream(w);
    job_record_fields fields;
    fields.user = "alice";
    fields.title = "t";
    // Default tone settings leave the tone table as the identity, which the rendering test relies
    // on when it halftones with contrast and brightness 0.
    stream.start_job(fields, tone_settings{}, 1700000000);
    for (size_t p = 0; p < heights.size(); ++p) {
      page_request request;
      request.width = 300;
      request.height = heights[p];
      request.bytes_per_line = 300;
      request.page_size[0] = 595;
      request.page_size[1] = 842;
      request.media_name = "A4";
      EXPECT_TRUE(stream.start_page(request, false));
      bytes contone;
      for (uint32_t y = 0; y < heights[p]; ++y) {
        bytes line(300);
        // Blocks 40 pixels wide and 30 lines tall. Blocks where (x/40 + y/30) % 3 == 0 hold random
        // values; the rest are white.
        for (uint32_t x = 0; x < 300; ++x) line[x] = (x / 40 + y / 30) % 3 == 0 ? static_cast<uint8_t>(rng()) : 0;
        contone.insert(contone.end(), line.begin(), line.end());
        stream.write_line(line.data(), line.size());
      }
      if (contone_pages) contone_pages->push_back(contone);
      // Only the last page is flagged as the last page.
      stream.end_page(p + 1 == heights.size() ? 1 : 0);
    }
    stream.end_document();
    stream.end_job();
  }
  return out;
}

TEST(Inspect, PagesRenderToTheBitmapsThatWereWritten) {
  std::vector<bytes> contone;
  // Heights 300, 1 and 512 give a page with a partial second band, a single-line page, and a page
  // of exactly two full bands.
  const bytes stream = make_stream({300, 1, 512}, &contone);
  const inspect::stream_model m = test::parse_valid(stream);
  ASSERT_EQ(m.pages.size(), 3u);
  for (size_t p = 0; p < 3; ++p) {
    inspect::page_bitmap bitmap;
    std::string error;
    ASSERT_TRUE(inspect::render_page(stream.data(), m.pages[p], bitmap, error)) << error;
    const uint32_t height = static_cast<uint32_t>(contone[p].size() / 300);
    ASSERT_EQ(bitmap.width, 512u);
    ASSERT_EQ(bitmap.height, height);
    // The expected halftone, band by band, of the page padded to 512 pixels.
    for (uint32_t first = 0; first < height; first += 256) {
      const uint32_t rows = std::min<uint32_t>(256, height - first);
      bytes band(512 * rows, 0), bits(64 * rows);
      for (uint32_t y = 0; y < rows; ++y) std::memcpy(&band[512 * y], &contone[p][300 * (first + y)], 300);
      halftone_band_plain(band.data(), bits.data(), 512, static_cast<int32_t>(rows), 0, 0);
      ASSERT_TRUE(std::equal(bits.begin(), bits.end(), bitmap.bits.begin() + 64 * first)) << "page " << p;
    }
  }
}

TEST(Inspect, MalformedStreamsAreReportedWhereTheyGoWrong) {
  const bytes good = make_stream({300});
  const inspect::stream_model m = test::parse_valid(good);
  // Offsets of the first band's record and of its data. The C record comes third in the stream, so
  // it is records[2].
  const size_t band_at = m.pages[0].bands[0].offset, band_data = m.pages[0].bands[0].data_offset;
  const size_t c_at = m.records[2].offset;
  // Each edit copies the good stream and changes only the copy.
  auto edit = [&](auto change) {
    bytes b = good;
    change(b);
    return b;
  };
  struct example {
    const char* name;
    bytes stream;
    size_t offset;
    const char* what;  // part of the message
  };
  // Edits use offsets relative to each record's start. The letter is at +3, the length at +4, the
  // marker at +8, fixed fields from +12, and the band position at +12 + 40. Each case gives the
  // offset where the violation must be reported and a substring of its message.
  const example cases[] = {
      {"empty", {}, 0, "empty stream"},
      {"truncated magic", bytes(good.begin(), good.begin() + 2), 0, "truncated inside the magic"},
      {"wrong magic", edit([](bytes& b) { b[0] = 'X'; }), 0, "magic"},
      {"truncated head", bytes(good.begin(), good.begin() + 10), 4, "truncated inside a record head"},
      {"not a record", edit([](bytes& b) { b[4] = 0x1c; }), 4, "expected a record head"},
      {"bad marker", edit([](bytes& b) { b[4 + 8] = '#'; }), 4, "marker"},
      {"C record of wrong length", edit([&](bytes& b) { b[c_at + 4] = 2; }), c_at, "length of 1 words"},
      {"job records out of order", edit([&](bytes& b) { b[c_at + 3] = 'F'; }), c_at, "expected the C record"},
      {"unknown letter", edit([&](bytes& b) { b[c_at + 3] = 'Q'; }), c_at, "unknown record letter"},
      {"B fixed field", edit([&](bytes& b) { b[band_at + 12] = 7; }), band_at, "fixed fields"},
      {"B zero fill", edit([&](bytes& b) { b[band_data + m.pages[0].bands[0].compressed_length] = 1; }), band_at,
       "zero fill"},
      {"B without end marker",
       edit([&](bytes& b) { b[band_data + m.pages[0].bands[0].compressed_length - 1] = 0x03; }), band_at, "FF 02"},
      {"band position", edit([&](bytes& b) { b[m.pages[0].bands[1].offset + 12 + 40] ^= 1; }),
       m.pages[0].bands[1].offset, "does not follow"},
      // Found by fuzzing: a first band's position near the top of the range.
      {"first band position near 2^31", edit([&](bytes& b) {
         // 2147483624 in little-endian order, written over the first band's position field.
         const uint8_t top[4] = {0xe8, 0xff, 0xff, 0x7f};  // 2147483624
         std::memcpy(&b[band_at + 12 + 40], top, 4);
       }),
       band_at, "does not start at line 0"},
      {"truncated band data", bytes(good.begin(), good.begin() + static_cast<long>(band_data) + 3), band_at,
       "ends past the end of the stream"},
      {"missing T record", bytes(good.begin(), good.end() - 12), good.size() - 12, "without the T record"},
      {"record after T", [&] { bytes b = good; b.insert(b.end(), good.end() - 12, good.end()); return b; }(),
       good.size(), "after the T record"},
  };
  for (const example& e : cases) {
    inspect::stream_model model;
    std::vector<inspect::violation> violations;
    // The false argument selects strict mode, which stops at the first violation.
    EXPECT_FALSE(inspect::parse_stream(e.stream.data(), e.stream.size(), false, model, violations)) << e.name;
    ASSERT_EQ(violations.size(), 1u) << e.name;  // strict mode stops at the first
    EXPECT_EQ(violations[0].offset, e.offset) << e.name << ": " << violations[0].what;
    EXPECT_NE(violations[0].what.find(e.what), std::string::npos) << e.name << ": " << violations[0].what;
  }
}

TEST(Inspect, LenientModeListsEveryViolation) {
  bytes b = make_stream({300});
  const inspect::stream_model m = test::parse_valid(b);
  // Two independent faults: the magic, and a fixed field of the first band.
  b[0] = 'X';                                        // magic
  b[m.pages[0].bands[0].offset + 12] = 7;            // fixed field
  inspect::stream_model model;
  std::vector<inspect::violation> violations;
  // In lenient mode parsing continues past violations. It reports both faults, still builds the
  // page, and reaches the T record.
  EXPECT_FALSE(inspect::parse_stream(b.data(), b.size(), true, model, violations));
  EXPECT_EQ(violations.size(), 2u);
  EXPECT_EQ(model.pages.size(), 1u);
  EXPECT_TRUE(model.terminated);
}

TEST(Inspect, JsonLinesOfASmallStream) {
  const bytes stream = make_stream({1});
  test::temp_dir dir;
  const std::string path = dir.path("s.bin");
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(stream.data(), 1, stream.size(), f);
  std::fclose(f);
  // Fixes the time zone, so the J record's date prints the same on any machine.
  setenv("TZ", "UTC", 1);
  const auto r = test::run_executable(TESSABAND_INSPECT_PATH, {"--json", path});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string expected =
      "{\"offset\":0,\"record\":\"magic\"}\n"
      "{\"index\":0,\"offset\":4,\"record\":\"J\",\"user\":\"alice\",\"date\":\"20231114221320\"}\n"
      "{\"index\":1,\"offset\":68,\"record\":\"D\",\"title\":\"t\"}\n"
      "{\"index\":2,\"offset\":144,\"record\":\"C\",\"copies\":1,\"collate\":1}\n"
      "{\"index\":3,\"offset\":160,\"record\":\"S\",\"media_position\":0,\"duplex\":0,\"feeding\":0,\"engine_speed\":0}\n"
      "{\"index\":4,\"offset\":180,\"record\":\"G\",\"resolution\":600}\n"
      "{\"index\":5,\"offset\":204,\"record\":\"P\",\"page\":1,\"landscape\":0,\"rotation\":0,\"width_tenth_mm\":2099,"
      "\"length_tenth_mm\":2970,\"media_code\":8,\"media\":\"A4\",\"media_type\":0}\n"
      "{\"index\":6,\"offset\":228,\"record\":\"B\",\"page\":1,\"position\":-255,\"first_line\":0,\"lines\":1,"
      "\"width\":512,\"raw_size\":64,\"compressed_length\":";
  // The expected text ends just before the compressed length, which depends on the compressor, so
  // only this prefix is compared exactly.
  ASSERT_GE(r.out.size(), expected.size());
  EXPECT_EQ(std::string(r.out.begin(), r.out.begin() + static_cast<long>(expected.size())), expected);
  const std::string text(r.out.begin(), r.out.end());
  // The F record and the summary line appear later in the output, so they are found by substring.
  EXPECT_NE(text.find("\"record\":\"F\",\"page\":1,\"last_page\":1}\n"), std::string::npos) << text;
  EXPECT_NE(text.find("{\"summary\":true,\"pages\":1,\"bands\":1,\"compressed_bands\":1,\"raw_bands\":0,"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace tessaband
