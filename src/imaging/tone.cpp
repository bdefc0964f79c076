// The tone curve. Compiled without floating-point contraction (see
// src/CMakeLists.txt): every product and sum is rounded to single precision
// on its own, in the order written, which the printed tones depend on.
#include "imaging/halftone.h"

namespace tessaband {

namespace {
inline int clamp_truncate(float t) {
  if (t < 0.0f) return 0;
  if (t < 255.0f) return static_cast<int>(t);
  return 255;
}
}  // namespace

uint8_t tone_value(int v, int32_t contrast, int32_t brightness) {
  if (contrast != 0) {
    const float c = static_cast<float>(contrast);
    float f = c * 0.0075f;
    float q = 0.000025f * c;
    q = q * c;
    f = f + q;
    f = f + 1.0f;
    float t = f * static_cast<float>(v - 128);
    t = t + 128.0f;
    v = clamp_truncate(t);
  }
  if (brightness != 0) {
    const float b = static_cast<float>(brightness);
    float o = b * 0.005f;
    o = o * 255.0f;
    const float t = o + static_cast<float>(v);
    v = clamp_truncate(t);
  }
  return static_cast<uint8_t>(v);
}

tone_table make_tone_table(int32_t contrast, int32_t brightness) {
  tone_table table;
  for (int v = 0; v < 256; ++v) table.entry[v] = tone_value(v, contrast, brightness);
  return table;
}

}  // namespace tessaband
