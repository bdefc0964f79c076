/*
 * Runs one job's stream over shared page and band state. start_page resets the line and band
 * counters only after page_setup succeeds, each taken line advances line_index and may complete a
 * band, and end_page frees the buffers. The skip flag set by start_page keeps bands and the F
 * record out of the output while lines are still counted.
 */
#include "stream/job_stream.h"

#include <cstring>

namespace tessaband {

void job_stream::start_job(const job_record_fields& fields, const tone_settings& tone, std::time_t when) {
  tone_ = tone;
  write_job_records(out_, fields, when);
}

bool job_stream::start_page(const page_request& request, bool skip) {
  skip_ = skip;
  page_.full_band = true;
  if (!page_setup(page_, request, skip, out_)) return false;
  page_.page_lines = static_cast<int32_t>(request.height);
  page_.line_index = 0;
  band_ = band_state{};
  return true;
}

void job_stream::take_line() {
  page_.band_line = page_.line_index & 255;
  // Unsigned difference of the lines left: on a 300-line page, full_band turns false at line_index
  // 45.
  if (page_.full_band && static_cast<uint32_t>(page_.page_lines) - static_cast<uint32_t>(page_.line_index) <= 255) {
    page_.full_band = false;
  }
  if (!skip_) band_assembly(page_, band_, tone_, out_);
  ++page_.line_index;
}

void job_stream::write_line(const uint8_t* line, size_t length) {
  const size_t n = length < page_.read_length ? length : page_.read_length;
  std::memcpy(line_buffer(), line, n);
  take_line();
}

void job_stream::end_page(uint32_t last_page_flag) {
  if (!skip_) write_page_end_record(out_, last_page_flag);
  release_page_buffers(page_);
}

}  // namespace tessaband
