/*
 * Turns the bands of one parsed page into a single 1-bit bitmap and writes such bitmaps out as
 * binary PBM or PNG files. render_page sizes the bitmap from the page's last band. It decodes each
 * compressed band through decode_band into one reused buffer and copies raw or decoded rows
 * straight into place. The writers take the bitmap's rows of width / 8 bytes as they stand, so
 * they depend on render_page's layout.
 */
#include "render.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "band_decode.h"

namespace tessaband::inspect {

bool render_page(const uint8_t* stream, const page_info& page, page_bitmap& out, std::string& error) {
  // Cleared first, so an empty page returns a zero-size bitmap rather than whatever the caller
  // passed in.
  out = page_bitmap{};
  if (page.bands.empty()) return true;
  const band_info& last = page.bands.back();
  // The height comes from the last band alone, because bands are bottom-aligned at position + 256.
  // For example, a last band at position 200 gives a page of 456 lines.
  const int64_t height = static_cast<int64_t>(last.position) + 256;
  const uint32_t width = last.width;
  // The product is taken in 64 bits so a wide page cannot wrap before the comparison. A height of
  // zero or less means the last position lies at -256 or below.
  if (height <= 0 || static_cast<uint64_t>(height) * width > max_render_pixels) {
    error = "page of " + std::to_string(width) + " x " + std::to_string(height) + " pixels cannot be rendered";
    return false;
  }
  out.width = width;
  out.height = static_cast<uint32_t>(height);
  const size_t row_bytes = width / 8;
  out.bits.assign(row_bytes * out.height, 0);
  // One decode buffer serves all bands. After a B band, data points into it until the next decode.
  std::vector<uint8_t> decoded;
  for (const band_info& b : page.bands) {
    // First page row of the band. For example, position 200 with 56 lines gives 400, so the band
    // covers rows 400 to 455.
    const int64_t first = static_cast<int64_t>(b.position) + 256 - b.lines;
    // Keeps the memcpy inside bits: each band must have the last band's width and lie within rows
    // 0 to height - 1.
    if (b.width != width || first < 0 || first + b.lines > height) {
      error = "band record " + std::to_string(b.record_index) + " lies outside the page";
      return false;
    }
    const uint8_t* data = stream + b.data_offset;
    if (b.kind == 'B') {
      std::string why;
      if (!decode_band(data, b.data_size, b.width, b.lines, decoded, why)) {
        error = "band record " + std::to_string(b.record_index) + " at offset " + std::to_string(b.offset) +
                " does not decode: " + why;
        return false;
      }
      data = decoded.data();
    }
    // R bands are copied straight from the stream at data_offset. A later band overwrites any rows
    // an earlier one already filled.
    std::memcpy(out.bits.data() + static_cast<size_t>(first) * row_bytes, data, row_bytes * b.lines);
  }
  return true;
}

bool write_pbm(const std::string& path, const page_bitmap& page, std::string& error) {
  // The fclose deleter closes the file on every return path.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  // P4 stores packed rows with 1 as black, the same layout as page_bitmap, so the bits are written
  // unchanged.
  std::fprintf(f.get(), "P4\n%u %u\n", page.width, page.height);
  // The fflush result is checked so buffered write errors are reported here; the deleter discards
  // fclose's result.
  if (std::fwrite(page.bits.data(), 1, page.bits.size(), f.get()) != page.bits.size() || std::fflush(f.get()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool write_png(const std::string& path, const page_bitmap& page, std::string& error) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, &info);
    error = "out of memory for PNG";
    return false;
  }
  // libpng long-jumps back here on an error. The structs are destroyed here, and the unique_ptr
  // closes the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    error = "cannot write " + path;
    return false;
  }
  png_init_io(png, f.get());
  // 1-bit grey: 0 is black in PNG, so the dots are inverted.
  png_set_IHDR(png, info, page.width, page.height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Applies to the rows written below, after the header has gone out.
  png_set_invert_mono(png);
  const size_t row_bytes = page.width / 8;
  for (uint32_t y = 0; y < page.height; ++y) {
    // png_write_row takes a non-const row pointer. Each row is width / 8 bytes, as in render_page.
    png_write_row(png, const_cast<png_bytep>(page.bits.data() + y * row_bytes));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace tessaband::inspect
