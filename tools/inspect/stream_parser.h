// Reads a printer command stream back into its records, checking the
// framing, the fixed fields and the order of records as it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaband::inspect {

struct violation {
  size_t offset = 0;     // byte offset in the stream
  int record_index = -1; // 0-based index of the record, -1 for the magic
  char letter = 0;       // the record's letter, 0 when none
  std::string what;
};

struct job_info {
  std::string user;   // the text units as bytes
  std::string date;   // 14 digits
  std::string title;
  uint16_t copies = 0;
  uint16_t collate = 0;
  uint16_t media_position = 0;
  uint16_t duplex = 0;
  uint16_t feeding = 0;
  uint16_t engine_speed = 0;
  uint16_t resolution = 0;
};

struct band_info {
  char kind = 0;  // 'B' compressed, 'R' raw
  size_t offset = 0;
  int record_index = 0;
  uint32_t width = 0;      // pixels
  uint32_t row_bytes = 0;
  uint32_t lines = 0;
  uint32_t height = 0;
  int32_t position = 0;    // page line of the band's last line minus 255
  uint32_t raw_size = 0;   // lines * row bytes
  uint32_t compressed_length = 0;  // B only
  uint32_t padded_length = 0;      // B only
  size_t data_offset = 0;  // where the band data starts in the stream
  size_t data_size = 0;    // raw size, or the compressed length
};

struct page_info {
  size_t offset = 0;
  int record_index = 0;
  uint16_t landscape = 0;
  uint16_t rotation = 0;
  uint16_t width_tenth_mm = 0;
  uint16_t length_tenth_mm = 0;
  uint16_t media_code = 0;
  uint16_t media_type = 0;
  std::vector<band_info> bands;
  bool ended = false;         // an F record closed it
  uint32_t last_page_flag = 0;
};

struct record_entry {
  char letter = 0;
  size_t offset = 0;
  uint32_t words = 0;
};

struct stream_model {
  size_t size = 0;
  bool magic = false;
  bool has_job = false;
  job_info job;
  std::vector<page_info> pages;
  std::vector<record_entry> records;
  int end_records = 0;      // E
  bool terminated = false;  // T seen
};

// Media name of a media code, or nullptr for 0 and codes of no name.
const char* media_name_for_code(uint16_t code);

// Parses the stream. Stops at the first violation unless `lenient`, in which
// case it records every violation and goes on where it can. Returns true
// when no violation was found. Band data is checked for framing and fill
// only; decoding is separate (render.h).
bool parse_stream(const uint8_t* data, size_t size, bool lenient, stream_model& model,
                  std::vector<violation>& violations);

}  // namespace tessaband::inspect
