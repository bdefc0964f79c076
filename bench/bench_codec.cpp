// compress_band against libjbig's encoder doing the same coding work (one
// stripe of the band's lines, three-line template, no typical or
// deterministic prediction, AT pixel fixed) on A4 600-dpi bands.
#include <benchmark/benchmark.h>

extern "C" {
#include <jbig.h>
}

#include "bands.h"
#include "codec/band_compressor.h"

namespace {

using namespace tessaband;
using namespace tessaband::bench;

// Halftones the band once, outside the timed loop, so only compress_band is measured. `out` has
// the raw bitmap's size (640 x 256 = 163,840 bytes), which is exactly the capacity compress_band
// allows.
void BM_CompressBand(benchmark::State& state) {
  const content c = static_cast<content>(state.range(0));
  const auto bits = bitmap_band(c);
  std::vector<uint8_t> out(bits.size());
  uint32_t length = 0;
  unsigned result = 0;
  for (auto _ : state) {
    // band_width / 32 = 160 words per line; the arguments are rebuilt on every iteration.
    band_compress_args args{band_width / 32, band_rows, bits.data(), out.data()};
    result = compress_band(&args, &length);
    benchmark::DoNotOptimize(out.data());
  }
  // Items are pixels: 5120 x 256 = 1,310,720 per iteration.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * band_width * band_rows);
  // Uses the last iteration's result; "raw" is shown for any result other than band_compress_ok.
  state.SetLabel(std::string(name(c)) + (result == band_compress_ok ? " " + std::to_string(length) + " bytes" : " raw"));
}

// libjbig output callback: adds each chunk's length to the size_t behind `total` and drops the
// bytes themselves.
void count_bytes(unsigned char*, size_t len, void* total) { *static_cast<size_t*>(total) += len; }

void BM_Libjbig(benchmark::State& state) {
  const content c = static_cast<content>(state.range(0));
  auto bits = bitmap_band(c);
  size_t total = 0;
  for (auto _ : state) {
    unsigned char* planes[1] = {bits.data()};
    jbg_enc_state s;
    // Reset on every iteration so that the label reports the size of a single encode.
    total = 0;
    jbg_enc_init(&s, band_width, band_rows, 1, planes, count_bytes, &total);
    // Order and options 0 mean no two-line template and no prediction; a stripe height of
    // band_rows gives one stripe, and mx = 0 keeps the AT pixel fixed.
    jbg_enc_options(&s, 0, 0, band_rows, 0, 0);
    jbg_enc_out(&s);
    jbg_enc_free(&s);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * band_width * band_rows);
  state.SetLabel(std::string(name(c)) + " " + std::to_string(total) + " bytes with header");
}

#define CONTENTS                                                                             \
  Arg(static_cast<int>(content::blank))->Arg(static_cast<int>(content::text))                \
      ->Arg(static_cast<int>(content::grey_ramp))->Arg(static_cast<int>(content::photo))     \
      ->Arg(static_cast<int>(content::black))
BENCHMARK(BM_CompressBand)->CONTENTS;
BENCHMARK(BM_Libjbig)->CONTENTS;

}  // namespace

BENCHMARK_MAIN();
