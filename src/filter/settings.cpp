/*
 * Turns the parsed job options and the raw options text into job_settings, each field keeping its
 * default when its option is absent. It also derives the number of printed sides in one set.
 */
#include "filter/settings.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tessaband {

namespace {
constexpr const char* total_pages_key = "com.apple.print.PrintSettings.PMTotalBeginPages..n.";
constexpr const char* layout_columns_key = "com.apple.print.PrintSettings.PMLayoutColumns..n.";
constexpr const char* layout_rows_key = "com.apple.print.PrintSettings.PMLayoutRows..n.";
constexpr const char* duplexing_key = "com.apple.print.PrintSettings.PMDuplexing..n.";

bool is_on(const char* value) { return value != nullptr && std::strcmp(value, "On") == 0; }
}  // namespace

int32_t option_integer(const char* text) {
  if (text == nullptr) return 0;
  // There is no error check: text without digits gives 0, and on a 64-bit long "4294967297" keeps
  // only its low bits and gives 1.
  const long v = std::strtol(text, nullptr, 10);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(v)));
}

job_settings read_job_settings(int num_options, cups_option_t* options, const char* raw_options) {
  job_settings s;
  auto get = [&](const char* name) { return cupsGetOption(name, num_options, options); };
  if (const char* v = get("CaBrightness")) {
    // The negation is done in unsigned arithmetic, so INT32_MIN wraps to itself instead of
    // overflowing.
    s.brightness = static_cast<int32_t>(0u - static_cast<uint32_t>(option_integer(v)));
  }
  if (const char* v = get("CaContrast")) s.contrast = option_integer(v);
  if (const char* v = get(total_pages_key)) {
    s.total_pages = option_integer(v);
    s.total_pages_given = true;
  }
  if (raw_options != nullptr && std::strstr(raw_options, "noColl ") != nullptr) s.collate = 0;
  int32_t columns = 1, rows = 1;
  if (const char* v = get(layout_columns_key)) columns = option_integer(v);
  if (const char* v = get(layout_rows_key)) rows = option_integer(v);
  s.layout_pages = static_cast<int32_t>(static_cast<uint32_t>(columns) * static_cast<uint32_t>(rows));
  if (const char* v = get(duplexing_key)) {
    s.duplex_given = true;
    // PMDuplexing values 1, 2 and 3 become 0, 1 and 2, and 0 becomes -1 by wrapping.
    s.duplex_option = static_cast<int32_t>(static_cast<uint32_t>(option_integer(v)) - 1u);
  }
  s.feeding = is_on(get("Feeding")) ? 1 : 0;
  s.engine_speed = is_on(get("EngineSpeed")) ? 1 : 0;
  const char* resolution = get("Resolution");
  // Any value other than exactly "300dpi", or no value, gives 600.
  s.resolution = resolution != nullptr && std::strcmp(resolution, "300dpi") == 0 ? 300 : 600;
  s.media_name = get("PageSize");
  if (s.media_name == nullptr) s.media_name = get("media");
  s.orientation = option_integer(get("orientation-requested"));
  return s;
}

int32_t sides_per_set(const job_settings& s) {
  if (!s.total_pages_given || s.layout_pages <= 0) return 0;
  // Example: 5 pages at 2 per side give 2.5, which rounds up to 3 sides.
  const float quotient = static_cast<float>(s.total_pages) / static_cast<float>(s.layout_pages);
  const float sides = std::ceil(quotient);
  // This also catches zero and negative quotients, such as those from a negative page count.
  if (!(sides >= 1.0f)) return 0;
  // Values at 2^31 or above would not fit the int32_t cast, so they are capped.
  if (sides >= 2147483648.0f) return INT32_MAX;
  return static_cast<int32_t>(sides);
}

}  // namespace tessaband
