/*
 * Builds each page's P record and its band records. page_setup sizes the stride from the width and
 * allocates the three band buffers. band_assembly runs on every taken line, and when a band of 256
 * rows or the page's last line is reached it halftones the contone rows into the 1-bit buffer and
 * hands them to write_band. write_band emits a compressed B record, or an R record carrying the
 * raw rows. raw_band_size and the band_state fields are shared between the two and are changed for
 * a page's short final band.
 */
#include "stream/page.h"

#include <cstring>

#include "codec/band_compressor.h"
#include "imaging/halftone.h"
#include "stream/records.h"

namespace tessaband {

orientation_codes orientation_pair(int32_t orientation) {
  switch (orientation) {
    case 4:  // landscape
      return {1, 3};
    case 5:  // reverse landscape
      return {1, 1};
    case 6:  // reverse portrait
      return {0, 2};
    default:
      return {0, 0};
  }
}

// Matching is exact and case-sensitive; a null name gives 0 and any name not in the table gives
// 19.
uint16_t media_code(const char* media_name) {
  struct entry {
    const char* name;
    uint16_t code;
  };
  // Compared in this order; the codes are the printer's own.
  static constexpr entry table[] = {
      {"EnvMonarch", 1}, {"Env10", 2},      {"EnvDL", 3},        {"EnvC5", 4},  {"Executive", 5},
      {"Letter", 6},     {"Legal", 7},      {"A4", 8},           {"B5", 9},     {"A3", 10},
      {"B4", 11},        {"Tabloid", 12},   {"A5", 13},          {"A6", 14},    {"B6", 15},
      {"Env9", 16},      {"EnvPersonal", 17}, {"ISOB5", 18},     {"EnvC4", 30}, {"OficioII", 33},
      {"P16K", 40},      {"Statement", 50}, {"Folio", 51},       {"OficioMX", 42},
  };
  if (media_name == nullptr) return 0;
  for (const entry& e : table) {
    if (std::strcmp(media_name, e.name) == 0) return e.code;
  }
  return 19;
}

int32_t points_to_tenth_mm(uint32_t points) {
  // The factor 0.352777778 (not 25.4 / 72) in double precision, truncated:
  // 1008 points must give 3556.
  const double mm = static_cast<double>(points) * 0.352777778;
  return static_cast<int32_t>(static_cast<int64_t>(mm * 10.0));
}

// Width rounded up to whole 256-pixel groups at 32 bytes each: widths 1 and 256 give 32, 257 gives
// 64, and 0 gives 0.
uint32_t stride_for_width(uint32_t width) { return 32 * ((width + 255) / 256); }

void write_page_setup_record(stream_writer& out, const page_request& page) {
  const orientation_codes o = orientation_pair(page.orientation);
  write_record_head(out, 'P', 3);
  out.u16(o.landscape);
  out.u16(o.rotation);
  out.u16(static_cast<uint16_t>(points_to_tenth_mm(page.page_size[0])));
  out.u16(static_cast<uint16_t>(points_to_tenth_mm(page.page_size[1])));
  out.u16(media_code(page.media_name));
  out.u16(static_cast<uint16_t>(page.media_type));
}

bool page_setup(page_state& page, const page_request& request, bool skip_page,
                stream_writer& out) {
  page.stride = stride_for_width(request.width);
  page.read_length = request.bytes_per_line;
  // Starts as a full band; band_assembly shrinks it for a page's short final band, and only the
  // next page_setup restores it.
  page.raw_band_size = static_cast<int32_t>(256 * page.stride);
  const size_t band_bytes = 256 * static_cast<size_t>(page.stride);
  // A zero-width page still gets one-byte buffers, so a null that calloc may return for zero bytes
  // is not taken as failure.
  page.band_buffer.reset(static_cast<uint8_t*>(std::calloc(band_bytes ? band_bytes : 1, 1)));
  page.contone_band_buffer.reset(
      static_cast<uint8_t*>(std::calloc(band_bytes ? 8 * band_bytes : 1, 1)));
  page.compressed_buffer.reset(static_cast<uint8_t*>(std::malloc(band_bytes ? band_bytes : 1)));
  // Any failed allocation frees all three buffers, and no P record is written.
  if (!page.band_buffer || !page.contone_band_buffer || !page.compressed_buffer) {
    release_page_buffers(page);
    return false;
  }
  if (!skip_page) write_page_setup_record(out, request);
  return true;
}

void release_page_buffers(page_state& page) {
  page.band_buffer.reset();
  page.contone_band_buffer.reset();
  page.compressed_buffer.reset();
}

void write_band(page_state& page, band_state& band, int32_t rows, int32_t position,
                stream_writer& out) {
  const uint32_t stride = page.stride;
  band_compress_args args{stride / 4, static_cast<uint32_t>(rows), page.band_buffer.get(),
                          page.compressed_buffer.get()};
  const unsigned result = compress_band(&args, &band.compressed_length);
  // Rounded up to 32 bytes, e.g. 1000 becomes 1024; the B record is chosen only when compression
  // succeeded and this padded size is no larger than the raw band.
  const uint32_t padded = (band.compressed_length + 31) & ~31u;
  if (result == band_compress_ok && static_cast<uint32_t>(page.raw_band_size) >= padded) {
    // 13 words: the four fixed bytes plus twelve 32-bit fields.
    write_record_head(out, 'B', padded / 4 + 13);
    static const uint8_t fixed_256[4] = {0x00, 0x00, 0x01, 0x00};
    out.put(fixed_256, 4);
    out.u32(8 * stride);
    out.u32(stride);
    out.u32(static_cast<uint32_t>(band.band_lines));
    out.u32(static_cast<uint32_t>(band.band_height));
    out.u32(256);
    out.u32(0);
    out.u32(band.compressed_length);
    out.u32(padded);
    out.u32(0);
    out.u32(static_cast<uint32_t>(position));
    out.u32(0);
    out.u32(1);
    out.put(page.compressed_buffer.get(), band.compressed_length);
    out.put_zeros(padded - band.compressed_length);
  } else {
    const uint32_t raw = static_cast<uint32_t>(page.raw_band_size);
    // Ten 32-bit fields precede the rows; rows * stride equals raw_band_size for both full and
    // final bands, so the word count matches the data.
    write_record_head(out, 'R', raw / 4 + 10);
    out.u32(8 * stride);
    out.u32(stride);
    out.u32(static_cast<uint32_t>(band.band_lines));
    out.u32(static_cast<uint32_t>(band.band_height));
    out.u32(raw);
    out.u32(raw);
    out.u32(0);
    out.u32(static_cast<uint32_t>(position));
    out.u32(0);
    out.u32(1);
    out.put(page.band_buffer.get(), static_cast<size_t>(rows) * stride);
  }
}

void band_assembly(page_state& page, band_state& band, const tone_settings& tone,
                   stream_writer& out) {
  int32_t rows;
  // A page of exactly 256 lines ends through this branch, so band_lines stays 256.
  if (page.band_line == 255) {
    rows = 256;
  } else if (page.line_index == page.page_lines - 1) {
    // The page's final band holds exactly the lines that are left, placed
    // bottom-aligned at its position like every band.
    rows = page.band_line + 1;
    band.band_height = 256;
    band.band_lines = rows;
    page.raw_band_size = static_cast<int32_t>(static_cast<uint32_t>(rows) * page.stride);
  } else {
    return;
  }
  // band_width is 8 * stride, a multiple of 256, so halftone_band's contone row offsets match
  // contone_row's and its band rows fall exactly stride bytes apart.
  halftone_band(page.contone_band_buffer.get(), page.band_buffer.get(),
                static_cast<int32_t>(page.band_width()), rows, tone.contrast, tone.brightness);
  // On a 300-line page the first band, at line_index 255, has position 0; the last, at index 299,
  // has 44 rows and position 44. A 100-line page gives position -156.
  write_band(page, band, rows, page.line_index - 255, out);
}

}  // namespace tessaband
