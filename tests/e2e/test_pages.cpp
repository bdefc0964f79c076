// Real documents rendered by Ghostscript's cups device, through the filter,
// read back with the stream parser and libjbig: every page must decode to
// exactly the halftone of its raster.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filter_run.h"
#include "imaging/halftone.h"
#include "raster_fixture.h"
#include "render.h"
#include "stream/page.h"

namespace tessaband {
namespace {

using test::run_executable;
using test::temp_dir;

// Path of the filter executable run by every test in this file.
const std::string filter = TESSABAND_FILTER_PATH;

// Renders PostScript into 8-bit K CUPS raster at `dpi`; size in points.
std::string render(const temp_dir& dir, const std::string& name, const std::string& postscript, int dpi,
                   int width_pt = 595, int height_pt = 842) {
  // The PostScript is written to a file and Ghostscript writes the raster next to it; a later call
  // with the same name overwrites both.
  const std::string ps = dir.path(name + ".ps"), ras = dir.path(name + ".ras");
  FILE* f = std::fopen(ps.c_str(), "w");
  std::fputs(postscript.c_str(), f);
  std::fclose(f);
  // Colour space 3, 8 bits per colour and chunked order produce the same one-colour 8-bit layout
  // as k8_header, and FIXEDMEDIA stops the PostScript from changing the page size.
  const auto r = run_executable("/usr/bin/gs",
                                {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=cups", "-dcupsColorSpace=3",
                                 "-dcupsBitsPerColor=8", "-dcupsColorOrder=0", "-r" + std::to_string(dpi),
                                 "-dDEVICEWIDTHPOINTS=" + std::to_string(width_pt),
                                 "-dDEVICEHEIGHTPOINTS=" + std::to_string(height_pt), "-dFIXEDMEDIA",
                                 "-sOutputFile=" + ras, ps});
  // A failed render is recorded but the path is still returned, so the caller goes on with
  // whatever file exists.
  EXPECT_EQ(r.status, 0) << r.err;
  return ras;
}

// The halftone of every page of a raster, computed here band by band with
// the project's halftoner, as the printer must receive it.
std::vector<inspect::page_bitmap> expected_pages(const std::string& ras, int32_t contrast, int32_t brightness) {
  std::vector<inspect::page_bitmap> pages;
  const int fd = open(ras.c_str(), O_RDONLY);
  cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
  cups_page_header2_t h;
  while (cupsRasterReadHeader2(r, &h)) {
    // Each stride byte holds 8 pixels, so the halftoned width is rounded up to a whole number of
    // bytes and page.bits holds stride bytes per line.
    const uint32_t stride = stride_for_width(h.cupsWidth), width = 8 * stride;
    inspect::page_bitmap page;
    page.width = width;
    page.height = h.cupsHeight;
    page.bits.assign(static_cast<size_t>(stride) * h.cupsHeight, 0);
    // One band of 256 contone lines, each `width` bytes, reused for every band of the page.
    std::vector<uint8_t> contone(static_cast<size_t>(width) * 256);
    // A 300-line page gives two bands: 256 lines starting at 0, then 44 lines starting at 256.
    for (uint32_t first = 0; first < h.cupsHeight; first += 256) {
      const uint32_t rows = std::min<uint32_t>(256, h.cupsHeight - first);
      // Clearing before every band keeps stale lines out of a short last band and leaves the
      // columns past cupsBytesPerLine at 0.
      std::fill(contone.begin(), contone.end(), 0);
      // Each raster line fills only cupsBytesPerLine bytes of its `width`-byte row in the buffer.
      for (uint32_t y = 0; y < rows; ++y) cupsRasterReadPixels(r, &contone[y * width], h.cupsBytesPerLine);
      // The band's bits are written at line `first`, which is `first * stride` bytes into the
      // page, and only the `rows` lines that were read are halftoned.
      halftone_band_plain(contone.data(), &page.bits[static_cast<size_t>(first) * stride], static_cast<int32_t>(width),
                          static_cast<int32_t>(rows), contrast, brightness);
    }
    pages.push_back(std::move(page));
  }
  cupsRasterClose(r);
  close(fd);
  return pages;
}

struct filtered {
  std::vector<uint8_t> stream;
  inspect::stream_model model;
  std::vector<inspect::page_bitmap> pages;
};

filtered run_filter(const std::string& ras, const std::string& options) {
  filtered f;
  // Job id 7, user carol, title doc and one copy; the options string is the only thing that
  // varies.
  const auto r = run_executable(filter, {"7", "carol", "doc", "1", options, ras});
  EXPECT_EQ(r.status, 0) << r.err;
  f.stream = r.out;
  // A stream that fails to parse fails the test, and its pages are then decoded one by one into
  // bitmaps.
  f.model = test::parse_valid(f.stream);
  for (const auto& page : f.model.pages) {
    inspect::page_bitmap bitmap;
    std::string error;
    // A page that cannot be decoded fails the test but still adds an entry, so the page count
    // stays aligned with the model.
    EXPECT_TRUE(inspect::render_page(f.stream.data(), page, bitmap, error)) << error;
    f.pages.push_back(std::move(bitmap));
  }
  return f;
}

const char* text_and_ramp = R"(%!PS
/Helvetica findfont 30 scalefont setfont 40 760 moveto (Grey ramp and text) show
/Times-Roman findfont 9 scalefont setfont
0 1 30 { /i exch def 40 740 i 12 mul sub moveto (The quick brown fox jumps over the lazy dog 0123456789) show } for
0 1 20 { /i exch def 1 i 20 div sub setgray 40 i 24 mul add 300 24 60 rectfill } for
0 setgray 0.2 setlinewidth 0 4 200 { /x exch def 40 x add 100 moveto 0 150 rlineto stroke } for
showpage
%!
/Helvetica findfont 12 scalefont setfont 40 400 moveto (second page) show showpage
)";

const char* photo = R"(%!PS
gsave 297 421 translate
120 -1 1 { /r exch def r 120 div setgray newpath 0 0 r 0 360 arc fill } for
grestore
gsave 100 100 translate 0 2 180 { /a exch def gsave a rotate a 180 div setgray 0 0 200 0 20 arcn fill grestore } for grestore
showpage
)";

// Random black and white pixels at device resolution (1024 x 288 at 288
// dpi): their halftone does not compress, so the bands must go out raw.
const char* noise = R"(%!PS
0 0 translate 256 72 scale
1024 288 8 [1024 0 0 -288 0 288] { 1024 string dup length 1 sub 0 1 3 -1 roll { 1 index exch rand -11 bitshift 1 and 255 mul put } for } image
showpage
)";

TEST(Pages, DocumentsDecodeToTheHalftoneOfTheirRaster) {
  temp_dir dir;
  struct example {
    const char* name;
    const char* postscript;
    int dpi;
    int width_pt, height_pt;
    std::string options;
    int32_t contrast, brightness;
  };
  const example cases[] = {
      {"text and ramp 300", text_and_ramp, 300, 595, 842, "PageSize=A4", 0, 0},
      {"text and ramp 600, adjusted", text_and_ramp, 600, 595, 842, "CaBrightness=-30 CaContrast=40", 40, 30},
      {"photographic 300", photo, 300, 595, 842, "", 0, 0},
      {"height not a multiple of 256", text_and_ramp, 300, 612, 72, "", 0, 0},   // 300 lines
      {"fewer than 256 lines", text_and_ramp, 300, 612, 40, "CaBrightness=-10", 0, 10},  // 166 lines
      {"255 lines past a full band", photo, 300, 100, 122, "", 0, 0},  // 511 lines
  };
  for (const example& e : cases) {
    const std::string ras = render(dir, "page", e.postscript, e.dpi, e.width_pt, e.height_pt);
    const filtered f = run_filter(ras, e.options);
    const auto expected = expected_pages(ras, e.contrast, e.brightness);
    ASSERT_EQ(f.pages.size(), expected.size()) << e.name;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(f.pages[i].width, expected[i].width) << e.name;
      EXPECT_EQ(f.pages[i].height, expected[i].height) << e.name;
      // The decoded bitmap must equal the locally computed halftone bit for bit.
      EXPECT_TRUE(f.pages[i].bits == expected[i].bits) << e.name << " page " << i + 1;
      // Every band but the last is full; the last holds exactly what is left.
      const auto& bands = f.model.pages[i].bands;
      for (size_t b = 0; b + 1 < bands.size(); ++b) EXPECT_EQ(bands[b].lines, 256u) << e.name;
      // (height - 1) % 256 + 1 gives 44 for 300 lines, 166 for 166 lines and 256, not 0, for 512
      // lines.
      EXPECT_EQ(bands.back().lines, (expected[i].height - 1) % 256 + 1) << e.name;
      // The last band always ends on the page's final line, so its position is height - 256: 44
      // for 300 lines, and negative (-90) when the page is only 166 lines tall.
      EXPECT_EQ(bands.back().position, static_cast<int32_t>(expected[i].height) - 256) << e.name;
    }
  }
}

TEST(Pages, NoiseGoesOutRaw) {
  temp_dir dir;
  // 256 x 72 points at 288 dpi gives 1024 x 288 pixels, one device pixel per image sample.
  const std::string ras = render(dir, "noise", noise, 288, 256, 72);
  const filtered f = run_filter(ras, "");
  ASSERT_EQ(f.model.pages.size(), 1u);
  size_t raw = 0;
  // Adding the comparison counts each raw band as 1, so every band is raw only when the count
  // equals the number of bands.
  for (const auto& b : f.model.pages[0].bands) raw += b.kind == 'R';
  EXPECT_EQ(raw, f.model.pages[0].bands.size());
  const auto expected = expected_pages(ras, 0, 0);
  // Raw bands must still decode to exactly the expected halftone.
  EXPECT_TRUE(f.pages[0].bits == expected[0].bits);
}

}  // namespace
}  // namespace tessaband
