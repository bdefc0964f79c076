// Job settings: what the filter takes from its arguments, the job options
// and the raw options text.
#pragma once

#include <cups/cups.h>

#include <cstdint>

namespace tessaband {

// strtol in base 10, kept as its low 32 bits.
int32_t option_integer(const char* text);

struct job_settings {
  int32_t brightness = 0;  // minus CaBrightness
  int32_t contrast = 0;    // CaContrast
  int32_t total_pages = 1;
  bool total_pages_given = false;
  int32_t collate = 1;
  int32_t layout_pages = 1;  // PMLayoutColumns * PMLayoutRows
  bool duplex_given = false;
  int32_t duplex_option = 0;  // PMDuplexing - 1, for the first page only
  int32_t feeding = 0;
  int32_t engine_speed = 0;
  int32_t resolution = 600;
  const char* media_name = nullptr;  // PageSize, else media
  int32_t orientation = 0;           // orientation-requested
};

job_settings read_job_settings(int num_options, cups_option_t* options, const char* raw_options);

// Printed sides in one set: total pages over pages per side, rounded up.
// 0 when the job has no sets: PMTotalBeginPages absent, or values for which
// a set means nothing (no pages, no layout).
int32_t sides_per_set(const job_settings& settings);

}  // namespace tessaband
