// Compresses one 1-bit band into the data of a compressed band record: every
// pixel coded with the QM coder under the three-line template, followed by
// the end-of-stripe marker 0xFF 0x02. Each band is coded on its own.
#pragma once

#include <cstdint>

namespace tessaband {

struct band_compress_args {
  uint32_t words_per_line;  // 32-bit words in one band line
  uint32_t line_count;      // lines in the band
  const uint8_t* band;      // line_count rows of 4 * words_per_line bytes
  uint8_t* out;             // receives the data; capacity = raw band size
};

enum band_compress_result : unsigned {
  band_compress_ok = 201,
  band_compress_too_long = 207,     // the data would exceed the raw size
  band_compress_bad_argument = 233, // missing or zero argument, or no memory
};

// On 201 sets *compressed_length. On 207 `out` holds the leading capacity
// bytes of the data and must not be used. Never writes past capacity.
unsigned compress_band(const band_compress_args* args, uint32_t* compressed_length);

// The same coding on the scalar path that processors without AVX2 take
// (compress_band picks the fastest path the processor has).
unsigned compress_band_scalar(const band_compress_args* args, uint32_t* compressed_length);

// The same coding without the white and black run fast path: every pixel is
// coded one by one. For tests and benchmarks, which compare the two.
unsigned compress_band_pixelwise(const band_compress_args* args, uint32_t* compressed_length);

}  // namespace tessaband
