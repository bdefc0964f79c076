// Small helpers for byte-exact assertions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tessaband::test {

using bytes = std::vector<uint8_t>;

// "50 FF 02" -> {0x50, 0xff, 0x02}
inline bytes hex(const std::string& text) {
  // Digits are paired in the order they appear; any other character, spaces included, is skipped,
  // and an unpaired final digit is dropped, e.g. "ABC" gives {0xAB}.
  bytes out;
  unsigned v = 0;
  int digits = 0;
  for (char c : text) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) continue;
    v = v * 16 + static_cast<unsigned>(d);
    if (++digits == 2) {
      out.push_back(static_cast<uint8_t>(v));
      v = 0;
      digits = 0;
    }
  }
  return out;
}

inline std::string to_hex(const bytes& b) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    // Only the first byte has no leading space; " %02X" plus the terminator fits the 4-byte
    // buffer.
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

}  // namespace tessaband::test
