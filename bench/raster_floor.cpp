// The floor of any raster filter: read every page header and line of a
// CUPS raster through libcups and do nothing else.
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char* argv[]) {
  const int fd = argc > 1 ? open(argv[1], O_RDONLY) : 0;
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
  cups_page_header2_t h;
  unsigned long long sum = 0;
  int pages = 0;
  std::vector<unsigned char> line;
  while (cupsRasterReadHeader2(r, &h)) {
    ++pages;
    line.resize(h.cupsBytesPerLine);
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
      if (cupsRasterReadPixels(r, line.data(), h.cupsBytesPerLine) == 0) break;
      sum += line[0];
    }
  }
  cupsRasterClose(r);
  std::fprintf(stderr, "%d pages, checksum %llu\n", pages, sum);
  return 0;
}
