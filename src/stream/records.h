// The printer command stream: the stream magic, then command records, each
// ESC "$" "0", a letter, the parameter block's length in 4-byte words
// (32-bit little-endian), "@@@@" and the parameter block. All numbers are
// little-endian.
#pragma once

#include <cstdint>
#include <ctime>

#include "stream/writer.h"

namespace tessaband {

inline constexpr char stream_magic[4] = {'H', 'X', 'N', 'V'};
inline constexpr uint8_t record_marker[4] = {'@', '@', '@', '@'};

void write_record_head(stream_writer& out, char letter, uint32_t words);

// A text field of `units` 16-bit units: the text's bytes sign-extended,
// then zero units. Longer texts are cut.
void write_text_units(stream_writer& out, const char* text, int units);

// The settings that the job records carry.
struct job_record_fields {
  const char* user = "";
  const char* title = "";
  int32_t copies = 1;
  int32_t collate = 1;
  uint32_t media_position = 0;
  int32_t duplex_mode = 0;
  int32_t feeding = 0;
  int32_t engine_speed = 0;
  int32_t resolution = 600;
};

// The 14 digits of local time "%Y%m%d%H%M%S" for the J record.
void format_job_time(std::time_t when, char digits[14]);

// Magic and the J, D, C, S and G records, at the first page.
void write_job_records(stream_writer& out, const job_record_fields& job, std::time_t when);

void write_page_end_record(stream_writer& out, uint32_t last_page);  // F
void write_end_record(stream_writer& out);                           // E
void write_job_end_record(stream_writer& out);                       // T

}  // namespace tessaband
