// Test rasters written with libcups's own raster writer, so that any header
// field and any number of pages can be made.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessaband::test {

// Pixel value at (x, y) of a page.
using pixel_fn = std::function<uint8_t(uint32_t x, uint32_t y)>;

struct fixture_page {
  cups_page_header2_t header;
  pixel_fn pixel;
  // Lines actually written; -1 for all of cupsHeight.
  int64_t lines_written = -1;
};

// An 8-bit one-colour page header (cupsColorSpace 3), A4 size by default.
cups_page_header2_t k8_header(uint32_t width, uint32_t height);

fixture_page blank_page(uint32_t width, uint32_t height, uint8_t value = 0);

// Writes the pages into `path`. With `cut_bytes` > 0, that many bytes are
// removed from the end of the file afterwards.
void write_raster(const std::string& path, const std::vector<fixture_page>& pages, size_t cut_bytes = 0);

// Writes the pages as an uncompressed version-3 raster byte by byte,
// headers exactly as given (libcups's writer refuses some of the headers
// that hostile input carries), then cuts `cut_bytes` off the end.
void write_raw_raster(const std::string& path, const std::vector<fixture_page>& pages, size_t cut_bytes = 0);

// A file in a fresh temporary directory, removed with the directory.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

std::vector<uint8_t> read_file(const std::string& path);

}  // namespace tessaband::test
