// compress_band on arbitrary band contents and sizes: the vector, scalar
// and pixel-by-pixel paths agree, nothing is written past capacity (the
// output buffer is exactly capacity bytes), and compressed data decodes
// back to the band with libjbig.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "band_decode.h"
#include "codec/band_compressor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t words = 1 + data[0] % 24;
  const uint32_t lines = 1 + data[1] % 64;
  const size_t band_bytes = 4u * words * lines;
  std::vector<uint8_t> band(band_bytes);
  // The rest of the input, repeated with a twist, or white when empty.
  for (size_t i = 0; i < band_bytes; ++i) {
    band[i] = size > 2 ? static_cast<uint8_t>(data[2 + i % (size - 2)] ^ (i / (size - 2) & 1 ? 0xff : 0)) : 0;
  }
  std::vector<uint8_t> fast(band_bytes), scalar(band_bytes), plain(band_bytes);
  uint32_t lf = 0, ls = 0, lp = 0;
  const tessaband::band_compress_args af{words, lines, band.data(), fast.data()};
  const tessaband::band_compress_args as{words, lines, band.data(), scalar.data()};
  const tessaband::band_compress_args ap{words, lines, band.data(), plain.data()};
  const unsigned rf = tessaband::compress_band(&af, &lf);
  const unsigned rs = tessaband::compress_band_scalar(&as, &ls);
  const unsigned rp = tessaband::compress_band_pixelwise(&ap, &lp);
  if (rf != rp || rs != rp || fast != plain || scalar != plain) std::abort();
  if (rf == tessaband::band_compress_ok) {
    if (lf != lp || ls != lp || lf > band_bytes || lf < 2) std::abort();
    std::vector<uint8_t> decoded;
    std::string error;
    if (!tessaband::inspect::decode_band(fast.data(), lf, 32 * words, lines, decoded, error) || decoded != band) {
      std::fprintf(stderr, "does not decode back: %s\n", error.c_str());
      std::abort();
    }
  } else if (rf != tessaband::band_compress_too_long) {
    std::abort();
  }
  return 0;
}
