/*
 * Decodes one band with libjbig by putting a JBIG header in front of its data. The header
 * describes a single plane of width by lines pixels in a single stripe, after which the band's
 * bytes are fed in as that stripe. The decoder struct frees the libjbig state on every return
 * path.
 */
#include "band_decode.h"

extern "C" {
#include <jbig.h>
}

#include <cstring>
#include <memory>

namespace tessaband::inspect {

namespace {
// JBIG header fields are big-endian.
void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

struct decoder {
  jbg_dec_state state;
  decoder() { jbg_dec_init(&state); }
  ~decoder() { jbg_dec_free(&state); }
  decoder(const decoder&) = delete;
  decoder& operator=(const decoder&) = delete;
};
}  // namespace

bool decode_band(const uint8_t* data, size_t size, uint32_t width, uint32_t lines,
                 std::vector<uint8_t>& bitmap, std::string& error) {
  if (width == 0 || lines == 0 || width % 8 != 0) {
    error = "band of zero size or a width that is not whole bytes";
    return false;
  }
  // A JBIG header for one plane, one stripe of all lines, no options: the
  // band data then is exactly that stripe's data.
  uint8_t header[20] = {};
  header[2] = 1;  // planes
  put_be32(header + 4, width);
  put_be32(header + 8, lines);
  put_be32(header + 12, lines);
  decoder d;
  jbg_dec_maxsize(&d.state, width, lines);
  size_t used = 0;
  int rc = jbg_dec_in(&d.state, header, sizeof header, &used);
  // JBG_EAGAIN after the header means the decoder wants more input. The data is copied because
  // jbg_dec_in takes a non-const buffer.
  if (rc == JBG_EAGAIN) {
    std::vector<uint8_t> copy(data, data + size);
    rc = jbg_dec_in(&d.state, copy.data(), copy.size(), &used);
  }
  if (rc != JBG_EOK) {
    error = std::string("libjbig: ") + jbg_strerror(rc);
    return false;
  }
  if (jbg_dec_getwidth(&d.state) != width || jbg_dec_getheight(&d.state) != lines) {
    error = "decoded size differs from the band's";
    return false;
  }
  const unsigned char* image = jbg_dec_getimage(&d.state, 0);
  // One bit per pixel: 2480 x 256 expects 310 * 256 = 79360 bytes.
  const size_t n = static_cast<size_t>(width / 8) * lines;
  if (image == nullptr || jbg_dec_getsize(&d.state) != n) {
    error = "decoder produced no image";
    return false;
  }
  bitmap.assign(image, image + n);
  return true;
}

}  // namespace tessaband::inspect
