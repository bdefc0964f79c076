// Decodes the compressed data of a band back to its bitmap with libjbig's
// decoder, an implementation independent of ours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaband::inspect {

// `data` is the band's compressed data (ending in FF 02). On success fills
// `bitmap` with lines rows of width/8 bytes and returns true; otherwise
// `error` says why.
bool decode_band(const uint8_t* data, size_t size, uint32_t width, uint32_t lines,
                 std::vector<uint8_t>& bitmap, std::string& error);

}  // namespace tessaband::inspect
