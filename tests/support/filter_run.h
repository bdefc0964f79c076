// Runs the job loop in-process over a raster file and captures its stream
// and messages; or runs the real executable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stream_parser.h"

namespace tessaband::test {

struct filter_result {
  int status = -1;
  std::vector<uint8_t> stream;
  std::string messages;
};

// In-process: the job loop with a fixed clock over the raster at `path`.
filter_result run_filter_in_process(const std::string& path, const std::string& options,
                                    const std::string& copies = "1", const std::string& user = "alice",
                                    const std::string& title = "title");

// The real executable: argv after the program name, stdin from `stdin_path`
// (or /dev/null when empty). `timeout_s` guards against hangs.
struct process_result {
  int status = -1;   // exit status, or 128 + signal
  std::vector<uint8_t> out;
  std::string err;
  double seconds = 0;
};
process_result run_executable(const std::string& program, const std::vector<std::string>& args,
                              const std::string& stdin_path = "", int timeout_s = 60);

// Letters of the records, in order ("JDCSGPBFET"); parse failures fail the test.
std::string record_letters(const std::vector<uint8_t>& stream);

// Parses a stream that must be valid.
inspect::stream_model parse_valid(const std::vector<uint8_t>& stream);

}  // namespace tessaband::test
