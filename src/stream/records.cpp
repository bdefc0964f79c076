/*
 * Writes the record framing and the job-level records; each head's word count must equal the
 * parameter bytes written after it, divided by four. write_job_records emits the magic and then J,
 * D, C, S and G in that order, and the F record flushes the writer so each finished page reaches
 * the output.
 */
#include "stream/records.h"

#include <cstring>

namespace tessaband {

void write_record_head(stream_writer& out, char letter, uint32_t words) {
  const uint8_t head[4] = {0x1b, '$', '0', static_cast<uint8_t>(letter)};
  out.put(head, 4);
  out.u32(words);
  out.put(record_marker, 4);
}

void write_text_units(stream_writer& out, const char* text, int units) {
  int i = 0;
  // Stops at units, at the NUL or on a null text, and zero-fills the rest, so the field is always
  // 2 * units bytes; byte 0xE9 becomes unit 0xFFE9.
  for (; text != nullptr && i < units && text[i] != '\0'; ++i) {
    out.u16(static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(text[i]))));
  }
  out.put_zeros(2 * static_cast<size_t>(units - i));
}

void format_job_time(std::time_t when, char digits[14]) {
  std::tm local{};
  char text[32] = {};
  // strftime counts no terminator; a failed conversion or any length other than 14 gives fourteen
  // '0' characters.
  if (localtime_r(&when, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local) != 14) {
    std::memset(text, '0', 14);
  }
  std::memcpy(digits, text, 14);
}

void write_job_records(stream_writer& out, const job_record_fields& job, std::time_t when) {
  out.put(stream_magic, 4);

  // 13 words, 52 bytes: 4 + 32 + 14 + 2.
  write_record_head(out, 'J', 13);
  out.put("0100", 4);
  write_text_units(out, job.user, 16);
  char digits[14];
  format_job_time(when, digits);
  out.put(digits, 14);
  out.put_zeros(2);

  write_record_head(out, 'D', 16);
  write_text_units(out, job.title, 32);

  write_record_head(out, 'C', 1);
  out.u16(static_cast<uint16_t>(job.copies));
  out.u16(static_cast<uint16_t>(job.collate));

  write_record_head(out, 'S', 2);
  out.u16(static_cast<uint16_t>(job.media_position));
  out.u16(static_cast<uint16_t>(job.duplex_mode));
  out.u16(static_cast<uint16_t>(job.feeding));
  out.u16(static_cast<uint16_t>(job.engine_speed));

  write_record_head(out, 'G', 3);
  out.u16(static_cast<uint16_t>(job.resolution));
  out.u16(static_cast<uint16_t>(job.resolution));
  out.u16(1);
  out.u16(1);
  out.u16(32);
  out.u16(256);
}

void write_page_end_record(stream_writer& out, uint32_t last_page) {
  write_record_head(out, 'F', 1);
  out.u32(last_page);
  out.flush();
}

void write_end_record(stream_writer& out) { write_record_head(out, 'E', 0); }

void write_job_end_record(stream_writer& out) { write_record_head(out, 'T', 0); }

}  // namespace tessaband
