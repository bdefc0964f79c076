// Decodes the pages of a parsed stream into 1-bit page bitmaps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stream_parser.h"

namespace tessaband::inspect {

struct page_bitmap {
  uint32_t width = 0;   // pixels, the band width
  uint32_t height = 0;  // lines, up to the last band's last line
  std::vector<uint8_t> bits;  // rows of width / 8 bytes, 1 = printed dot
};

// Places every band at its position (rows bottom-aligned: a band of n lines
// at position p covers lines p + 256 - n to p + 255). False with `error`
// when a band does not decode to exactly its lines.
bool render_page(const uint8_t* stream, const page_info& page, page_bitmap& out,
                 std::string& error);

// Largest page rendered, in pixels; larger pages are refused.
inline constexpr uint64_t max_render_pixels = 1ull << 30;

bool write_pbm(const std::string& path, const page_bitmap& page, std::string& error);
bool write_png(const std::string& path, const page_bitmap& page, std::string& error);

}  // namespace tessaband::inspect
