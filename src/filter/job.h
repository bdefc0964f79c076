// The filter's job loop: one pass per raster page, from the first page
// header to the end-of-job record.
#pragma once

#include <cups/raster.h>

#include <csignal>
#include <cstdio>
#include <ctime>

#include "stream/writer.h"

namespace tessaband {

struct filter_arguments {
  const char* user = "";
  const char* title = "";
  const char* copies = "1";
  const char* options = "";
  // Local time written into the J record; 0 means "now".
  std::time_t clock = 0;
  // Set asynchronously (SIGTERM) to end the job after the current line.
  const volatile std::sig_atomic_t* cancel = nullptr;
};

// Checks a page header against the layout the filter takes (8-bit,
// one-colour, one byte per pixel, sizes the records can carry). Returns
// nullptr when it fits, else what is wrong, for an ERROR: line.
const char* check_page_header(const cups_page_header2_t& header);

// Runs the job over an open raster reader, writing the command stream to
// `out` and messages to `messages`. Returns the exit status.
int run_job(const filter_arguments& args, cups_raster_t* raster, stream_writer& out,
            std::FILE* messages);

}  // namespace tessaband
