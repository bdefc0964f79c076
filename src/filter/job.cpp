/*
 * Drives one filter job from the raster. The first page header is read and checked before anything
 * is written, and then each pass of the loop takes one page. The first pass also reads the job
 * settings and starts the job in the stream. Every pass starts a page, copies raster lines into
 * the stream's line buffer, and reads the next header ahead to learn whether this page is the
 * last. It then ends the page and lets sequence_pages decide on the end record and on dropping a
 * filler page. The job is ended on every path out of the loop, and the exit status reports a write
 * failure first, then a stored ERROR line, then a cancel.
 */
#include "filter/job.h"

#include <cups/cups.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "filter/sequencing.h"
#include "filter/settings.h"
#include "stream/job_stream.h"
#include "stream/page.h"
#include "stream/records.h"

namespace tessaband {

namespace {

// Owns the parsed option list for the whole of run_job; copying is deleted so cupsFreeOptions runs
// once per list.
struct cups_options {
  int count = 0;
  cups_option_t* list = nullptr;
  explicit cups_options(const char* text) { count = cupsParseOptions(text, 0, &list); }
  ~cups_options() { cupsFreeOptions(count, list); }
  cups_options(const cups_options&) = delete;
  cups_options& operator=(const cups_options&) = delete;
};

// The header's enumerated fields (Duplex, Tumble, Orientation, colour
// space) hold whatever 32 bits the raster carried: read them as numbers.
template <typename Field>
uint32_t number(const Field& field) {
  static_assert(sizeof(Field) == sizeof(uint32_t));
  uint32_t v;
  std::memcpy(&v, &field, sizeof v);
  return v;
}

void dump_header(std::FILE* messages, int page, const cups_page_header2_t& h) {
  std::fprintf(messages,
               "DEBUG: Page %d header: cupsWidth=%u cupsHeight=%u cupsBytesPerLine=%u "
               "cupsBitsPerColor=%u cupsBitsPerPixel=%u cupsColorSpace=%u HWResolution=%ux%u "
               "PageSize=%ux%u Duplex=%u Tumble=%u MediaPosition=%u cupsMediaType=%u "
               "Orientation=%u\n",
               page, h.cupsWidth, h.cupsHeight, h.cupsBytesPerLine, h.cupsBitsPerColor,
               h.cupsBitsPerPixel, number(h.cupsColorSpace), h.HWResolution[0], h.HWResolution[1],
               h.PageSize[0], h.PageSize[1], number(h.Duplex), number(h.Tumble), h.MediaPosition,
               h.cupsMediaType, number(h.Orientation));
}

}  // namespace

// Checks run in order and the first one that fails is reported, so a page that is both 16-bit and
// too wide is reported for its bit depth.
const char* check_page_header(const cups_page_header2_t& h) {
  if (h.cupsBitsPerColor != 8 || h.cupsBitsPerPixel != 8) {
    return "the raster is not 8-bit one-colour (cupsBitsPerColor and cupsBitsPerPixel must be 8)";
  }
  if (h.cupsWidth == 0 || h.cupsWidth > max_page_width) {
    return "the page width is 0 or wider than 65536 pixels";
  }
  if (h.cupsBytesPerLine != h.cupsWidth) {
    return "cupsBytesPerLine does not match one byte per pixel of cupsWidth";
  }
  // The bound keeps the height valid as the int32_t page_lines of run_job.
  if (h.cupsHeight == 0 || h.cupsHeight > INT32_MAX) {
    return "the page height is 0 or larger than 2147483647 lines";
  }
  return nullptr;
}

int run_job(const filter_arguments& args, cups_raster_t* raster, stream_writer& out,
            std::FILE* messages) {
  // Must outlive the job loop, because job.settings.media_name is a value returned by
  // cupsGetOption and points into this list.
  cups_options options(args.options);
  // Non-numeric copies give 0, and the PAGE: lines then report 1.
  const int32_t copies = option_integer(args.copies);
  const std::time_t clock = args.clock != 0 ? args.clock : std::time(nullptr);

  job_state job;
  cups_page_header2_t header;
  std::memset(&header, 0, sizeof header);
  // Without a first header nothing is written and the status is 1.
  if (raster == nullptr || !cupsRasterReadHeader2(raster, &header)) {
    std::fputs("ERROR: No pages found!\n", messages);
    return 1;
  }
  if (const char* problem = check_page_header(header)) {
    std::fprintf(messages, "ERROR: Unsupported raster data on page 1: %s.\n", problem);
    return 1;
  }

  std::string failure;  // an ERROR: line to give at the end of the job
  bool cancelled = false;
  bool first_pass = true;
  job_stream stream(out);

  auto cancel_requested = [&] { return args.cancel != nullptr && *args.cancel != 0; };

  for (;;) {
    // Recomputed from every header: Duplex off gives 0, otherwise Duplex plus Tumble, so 1 and 1
    // give 2.
    const uint32_t duplex = number(header.Duplex), tumble = number(header.Tumble);
    job.duplex_mode = duplex != 0 ? static_cast<int32_t>(duplex + tumble) : 0;
    if (first_pass) out.rewind();
    ++job.page_count;
    if (first_pass) {
      job.settings = read_job_settings(options.count, options.list, args.options);
      job.sides_per_set = sides_per_set(job.settings);
      // PMDuplexing overrides only the first page; later passes take duplex_mode from their own
      // headers again.
      if (job.settings.duplex_given) job.duplex_mode = job.settings.duplex_option;
      job_record_fields fields;
      fields.user = args.user;
      fields.title = args.title;
      fields.copies = copies;
      fields.collate = job.settings.collate;
      fields.media_position = header.MediaPosition;
      fields.duplex_mode = job.duplex_mode;
      fields.feeding = job.settings.feeding;
      fields.engine_speed = job.settings.engine_speed;
      fields.resolution = job.settings.resolution;
      stream.start_job(fields, tone_settings{job.settings.contrast, job.settings.brightness}, clock);
      first_pass = false;
    }

    const int page_number = job.page_count;
    if (!job.skip_page) std::fprintf(messages, "INFO: Starting page %d.\n", page_number);
    dump_header(messages, page_number, header);

    page_request request;
    request.width = header.cupsWidth;
    request.height = header.cupsHeight;
    request.bytes_per_line = header.cupsBytesPerLine;
    request.media_type = header.cupsMediaType;
    request.page_size[0] = header.PageSize[0];
    request.page_size[1] = header.PageSize[1];
    request.orientation = job.settings.orientation;
    request.media_name = job.settings.media_name;
    if (!stream.start_page(request, job.skip_page)) {
      failure = "ERROR: Not enough memory for a page " + std::to_string(header.cupsWidth) +
                " pixels wide.\n";
      // The page was never begun: end the job after the pages already sent.
      --job.page_count;
      job.end_of_stream = true;
      if (job.sides_per_set <= 0) stream.end_document();
      break;
    }

    bool short_page = false;
    const int32_t page_lines = static_cast<int32_t>(header.cupsHeight);
    const uint32_t read_length = stream.page().read_length;
    // Cancel is checked before each line, so a cancel ends the page at a line boundary.
    while (stream.lines_taken() < page_lines) {
      if (cancel_requested()) {
        cancelled = true;
        break;
      }
      // The raster line goes straight into its row of the contone band.
      if (cupsRasterReadPixels(raster, stream.line_buffer(), read_length) == 0) {
        // A cancel interrupts a read that waits for data: that is no fault of the raster.
        if (cancel_requested()) {
          cancelled = true;
        } else {
          short_page = true;
        }
        break;
      }
      stream.take_line();
      // A failed write stops reading, and the lookahead below then treats this page as the last.
      if (out.failed()) break;
    }

    // Look ahead: the next page header tells whether this page is the last.
    if (cancelled || out.failed()) {
      job.end_of_stream = true;
    } else if (!cupsRasterReadHeader2(raster, &header)) {
      job.end_of_stream = true;
    } else if (const char* problem = check_page_header(header)) {
      failure = "ERROR: Unsupported raster data on page " + std::to_string(page_number + 1) +
                ": " + problem + ".\n";
      job.end_of_stream = true;
    }
    // This is set after the lookahead, so a short page's message replaces any message from the
    // header read.
    if (short_page) {
      failure = "ERROR: The raster data of page " + std::to_string(page_number) + " ended after " +
                std::to_string(stream.lines_taken()) + " of " + std::to_string(page_lines) +
                " lines.\n";
    }

    // A page read while skip_page is set is a dropped filler: it is still read and ended, but it
    // gets no INFO or PAGE: line.
    const bool printed = !job.skip_page;
    // last_page_flag reads end_of_stream, which the lookahead has just settled.
    stream.end_page(last_page_flag(job));
    if (printed) std::fprintf(messages, "PAGE: %d %d\n", page_number, copies > 0 ? copies : 1);
    // Runs after every page, dropped ones included; it may write the end record and sets or clears
    // skip_page for the next pass.
    sequence_pages(job, out);
    if (job.end_of_stream) break;
  }

  stream.end_job();

  // A write failure outranks a stored raster error, and both outrank a cancel, which exits with 0.
  if (out.failed()) {
    std::fprintf(messages, "ERROR: Unable to write the print data: %s\n", std::strerror(out.error()));
    return 1;
  }
  if (!failure.empty()) {
    std::fputs(failure.c_str(), messages);
    return 1;
  }
  if (cancelled) {
    std::fputs("INFO: Job canceled; the printer was told that the job ends here.\n", messages);
    return 0;
  }
  std::fputs("INFO: Ready to print.\n", messages);
  return 0;
}

}  // namespace tessaband
