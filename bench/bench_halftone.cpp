// halftone_band on a full A4 600-dpi band beside a memcpy of the same
// contone bytes: the goal is no more than 2 x the memcpy.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bands.h"

namespace {

using namespace tessaband;
using namespace tessaband::bench;

// Baseline for the halftone goal: it copies the same 1,310,720-byte photo band.
void BM_Memcpy(benchmark::State& state) {
  const auto contone = contone_band(content::photo);
  std::vector<uint8_t> copy(contone.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), contone.data(), contone.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  // Counts contone bytes, as BM_Halftone does, so that both report comparable throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * contone.size()));
}
BENCHMARK(BM_Memcpy);

// `plain` selects halftone_band_plain at compile time; the branch inside the loop is on a
// constant.
template <bool plain>
void BM_Halftone(benchmark::State& state) {
  const content c = static_cast<content>(state.range(0));
  const int32_t contrast = static_cast<int32_t>(state.range(1));
  const int32_t brightness = static_cast<int32_t>(state.range(2));
  const auto contone = contone_band(c);
  // One bit per pixel: 1,310,720 / 8 = 163,840 bytes.
  std::vector<uint8_t> bits(contone.size() / 8);
  for (auto _ : state) {
    if (plain) {
      halftone_band_plain(contone.data(), bits.data(), band_width, band_rows, contrast, brightness);
    } else {
      halftone_band(contone.data(), bits.data(), band_width, band_rows, contrast, brightness);
    }
    benchmark::DoNotOptimize(bits.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * contone.size()));
  // "adjusted" when either contrast or brightness is nonzero.
  state.SetLabel(std::string(name(c)) + (contrast || brightness ? " adjusted" : " default"));
}
// content, contrast, brightness
BENCHMARK_TEMPLATE(BM_Halftone, false)
    ->Args({static_cast<int>(content::photo), 0, 0})
    ->Args({static_cast<int>(content::photo), 40, -20})
    ->Args({static_cast<int>(content::text), 0, 0})
    ->Args({static_cast<int>(content::blank), 0, 0});
// The plain variant runs only on the default-tone photo band.
BENCHMARK_TEMPLATE(BM_Halftone, true)->Args({static_cast<int>(content::photo), 0, 0});

}  // namespace

BENCHMARK_MAIN();
