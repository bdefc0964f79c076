/*
 * Checks the record writers and page-setup helpers byte for byte. Each test runs a writer through
 * capture, which gathers its output in a byte vector, and compares hex dumps against bytes built
 * from hex strings. Every record shown opens with 1B 24 30, a letter, a little-endian count of
 * 4-byte payload words and 40 40 40 40. The Records fixture fixes the time zone because the job
 * record carries a date formatted from a timestamp.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "hex.h"
#include "stream/page.h"
#include "stream/records.h"
#include "stream/writer.h"

namespace tessaband {
namespace {

using test::bytes;
using test::hex;
using test::to_hex;

// The writer lives in an inner block so that its destructor has run before out is returned.
template <typename F>
bytes capture(F&& write) {
  bytes out;
  {
    stream_writer w(&out);
    write(w);
  }
  return out;
}

class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sets UTC for the process and reloads it, so the date text expected from the fixed timestamp
    // does not depend on the host's zone.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(Records, JobRecordsByteForByte) {
  job_record_fields job;
  job.user = "alice";
  job.title = "Caf\xe9";
  job.copies = 300;
  job.collate = 1;
  job.media_position = 2;
  job.duplex_mode = 2;
  job.feeding = 1;
  job.engine_speed = 0;
  job.resolution = 300;
  // After the HXNV magic, the J record's 13 words are: 4 bytes of 0100; the user as 16
  // little-endian 16-bit units (5 letters plus 22 zero bytes); and the 14-digit date plus two
  // zeros. That makes 4 + 32 + 16 = 52 bytes.
  const bytes out = capture([&](stream_writer& w) { write_job_records(w, job, 1700000000); });
  bytes expected = hex("48 58 4E 56  1B 24 30 4A 0D 00 00 00 40 40 40 40  30 31 30 30");
  const bytes user = hex("61 00 6C 00 69 00 63 00 65 00");
  expected.insert(expected.end(), user.begin(), user.end());
  expected.resize(expected.size() + 22, 0);
  const std::string date = "20231114221320";
  expected.insert(expected.end(), date.begin(), date.end());
  expected.push_back(0);
  expected.push_back(0);
  const bytes d = hex("1B 24 30 44 10 00 00 00 40 40 40 40  43 00 61 00 66 00 E9 FF");
  expected.insert(expected.end(), d.begin(), d.end());
  // The D record declares 16 words, so the 8 bytes of title units are followed by 56 zero bytes to
  // fill 64.
  expected.resize(expected.size() + 64 - 8, 0);
  // C carries copies 300 (2C 01) and collate. S carries four 16-bit fields: media position,
  // duplex, feeding and engine speed. G carries the resolution twice, then values that stay the
  // same in every case here.
  const bytes rest = hex(
      "1B 24 30 43 01 00 00 00 40 40 40 40  2C 01 01 00"
      "1B 24 30 53 02 00 00 00 40 40 40 40  02 00 02 00 01 00 00 00"
      "1B 24 30 47 03 00 00 00 40 40 40 40  2C 01 2C 01 01 00 01 00 20 00 00 01");
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(to_hex(out), to_hex(expected));
}

TEST_F(Records, CopiesCollationAndResolutionFields) {
  struct example {
    int32_t copies, collate, resolution;
    const char* c_block;
    const char* g_block;
  };
  // The third case shows that copies keep only their low 16 bits: 65538 is written as 02 00.
  const example cases[] = {
      {300, 1, 600, "2C 01 01 00", "58 02 58 02 01 00 01 00 20 00 00 01"},
      {300, 0, 300, "2C 01 00 00", "2C 01 2C 01 01 00 01 00 20 00 00 01"},
      {65536 + 2, 1, 600, "02 00 01 00", "58 02 58 02 01 00 01 00 20 00 00 01"},
  };
  for (const example& e : cases) {
    job_record_fields job;
    job.copies = e.copies;
    job.collate = e.collate;
    job.resolution = e.resolution;
    const bytes out = capture([&](stream_writer& w) { write_job_records(w, job, 0); });
    // C block at 4 + 64 + 76 + 12, G block after C and S.
    const size_t c_at = 4 + 64 + 76 + 12;
    // G follows C's 4-byte payload, the 20-byte S record (12 + 8) and G's own 12-byte header. The
    // 64 and 76 above are the J and D records, each including its 12-byte header.
    const size_t g_at = c_at + 4 + 20 + 12;
    EXPECT_EQ(to_hex(bytes(out.begin() + c_at, out.begin() + c_at + 4)), e.c_block);
    EXPECT_EQ(to_hex(bytes(out.begin() + g_at, out.begin() + g_at + 12)), e.g_block);
    // Nothing follows G: write_job_records writes no end record.
    EXPECT_EQ(out.size(), g_at + 12);
  }
}

TEST_F(Records, TextUnitsCutAndPad) {
  // Sixteen units take 32 bytes. The text is cut to its first 16 letters, so the last unit is 'p'
  // with a zero high byte and no terminator is kept.
  const bytes user20 = capture([](stream_writer& w) { write_text_units(w, "abcdefghijklmnopqrst", 16); });
  ASSERT_EQ(user20.size(), 32u);
  EXPECT_EQ(user20[30], 'p');
  EXPECT_EQ(user20[31], 0);
  // An empty text still fills all its units with zeros.
  const bytes empty = capture([](stream_writer& w) { write_text_units(w, "", 4); });
  EXPECT_EQ(to_hex(empty), "00 00 00 00 00 00 00 00");
}

TEST_F(Records, PageEndAndEndRecords) {
  // F carries one word holding the last-page flag; E and T carry none.
  EXPECT_EQ(to_hex(capture([](stream_writer& w) { write_page_end_record(w, 1); })),
            "1B 24 30 46 01 00 00 00 40 40 40 40 01 00 00 00");
  EXPECT_EQ(to_hex(capture([](stream_writer& w) { write_end_record(w); })),
            "1B 24 30 45 00 00 00 00 40 40 40 40");
  EXPECT_EQ(to_hex(capture([](stream_writer& w) { write_job_end_record(w); })),
            "1B 24 30 54 00 00 00 00 40 40 40 40");
}

TEST(PageSetup, PageRecordByteForByte) {
  struct example {
    uint32_t width_pt, length_pt;
    int32_t orientation;
    const char* media;
    uint32_t media_type;
    const char* block;
  };
  // Each block is six 16-bit fields: landscape flag, rotation, width and length in tenths of a
  // millimetre, media code and media type. Orientation 4 gives 1/3, 5 gives 1/1, 6 gives 0/2, and
  // 3, 7 or -2 give 0/0. Width and media type keep their low 16 bits, so 0x10002 becomes 2.
  const example cases[] = {
      {595, 842, 0, "A4", 0, "00 00 00 00 33 08 9A 0B 08 00 00 00"},
      {612, 792, 3, "Letter", 5, "00 00 00 00 6F 08 EA 0A 06 00 05 00"},   // 2159 x 2794
      {612, 1008, 4, "Legal", 0, "01 00 03 00 6F 08 E4 0D 07 00 00 00"},   // 3556
      {595, 842, 5, "a4", 0, "01 00 01 00 33 08 9A 0B 13 00 00 00"},
      {595, 842, 6, nullptr, 0x10002, "00 00 02 00 33 08 9A 0B 00 00 02 00"},
      {595, 842, 7, "A4,Letter", 0, "00 00 00 00 33 08 9A 0B 13 00 00 00"},
      {595, 842, -2, "OficioMX", 0, "00 00 00 00 33 08 9A 0B 2A 00 00 00"},
      {20000, 842, 0, "Folio", 0, "00 00 00 00 9B 13 9A 0B 33 00 00 00"},  // 70555 -> low 16 bits
  };
  for (const example& e : cases) {
    page_request page;
    page.page_size[0] = e.width_pt;
    page.page_size[1] = e.length_pt;
    page.orientation = e.orientation;
    page.media_name = e.media;
    page.media_type = e.media_type;
    const bytes out = capture([&](stream_writer& w) { write_page_setup_record(w, page); });
    EXPECT_EQ(to_hex(out), "1B 24 30 50 03 00 00 00 40 40 40 40 " + std::string(e.block))
        << (e.media ? e.media : "(none)");
  }
}

TEST(PageSetup, MediaCodesInTableOrder) {
  const std::pair<const char*, uint16_t> table[] = {
      {"EnvMonarch", 1}, {"Env10", 2},  {"EnvDL", 3},     {"EnvC5", 4},   {"Executive", 5},  {"Letter", 6},
      {"Legal", 7},      {"A4", 8},     {"B5", 9},        {"A3", 10},     {"B4", 11},        {"Tabloid", 12},
      {"A5", 13},        {"A6", 14},    {"B6", 15},       {"Env9", 16},   {"EnvPersonal", 17}, {"ISOB5", 18},
      {"EnvC4", 30},     {"OficioII", 33}, {"P16K", 40},  {"Statement", 50}, {"Folio", 51},  {"OficioMX", 42},
      {"Custom.100x100", 19}, {"", 19},
  };
  // Names match exactly, so any name outside the table, the empty one included, gives 19; a null
  // name gives 0.
  for (const auto& [name, code] : table) EXPECT_EQ(media_code(name), code) << name;
  EXPECT_EQ(media_code(nullptr), 0);
}

TEST(PageSetup, PointsToTenthMillimetres) {
  // 595 points give 595 * 127 / 36 = 2099.03, cut to 2099.
  EXPECT_EQ(points_to_tenth_mm(595), 2099);
  EXPECT_EQ(points_to_tenth_mm(842), 2970);
  EXPECT_EQ(points_to_tenth_mm(1008), 3556);
  // Below 2^22 points the truncated value equals p * 127 / 36.
  for (uint32_t p = 0; p < (1u << 22); p += 997) {
    ASSERT_EQ(points_to_tenth_mm(p), static_cast<int32_t>(uint64_t{p} * 127 / 36)) << p;
  }
}

TEST(PageSetup, StrideIsWidthRoundedTo256Pixels) {
  // The width in pixels rounds up to a multiple of 256 and is divided by 8: 257 becomes 512,
  // stride 64, and zero stays zero.
  const std::pair<uint32_t, uint32_t> cases[] = {{1, 32}, {256, 32}, {257, 64}, {2480, 320}, {4958, 640}, {0, 0}};
  for (const auto& [width, stride] : cases) EXPECT_EQ(stride_for_width(width), stride) << width;
}

}  // namespace
}  // namespace tessaband
