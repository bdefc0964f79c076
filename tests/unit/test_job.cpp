// The job loop over rasters written with libcups: record sequences, sheet
// sequencing, settings in the records, and refused or broken input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filter/job.h"
#include "filter_run.h"
#include "hex.h"
#include "raster_fixture.h"

namespace tessaband {
namespace {

using test::blank_page;
using test::fixture_page;
using test::run_filter_in_process;
using test::temp_dir;
using test::to_hex;
using test::write_raster;

// Pages are 40 pixels wide and 3 + i lines tall, so each raster page can be recognised by its
// first band's line count. Duplex and tumble are set on every header.
std::vector<fixture_page> pages(int n, uint32_t duplex = 0, uint32_t tumble = 0) {
  std::vector<fixture_page> v;
  for (int i = 0; i < n; ++i) {
    fixture_page p = blank_page(40, 3 + static_cast<uint32_t>(i), 0);
    p.header.Duplex = static_cast<cups_bool_t>(duplex);
    p.header.Tumble = static_cast<cups_bool_t>(tumble);
    v.push_back(p);
  }
  return v;
}

struct job_outcome {
  test::filter_result result;
  inspect::stream_model model;
  std::string letters;
};

// Runs the filter on the pages and parses the output, which must be valid. It also collects one
// letter per record in stream order.
job_outcome run(const std::vector<fixture_page>& input, const std::string& options) {
  temp_dir dir;
  write_raster(dir.path("in.ras"), input);
  job_outcome o;
  o.result = run_filter_in_process(dir.path("in.ras"), options);
  o.model = test::parse_valid(o.result.stream);
  for (const auto& r : o.model.records) o.letters += r.letter;
  return o;
}

// One digit per printed page: that page's last-page flag from its F record.
std::string flags(const inspect::stream_model& m) {
  std::string s;
  for (const auto& p : m.pages) s += static_cast<char>('0' + p.last_page_flag);
  return s;
}

TEST(JobLoop, ThreePagesMakeTheWholeRecordSequence) {
  const job_outcome o = run(pages(3), "");
  EXPECT_EQ(o.result.status, 0);
  // Job records J, D, C, S, G, then P, B, F for each page, then E and T.
  EXPECT_EQ(o.letters, "JDCSGPBFPBFPBFET");
  EXPECT_EQ(flags(o.model), "001");
  // The messages must end with the ready line, 22 characters long.
  EXPECT_EQ(o.result.messages.substr(o.result.messages.size() - 22), "INFO: Ready to print.\n");
  EXPECT_NE(o.result.messages.find("PAGE: 3 1\n"), std::string::npos);
}

TEST(JobLoop, SheetSequencingFollowsSetsAndDuplex) {
  const std::string tp = "com.apple.print.PrintSettings.PMTotalBeginPages..n.=";
  const std::string cols = " com.apple.print.PrintSettings.PMLayoutColumns..n.=";
  const std::string rows = " com.apple.print.PrintSettings.PMLayoutRows..n.=";
  struct example {
    const char* name;
    int raster_pages;
    uint32_t duplex;
    std::string options;
    std::string flags;  // F flags of the printed pages
    bool end_record;
  };
  // Each case gives the number of raster pages, the duplex setting and the options. It expects one
  // F flag per printed page and says whether an E record comes before T. An E record appears only
  // where the last printed page ends a set, or where there are no sets at all. A zero set size or
  // layout is handled as no sets.
  const example cases[] = {
      {"no sets, one-sided", 3, 0, "", "001", true},
      {"no sets, two-sided", 3, 1, "", "001", true},
      {"set of 3, stream ends at the set", 3, 1, tp + "3", "001", true},
      {"two sets of 3, two-sided: page 4 dropped", 7, 1, tp + "3", "001001", true},
      {"seven pages one-sided", 7, 0, tp + "3", "0010011", false},
      {"six pages one-sided", 6, 0, tp + "3", "001001", true},
      {"2 x 1 layout, even sets", 4, 1, tp + "4" + cols + "2", "0101", true},
      {"2 x 2 layout", 4, 1, tp + "5" + cols + "2" + rows + "2", "0101", true},
      {"sets of one side, two-sided", 5, 1, tp + "1", "111", true},
      {"stream ends inside a set", 2, 0, tp + "3", "01", false},
      {"zero pages: treated as no sets", 3, 1, tp + "0", "001", true},
      {"zero layout: treated as no sets", 3, 1, tp + "3" + cols + "0", "001", true},
  };
  for (const example& e : cases) {
    const job_outcome o = run(pages(e.raster_pages, e.duplex), e.options);
    EXPECT_EQ(o.result.status, 0) << e.name;
    EXPECT_EQ(flags(o.model), e.flags) << e.name;
    EXPECT_EQ(o.model.end_records, e.end_record ? 1 : 0) << e.name;
    // Without an E record the stream ends with the last page's F followed by T.
    const std::string tail = o.letters.substr(o.letters.size() - 2);
    EXPECT_EQ(tail, e.end_record ? "ET" : "FT") << e.name;
  }
}

// Raster heights are 3 to 9. The list of first-band line counts skips 6, so raster page 4 was
// dropped, and pages 5 to 7 are printed with their own heights.
TEST(JobLoop, DroppedPageIsStillReadAndLeavesNoTrace) {
  // Raster page 4 (height 6) is the filler: pages 5..7 keep their own sizes.
  const job_outcome o =
      run(pages(7, 1), "com.apple.print.PrintSettings.PMTotalBeginPages..n.=3");
  ASSERT_EQ(o.model.pages.size(), 6u);
  std::vector<int32_t> first_band_lines;
  for (const auto& p : o.model.pages) first_band_lines.push_back(static_cast<int32_t>(p.bands[0].lines));
  EXPECT_EQ(first_band_lines, (std::vector<int32_t>{3, 4, 5, 7, 8, 9}));
  // The first "PAGE: 4" in the messages must be the "PAGE: 4 1" line, so no line reports the
  // dropped page as page 4.
  EXPECT_EQ(o.result.messages.find("PAGE: 4"), o.result.messages.find("PAGE: 4 1"));
  // PAGE lines count printed pages only.
  size_t n = 0;
  // Counts every "PAGE: " line; six printed pages give six.
  for (size_t at = 0; (at = o.result.messages.find("PAGE: ", at)) != std::string::npos; ++at) ++n;
  EXPECT_EQ(n, 6u);
}

TEST(JobLoop, PmDuplexingOverridesTheFirstPageOnly) {
  // Headers say two-sided; PMDuplexing 1 makes the S record one-sided, and
  // with sets of 1 the first page cannot schedule a drop anyway.
  const job_outcome o = run(pages(3, 1), "com.apple.print.PrintSettings.PMDuplexing..n.=1");
  EXPECT_EQ(o.model.job.duplex, 0);
  const job_outcome t = run(pages(1, 1, 1), "");
  // Duplex with tumble gives 2 in the S record; tumble without duplex gives 0.
  EXPECT_EQ(t.model.job.duplex, 2);
  const job_outcome n = run(pages(1, 0, 1), "");
  EXPECT_EQ(n.model.job.duplex, 0);
}

TEST(JobLoop, SettingsReachTheRecords) {
  std::vector<fixture_page> in = pages(1);
  in[0].header.MediaPosition = 0x10003;
  in[0].header.cupsMediaType = 6;
  in[0].header.PageSize[0] = 612;
  in[0].header.PageSize[1] = 1008;
  // One option string sets collate, feeding, engine speed, resolution, media and orientation
  // together. Orientation 4 comes out as landscape 1 and rotation 3.
  const job_outcome o = run(in, "noColl Feeding=On EngineSpeed=On Resolution=300dpi media=Legal orientation-requested=4");
  EXPECT_EQ(o.model.job.collate, 0);
  // The header's MediaPosition 0x10003 reaches the S record as 3.
  EXPECT_EQ(o.model.job.media_position, 3);
  EXPECT_EQ(o.model.job.feeding, 1);
  EXPECT_EQ(o.model.job.engine_speed, 1);
  EXPECT_EQ(o.model.job.resolution, 300);
  EXPECT_EQ(o.model.job.user, "alice");
  EXPECT_EQ(o.model.job.title, "title");
  const auto& p = o.model.pages.at(0);
  EXPECT_EQ(p.landscape, 1);
  EXPECT_EQ(p.rotation, 3);
  EXPECT_EQ(p.media_code, 7);
  EXPECT_EQ(p.media_type, 6);
  // Legal is 1008 points long: 1008 / 72 × 25.4 = 355.6 mm, or 3556 tenths of a millimetre.
  EXPECT_EQ(p.length_tenth_mm, 3556);
}

TEST(JobLoop, RefusedAndBrokenInput) {
  struct example {
    const char* name;
    std::vector<fixture_page> input;
    size_t cut_bytes;
    int status;
    const char* message;   // must appear in the messages
    const char* letters;   // records written, "" for no output
  };
  auto with = [](fixture_page p, auto change) {
    change(p.header);
    return p;
  };
  // A 300-line page takes two bands (256 + 44). The cases' record strings show this as PBBF for
  // each good page.
  fixture_page good = blank_page(40, 300, 0);
  fixture_page short_page = blank_page(40, 300, 0);
  // The raster file holds only 260 of the page's 300 lines.
  short_page.lines_written = 260;  // the raster ends inside the page
  // Failures return status 1. A failure on the first page writes no stream at all. A failure after
  // good pages keeps their records and still ends with E and T. The short page leaves a single B
  // record before its F.
  const example cases[] = {
      {"16-bit page", {with(good, [](auto& h) { h.cupsBitsPerColor = 16; h.cupsBitsPerPixel = 16; h.cupsBytesPerLine = 80; })},
       0, 1, "ERROR: Unsupported raster data on page 1: the raster is not 8-bit one-colour", ""},
      {"24-bit page", {with(good, [](auto& h) { h.cupsBitsPerPixel = 24; h.cupsBytesPerLine = 120; h.cupsColorSpace = CUPS_CSPACE_RGB; h.cupsNumColors = 3; })},
       0, 1, "not 8-bit one-colour", ""},
      {"bytes per line larger than the width", {with(good, [](auto& h) { h.cupsBytesPerLine = 4000; })},
       0, 1, "cupsBytesPerLine does not match", ""},
      {"bytes per line smaller than the width", {with(good, [](auto& h) { h.cupsBytesPerLine = 20; })},
       0, 1, "cupsBytesPerLine does not match", ""},
      {"too wide", {with(blank_page(70000, 2), [](auto&) {})}, 0, 1, "page width", ""},
      {"bad page after good pages", {good, good, with(good, [](auto& h) { h.cupsBitsPerPixel = 16; h.cupsBitsPerColor = 16; h.cupsBytesPerLine = 80; })},
       0, 1, "ERROR: Unsupported raster data on page 3", "JDCSGPBBFPBBFET"},
      {"raster ends inside a page", {good, short_page}, 0, 1,
       "ERROR: The raster data of page 2 ended after 260 of 300 lines", "JDCSGPBBFPBFET"},
  };
  for (const example& e : cases) {
    temp_dir dir;
    write_raster(dir.path("in.ras"), e.input, e.cut_bytes);
    const test::filter_result r = run_filter_in_process(dir.path("in.ras"), "");
    EXPECT_EQ(r.status, e.status) << e.name;
    EXPECT_NE(r.messages.find(e.message), std::string::npos) << e.name << ": " << r.messages;
    // A failed run never reports that the job is ready to print.
    EXPECT_EQ(r.messages.find("Ready to print"), std::string::npos) << e.name;
    if (std::string(e.letters).empty()) {
      EXPECT_TRUE(r.stream.empty()) << e.name;
    } else {
      EXPECT_EQ(test::record_letters(r.stream), e.letters) << e.name;
    }
  }
}

// Found by fuzzing: the header's enumerated fields carry any 32 bits.
TEST(JobLoop, EnumeratedHeaderFieldsAreTakenAsNumbers) {
  std::vector<fixture_page> in = pages(1);
  // memcpy puts arbitrary 32-bit values into the enum-typed header fields without converting them
  // through the enum types.
  const uint32_t duplex = 7, tumble = 9, orientation = 56576, colour_space = 0xdead;
  std::memcpy(&in[0].header.Duplex, &duplex, 4);
  std::memcpy(&in[0].header.Tumble, &tumble, 4);
  std::memcpy(&in[0].header.Orientation, &orientation, 4);
  std::memcpy(&in[0].header.cupsColorSpace, &colour_space, 4);
  temp_dir dir;
  test::write_raw_raster(dir.path("in.ras"), in);
  const test::filter_result r = run_filter_in_process(dir.path("in.ras"), "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(test::parse_valid(r.stream).job.duplex, 16);
  // The messages echo the header's raw numbers for duplex and tumble.
  EXPECT_NE(r.messages.find("Duplex=7 Tumble=9"), std::string::npos);
}

TEST(JobLoop, HeaderChecks) {
  // A 4958 × 7017 page is accepted. Height 0x80000000 is refused, and so is width 0. Width 65536
  // is accepted and 65537 is refused.
  cups_page_header2_t h = test::k8_header(4958, 7017);
  EXPECT_EQ(check_page_header(h), nullptr);
  h.cupsHeight = 0x80000000u;
  EXPECT_NE(check_page_header(h), nullptr);
  h = test::k8_header(0, 10);
  EXPECT_NE(check_page_header(h), nullptr);
  h = test::k8_header(65536, 10);
  EXPECT_EQ(check_page_header(h), nullptr);
  h = test::k8_header(65537, 10);
  EXPECT_NE(check_page_header(h), nullptr);
}

// An empty raster file fails with status 1, one error line and no output stream.
TEST(JobLoop, EmptyInputHasNoPages) {
  temp_dir dir;
  write_raster(dir.path("in.ras"), {});
  const test::filter_result r = run_filter_in_process(dir.path("in.ras"), "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.messages, "ERROR: No pages found!\n");
  EXPECT_TRUE(r.stream.empty());
}

}  // namespace
}  // namespace tessaband
