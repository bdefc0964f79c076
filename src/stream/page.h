// Page setup, page geometry and band assembly: the P record that opens each
// printed page, the page's band buffers, and the R and B band records.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "stream/writer.h"

namespace tessaband {

// Widest page accepted, in pixels: 109 inches at 600 dpi, far beyond any
// sheet the printers take, and small enough that a band's buffers (2048
// bytes per 256 pixels of width) stay a few megabytes.
inline constexpr uint32_t max_page_width = 65536;

struct free_deleter {
  void operator()(void* p) const { std::free(p); }
};
using byte_buffer = std::unique_ptr<uint8_t[], free_deleter>;

// What the job loop hands to page setup, from the page header and the job.
struct page_request {
  uint32_t width = 0;           // cupsWidth, pixels per raster line
  uint32_t height = 0;          // cupsHeight
  uint32_t bytes_per_line = 0;  // cupsBytesPerLine
  uint32_t media_type = 0;      // cupsMediaType
  uint32_t page_size[2] = {0, 0};  // PageSize, points: width, length
  int32_t orientation = 0;      // orientation-requested, 0 when absent
  const char* media_name = nullptr;
};

// The page record: geometry, line state and buffers of the page in work.
struct page_state {
  uint32_t stride = 0;        // bytes per 1-bit band row, a multiple of 32
  uint32_t read_length = 0;   // bytes read per raster line
  int32_t raw_band_size = 0;  // bytes of the current band sent raw
  int32_t page_lines = 0;
  int32_t line_index = 0;
  int32_t band_line = 0;
  bool full_band = true;
  byte_buffer band_buffer;          // 256 rows of stride bytes, 1 bit per pixel
  byte_buffer contone_band_buffer;  // 256 rows of 8 * stride bytes
  byte_buffer compressed_buffer;    // one band's compressed data, 256 * stride bytes

  uint32_t band_width() const { return 8 * stride; }
  uint8_t* contone_row(int32_t row) const {
    return contone_band_buffer.get() + static_cast<size_t>(row) * band_width();
  }
};

// The band record: the band being gathered.
struct band_state {
  int32_t band_lines = 256;
  int32_t band_height = 256;
  uint32_t compressed_length = 0;
};

// The tone settings that the halftoner receives.
struct tone_settings {
  int32_t contrast = 0;
  int32_t brightness = 0;
};

struct orientation_codes {
  uint16_t landscape;
  uint16_t rotation;
};
orientation_codes orientation_pair(int32_t orientation);
uint16_t media_code(const char* media_name);
// Points to tenths of a millimetre, truncated.
int32_t points_to_tenth_mm(uint32_t points);
uint32_t stride_for_width(uint32_t width);

void write_page_setup_record(stream_writer& out, const page_request& page);

// Sizes and allocates the page's buffers and, unless the page is skipped,
// writes the P record. False when the buffers cannot be had; nothing is
// written then.
bool page_setup(page_state& page, const page_request& request, bool skip_page,
                stream_writer& out);

// Releases the page's buffers.
void release_page_buffers(page_state& page);

// Takes the line now in contone row page.band_line. When it completes a
// band (the 256th line, or the page's last line) the band is halftoned,
// compressed and written as a B record, or an R record when it does not
// compress.
void band_assembly(page_state& page, band_state& band, const tone_settings& tone,
                   stream_writer& out);

// Writes one band of `rows` lines from the band buffer: compressed when it
// fits, raw otherwise. Position: page line index of the band's last line
// minus 255.
void write_band(page_state& page, band_state& band, int32_t rows, int32_t position,
                stream_writer& out);

}  // namespace tessaband
