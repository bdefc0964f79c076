// The printer command stream of one job, written a page and a line at a
// time: the one implementation behind every front end (the CUPS filter,
// the Printer Application).
//
//   start_job      magic and job records (at the first page)
//   start_page     page setup: buffers and the P record
//   line_buffer / take_line, or write_line   one 8-bit line at a time
//   end_page       the F record with its last-page flag
//   end_document   the E record
//   end_job        the T record
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "stream/page.h"
#include "stream/records.h"
#include "stream/writer.h"

namespace tessaband {

class job_stream {
 public:
  explicit job_stream(stream_writer& out) : out_(out) {}
  job_stream(const job_stream&) = delete;
  job_stream& operator=(const job_stream&) = delete;

  void start_job(const job_record_fields& fields, const tone_settings& tone, std::time_t when);

  // Sizes and allocates the page's buffers and, unless the page is
  // skipped, writes its P record. False when the buffers cannot be had.
  bool start_page(const page_request& request, bool skip);

  // Where the page's next raster line goes: page.band_width() bytes, of
  // which the first read_length are the line; the rest stays 0.
  uint8_t* line_buffer() { return page_.contone_row(page_.line_index & 255); }

  // Takes the line now in line_buffer(). Unless the page is skipped, a band
  // completed by it (the 256th line, or the page's last) is halftoned,
  // compressed and written.
  void take_line();

  // Copies up to read_length bytes of a line into line_buffer() and takes it.
  void write_line(const uint8_t* line, size_t length);

  // Lines taken so far in this page.
  int32_t lines_taken() const { return page_.line_index; }

  // The page's F record (unless skipped) and the release of its buffers.
  void end_page(uint32_t last_page_flag);

  void end_document() { write_end_record(out_); }

  // The T record; everything is handed to the output.
  void end_job() {
    write_job_end_record(out_);
    out_.flush();
  }

  stream_writer& out() { return out_; }
  const page_state& page() const { return page_; }

 private:
  stream_writer& out_;
  tone_settings tone_;
  page_state page_;
  band_state band_;
  bool skip_ = false;
};

}  // namespace tessaband
