// Synthetic A4 600-dpi bands (5120 pixels x 256 lines) for the benchmarks:
// contone content, and its halftone as the band compressor receives it.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imaging/halftone.h"

namespace tessaband::bench {

inline constexpr int band_width = 5120;
inline constexpr int band_rows = 256;

enum class content { blank, text, grey_ramp, photo, black };

inline const char* name(content c) {
  switch (c) {
    case content::blank: return "blank";
    case content::text: return "text";
    case content::grey_ramp: return "grey_ramp";
    case content::photo: return "photo";
    case content::black: return "black";
  }
  return "?";
}

// 8-bit contone band.
inline std::vector<uint8_t> contone_band(content c) {
  std::vector<uint8_t> band(static_cast<size_t>(band_width) * band_rows, 0);
  std::mt19937 rng(1);
  switch (c) {
    case content::blank:
      break;
    case content::black:
      std::fill(band.begin(), band.end(), 255);
      break;
    case content::grey_ramp:
      for (int y = 0; y < band_rows; ++y)
        for (int x = 0; x < band_width; ++x) band[y * band_width + x] = static_cast<uint8_t>(x * 255 / band_width);
      break;
    case content::photo:
      for (int y = 0; y < band_rows; ++y)
        for (int x = 0; x < band_width; ++x) {
          const double v = 128 + 60 * std::sin(x / 97.0) * std::cos(y / 53.0) + 40 * std::sin((x + y) / 311.0) +
                           static_cast<double>(rng() % 24) - 12;
          band[y * band_width + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
        }
      break;
    case content::text: {
      // Lines of 10-pt "glyphs" at 600 dpi: strokes 6 px wide in 50 x 70 px
      // cells, margins left and right, about 8 % ink.
      for (int line_top = 20; line_top + 70 < band_rows; line_top += 100) {
        for (int cell = 600; cell + 50 < band_width - 600; cell += 56) {
          if (rng() % 7 == 0) continue;  // word gaps
          const unsigned shape = rng();
          auto fill = [&](int x0, int y0, int w, int h) {
            for (int y = y0; y < y0 + h; ++y)
              for (int x = x0; x < x0 + w; ++x) band[(line_top + y) * band_width + cell + x] = 255;
          };
          if (shape & 1) fill(4, 0, 6, 70);
          if (shape & 2) fill(36, 20, 6, 50);
          if (shape & 4) fill(4, 20, 38, 6);
          if (shape & 8) fill(4, 64, 38, 6);
          if (shape & 16) fill(20, 30, 6, 40);
        }
      }
      break;
    }
  }
  return band;
}

// The band's halftone (default tone settings): 1 bit per pixel, 640 bytes per row.
inline std::vector<uint8_t> bitmap_band(content c) {
  const std::vector<uint8_t> contone = contone_band(c);
  std::vector<uint8_t> bits(static_cast<size_t>(band_width / 8) * band_rows);
  halftone_band(contone.data(), bits.data(), band_width, band_rows, 0, 0);
  return bits;
}

}  // namespace tessaband::bench
