// The whole filter on arbitrary raster bytes, read through libcups from
// memory, its stream captured in memory: the filter must never crash, and
// whatever it wrote must be a valid stream.
#include <cups/raster.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filter/job.h"
#include "render.h"
#include "stream/writer.h"
#include "stream_parser.h"

namespace {

struct memory_source {
  const uint8_t* data;
  size_t left;
};

ssize_t read_memory(void* context, unsigned char* buffer, size_t bytes) {
  auto* s = static_cast<memory_source*>(context);
  const size_t n = bytes < s->left ? bytes : s->left;
  std::memcpy(buffer, s->data, n);
  s->data += n;
  s->left -= n;
  return static_cast<ssize_t>(n);
}

const char* const option_sets[] = {
    "",
    "CaBrightness=-30 CaContrast=40 PageSize=A4",
    "com.apple.print.PrintSettings.PMTotalBeginPages..n.=3 com.apple.print.PrintSettings.PMDuplexing..n.=2",
    "noColl Resolution=300dpi orientation-requested=4 media=Letter CaBrightness=200",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  memory_source source{data + 1, size - 1};
  cups_raster_t* raster = cupsRasterOpenIO(read_memory, &source, CUPS_RASTER_READ);
  std::vector<uint8_t> stream;
  FILE* messages = std::fopen("/dev/null", "w");
  tessaband::filter_arguments args;
  args.user = "fuzz";
  args.title = "fuzz";
  args.copies = "1";
  args.options = option_sets[data[0] % 4];
  args.clock = 1700000000;
  {
    tessaband::stream_writer out(&stream);
    tessaband::run_job(args, raster, out, messages);
  }
  std::fclose(messages);
  cupsRasterClose(raster);
  if (stream.empty()) return 0;
  tessaband::inspect::stream_model model;
  std::vector<tessaband::inspect::violation> violations;
  if (!tessaband::inspect::parse_stream(stream.data(), stream.size(), false, model, violations)) {
    std::fprintf(stderr, "invalid stream: %s at offset %zu\n", violations.empty() ? "?" : violations[0].what.c_str(),
                 violations.empty() ? size_t{0} : violations[0].offset);
    std::abort();
  }
  for (const auto& page : model.pages) {
    // Decoding is checked on pages of up to 4 million pixels; a few bytes of
    // compressed raster can describe far larger ones, which the stream check
    // above still covers.
    if (!page.bands.empty() &&
        (static_cast<int64_t>(page.bands.back().position) + 256) * page.bands.back().width > (1 << 22)) {
      continue;
    }
    tessaband::inspect::page_bitmap bitmap;
    std::string error;
    if (!tessaband::inspect::render_page(stream.data(), page, bitmap, error)) {
      std::fprintf(stderr, "page does not decode: %s\n", error.c_str());
      std::abort();
    }
  }
  return 0;
}
