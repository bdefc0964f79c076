/*
 * Builds CUPS raster test inputs. k8_header makes an 8-bit one-colour header at 600 dpi, and
 * blank_page pairs it with a pixel function that returns one constant value. write_raster encodes
 * the pages with libcups's writer, write_raw_raster lays out the sync word, header structs and
 * pixel bytes directly, and both can cut bytes off the end to truncate the file. temp_dir creates
 * a unique directory with mkdtemp and removes it with all its contents on destruction.
 */
#include "raster_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tessaband::test {

cups_page_header2_t k8_header(uint32_t width, uint32_t height) {
  cups_page_header2_t h;
  // Zeroing the whole header leaves every field not set below at 0.
  std::memset(&h, 0, sizeof h);
  h.cupsWidth = width;
  h.cupsHeight = height;
  h.cupsBitsPerColor = 8;
  h.cupsBitsPerPixel = 8;
  // One byte per pixel, so each line is exactly `width` bytes.
  h.cupsBytesPerLine = width;
  h.cupsColorSpace = CUPS_CSPACE_K;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsNumColors = 1;
  h.HWResolution[0] = h.HWResolution[1] = 600;
  h.PageSize[0] = 595;
  h.PageSize[1] = 842;
  return h;
}

fixture_page blank_page(uint32_t width, uint32_t height, uint8_t value) {
  // lines_written -1 means every line of cupsHeight is written.
  return {k8_header(width, height), [value](uint32_t, uint32_t) { return value; }, -1};
}

void write_raster(const std::string& path, const std::vector<fixture_page>& pages, size_t cut_bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
  for (const fixture_page& page : pages) {
    cups_page_header2_t h = page.header;
    // libcups takes a non-const header, so a copy is passed.
    if (!cupsRasterWriteHeader2(r, &h)) throw std::runtime_error("cupsRasterWriteHeader2 failed");
    std::vector<uint8_t> line(h.cupsBytesPerLine);
    // A non-negative lines_written writes fewer lines than the header promises, e.g. 5 lines of a
    // 10-line page, leaving the page short.
    const int64_t lines = page.lines_written < 0 ? h.cupsHeight : page.lines_written;
    for (int64_t y = 0; y < lines; ++y) {
      for (uint32_t x = 0; x < h.cupsBytesPerLine; ++x) line[x] = page.pixel(x, static_cast<uint32_t>(y));
      cupsRasterWritePixels(r, line.data(), static_cast<unsigned>(line.size()));
    }
  }
  cupsRasterClose(r);
  close(fd);
  // The cut is made after the writer has been closed, so it removes bytes from the complete file;
  // a cut at least as large as the file leaves it empty.
  if (cut_bytes > 0) {
    const auto size = std::filesystem::file_size(path);
    std::filesystem::resize_file(path, size > cut_bytes ? size - cut_bytes : 0);
  }
}

void write_raw_raster(const std::string& path, const std::vector<fixture_page>& pages, size_t cut_bytes) {
  std::vector<uint8_t> bytes;
  // The sync word and the header are copied in host byte order.
  const uint32_t sync = CUPS_RASTER_SYNC;
  bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&sync), reinterpret_cast<const uint8_t*>(&sync) + 4);
  for (const fixture_page& page : pages) {
    const auto* h = reinterpret_cast<const uint8_t*>(&page.header);
    bytes.insert(bytes.end(), h, h + sizeof page.header);
    const int64_t lines = page.lines_written < 0 ? page.header.cupsHeight : page.lines_written;
    for (int64_t y = 0; y < lines; ++y) {
      for (uint32_t x = 0; x < page.header.cupsBytesPerLine; ++x) {
        bytes.push_back(page.pixel(x, static_cast<uint32_t>(y)));
      }
    }
  }
  // As in write_raster, a cut larger than the data leaves an empty file.
  bytes.resize(bytes.size() > cut_bytes ? bytes.size() - cut_bytes : 0);
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

temp_dir::temp_dir() {
  // mkdtemp replaces the six X characters in place, so the array has to be writable.
  char tmpl[] = "/tmp/tessaband-test.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
}

temp_dir::~temp_dir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(dir_, ec);
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace tessaband::test
