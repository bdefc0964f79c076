// Hostile and broken input through the real executable: every case ends
// with the expected status and message, and standard output is either empty
// or a valid stream holding what was completed; never a crash or a hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "filter_run.h"
#include "raster_fixture.h"

namespace tessaband {
namespace {

using test::fixture_page;
using test::temp_dir;

// Path of the filter executable, set at build time.
const std::string filter = TESSABAND_FILTER_PATH;

// Starts the filter on a raster file with standard error discarded; its
// standard output is readable from `out`.
pid_t start_filter(const std::string& raster, int& out) {
  int p[2];
  if (pipe(p) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    // Child: standard output into the pipe, then the CUPS filter arguments job id, user, title,
    // copies, empty options and file.
    dup2(p[1], 1);
    close(p[0]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    execl(filter.c_str(), filter.c_str(), "1", "u", "t", "1", "", raster.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails; _exit skips the test framework's exit handlers in the child.
    _exit(127);
  }
  // The parent closes its write end so that read returns 0 once the child has exited.
  close(p[1]);
  out = p[0];
  return pid;
}

// Pixels follow a diagonal tone ramp, e.g. pixel (1, 1) holds 20 and pixel (40, 0) holds 24;
// lines_written goes to the fixture unchanged.
fixture_page page(uint32_t width, uint32_t height, int64_t lines_written = -1) {
  fixture_page p = test::blank_page(width, height, 0);
  p.pixel = [](uint32_t x, uint32_t y) { return static_cast<uint8_t>((x * 7 + y * 13) & 0xff); };
  p.lines_written = lines_written;
  return p;
}

// Takes the page by value, so each case edits its own copy of the header.
fixture_page with_header(fixture_page p, void (*change)(cups_page_header2_t&)) {
  change(p.header);
  return p;
}

enum class output { empty, valid };

struct bad_input {
  const char* name;
  std::vector<fixture_page> pages;
  // Bytes taken off the end of the written file, as the cases show: half a header plus 300 * 300
  // from one page leaves half its header, and 150 + 299 * 300 from two 300-line pages leaves 150
  // bytes of page 2's first line, hence 0 of 300 lines.
  size_t cut_bytes;
  // Passed as the filter's options argument.
  std::string options;
  int status;
  const char* message;  // a line of standard error must contain it
  output out;
  // Pages that parse_valid must find; checked only when output is valid.
  size_t printed_pages;
};

TEST(BadInput, EveryCaseEndsCleanly) {
  const fixture_page good = page(300, 300);
  // Boundaries: widths 255, 256 and 257 give strides of 32, 32 and 64 bytes; height 256 makes one
  // full band, 257 a full band and a 1-line band, 511 a full band and a 255-line band; widths from
  // 2^20 up exceed max_page_width.
  const bad_input cases[] = {
      {"no pages", {}, 0, "", 1, "ERROR: No pages found!", output::empty, 0},
      {"ends inside the first header", {good}, sizeof(cups_page_header2_t) / 2 + 300 * 300, "", 1,
       "ERROR: No pages found!", output::empty, 0},
      {"ends inside a line", {good, good}, 150 + 299 * 300, "", 1,
       "ERROR: The raster data of page 2 ended after 0 of 300 lines", output::valid, 2},
      {"ends between pages", {good, good}, 0, "", 0, "INFO: Ready to print.", output::valid, 2},
      {"width 0", {page(0, 10)}, 0, "", 1, "ERROR:", output::empty, 0},
      {"width 1", {page(1, 10)}, 0, "", 0, "INFO: Ready to print.", output::valid, 1},
      {"width 255", {page(255, 10)}, 0, "", 0, "INFO: Ready to print.", output::valid, 1},
      {"width 256", {page(256, 10)}, 0, "", 0, "INFO: Ready to print.", output::valid, 1},
      {"width 257", {page(257, 10)}, 0, "", 0, "INFO: Ready to print.", output::valid, 1},
      {"width 2^20", {page(1u << 20, 10, 0)}, 0, "", 1, "ERROR:", output::empty, 0},
      {"width 2^28", {page(1u << 28, 10, 0)}, 0, "", 1, "ERROR:", output::empty, 0},
      {"width 2^31", {page(1u << 31, 10, 0)}, 0, "", 1, "ERROR:", output::empty, 0},
      {"width 2^32 - 1", {page(0xffffffffu, 10, 0)}, 0, "", 1, "ERROR:", output::empty, 0},
      {"height 1", {page(100, 1)}, 0, "", 0, "INFO: Ready to print.", output::valid, 1},
      {"height 255", {page(100, 255)}, 0, "", 0, "INFO: Ready to print.", output::valid, 1},
      {"height 256", {page(100, 256)}, 0, "", 0, "INFO: Ready to print.", output::valid, 1},
      {"height 257", {page(100, 257)}, 0, "", 0, "INFO: Ready to print.", output::valid, 1},
      {"height 511", {page(100, 511)}, 0, "", 0, "INFO: Ready to print.", output::valid, 1},
      {"height above 2^31", {page(100, 0x80000001u, 3)}, 0, "", 1, "ERROR:", output::empty, 0},
      {"height 2^32 - 1", {page(100, 0xffffffffu, 3)}, 0, "", 1, "ERROR:", output::empty, 0},
      {"bytes per line larger than the width",
       {with_header(page(100, 10), [](cups_page_header2_t& h) { h.cupsBytesPerLine = 1000; })}, 0, "", 1, "ERROR:",
       output::empty, 0},
      {"bytes per line smaller than the width",
       {with_header(page(1000, 10), [](cups_page_header2_t& h) { h.cupsBytesPerLine = 100; })}, 0, "", 1, "ERROR:",
       output::empty, 0},
      {"1-bit page",
       {with_header(page(800, 10), [](cups_page_header2_t& h) {
          // Each odd-depth header keeps bytes per line consistent with its width (800 one-bit
          // pixels, 50 two-byte or three-byte pixels), so only the depth or colour space sets it
          // apart.
          h.cupsBitsPerColor = 1;
          h.cupsBitsPerPixel = 1;
          h.cupsBytesPerLine = 100;
        })},
       0, "", 1, "ERROR:", output::empty, 0},
      {"16-bit page",
       {with_header(page(50, 10), [](cups_page_header2_t& h) {
          h.cupsBitsPerColor = 16;
          h.cupsBitsPerPixel = 16;
          h.cupsBytesPerLine = 100;
        })},
       0, "", 1, "ERROR:", output::empty, 0},
      {"24-bit page",
       {with_header(page(50, 10), [](cups_page_header2_t& h) {
          h.cupsBitsPerPixel = 24;
          h.cupsBytesPerLine = 150;
          h.cupsColorSpace = CUPS_CSPACE_RGB;
          h.cupsNumColors = 3;
        })},
       0, "", 1, "ERROR:", output::empty, 0},
      {"bad page after good pages",
       {good, good, with_header(page(50, 10), [](cups_page_header2_t& h) {
          // The two good pages before the rejected one still appear in valid output.
          h.cupsBitsPerColor = 16;
          h.cupsBitsPerPixel = 16;
          h.cupsBytesPerLine = 100;
        })},
       0, "", 1, "ERROR: Unsupported raster data on page 3", output::valid, 2},
      {"options that are not numbers", {good}, 0, "CaBrightness=dark CaContrast=x5 Resolution=", 0,
       "INFO: Ready to print.", output::valid, 1},
      {"options that overflow 32 bits", {good}, 0,
       "CaBrightness=99999999999999999999 CaContrast=-4294967296 "
       "com.apple.print.PrintSettings.PMTotalBeginPages..n.=4294967299",
       0, "INFO: Ready to print.", output::valid, 1},
      {"empty options", {good}, 0, "CaBrightness= CaContrast= PageSize= media= orientation-requested=", 0,
       "INFO: Ready to print.", output::valid, 1},
      {"sets that mean nothing", {good, good}, 0,
       "com.apple.print.PrintSettings.PMTotalBeginPages..n.=-5 com.apple.print.PrintSettings.PMLayoutColumns..n.=0", 0,
       "INFO: Ready to print.", output::valid, 2},
  };
  for (const bad_input& c : cases) {
    temp_dir dir;
    const std::string ras = dir.path("in.ras");
    // An empty file stands for a stream with no pages.
    if (c.pages.empty()) {
      std::ofstream(ras).close();
    } else {
      test::write_raw_raster(ras, c.pages, c.cut_bytes);
    }
    // Same arguments as start_filter, with the case's options.
    const auto r = test::run_executable(filter, {"1", "u", "t", "1", c.options}, ras, 60);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
    // A failing run must not also report itself ready.
    if (c.status != 0) {
      EXPECT_EQ(r.err.find("Ready to print"), std::string::npos) << c.name;
    }
    // Undefined-behaviour sanitizer reports go to standard error and fail the case.
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << c.name << "\n" << r.err;  // UBSan
    if (c.out == output::empty) {
      EXPECT_TRUE(r.out.empty()) << c.name;
    } else {
      // Valid output must parse and hold the expected number of pages.
      const auto model = test::parse_valid(r.out);
      EXPECT_EQ(model.pages.size(), c.printed_pages) << c.name;
    }
  }
}

// SIGTERM at random moments of a long job: the output always validates and
// the filter always exits promptly. Before the handler is installed the
// default action ends the process, with nothing written yet.
TEST(Faults, SigtermAtRandomMoments) {
  temp_dir dir;
  const std::string ras = dir.path("in.ras");
  test::write_raw_raster(ras, {page(2000, 1500), page(2000, 1500), page(2000, 1500)});
  // Fixed seed: every run tries the same 100 delays, each under 60 ms.
  std::mt19937 rng(17);
  for (int trial = 0; trial < 100; ++trial) {
    int out_fd = -1;
    const pid_t pid = start_filter(ras, out_fd);
    ASSERT_GT(pid, 0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> out;
    const int delay_us = static_cast<int>(rng() % 60000);
    bool signalled = false;
    char buf[65536];
    // Non-blocking reads let the loop send the signal on time even when no output arrives; usleep
    // keeps it from spinning.
    fcntl(out_fd, F_SETFL, O_NONBLOCK);
    for (;;) {
      const ssize_t n = read(out_fd, buf, sizeof buf);
      if (n > 0) {
        out.insert(out.end(), buf, buf + n);
      } else if (n == 0) {
        // End of file: the child has closed standard output.
        break;
      } else {
        usleep(200);
      }
      const auto elapsed = std::chrono::steady_clock::now() - start;
      if (!signalled && elapsed > std::chrono::microseconds(delay_us)) {
        kill(pid, SIGTERM);
        signalled = true;
      }
      // A trial still reading after 30 seconds fails as a hang.
      ASSERT_LT(elapsed, std::chrono::seconds(30)) << "trial " << trial;
    }
    close(out_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by SIGTERM is accepted only with empty output; any other ending must be exit status 0
    // with output that parses.
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGTERM) << trial;
      EXPECT_TRUE(out.empty()) << trial;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << trial;
      test::parse_valid(out);
    }
  }
}

// A raster stream that stalls: the filter waits without using the
// processor, and ends cleanly when the stream is closed.
TEST(Faults, StalledStreamWaitsAndEndsWhenClosed) {
  temp_dir dir;
  const std::string ras = dir.path("in.ras"), fifo = dir.path("fifo");
  test::write_raw_raster(ras, {page(1000, 1000)});
  const std::vector<uint8_t> raster = test::read_file(ras);
  // A FIFO lets the test hold the raster stream open with no more data arriving.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int out_fd = -1;
  const pid_t pid = start_filter(fifo, out_fd);
  ASSERT_GT(pid, 0);
  // Blocks until the filter opens the read end.
  const int w = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  ASSERT_EQ(write(w, raster.data(), raster.size() / 2), static_cast<ssize_t>(raster.size() / 2));
  // Gives the filter time to consume the first half and block.
  usleep(300000);
  // Sum of fields 14 and 15 of /proc/<pid>/stat, user and system time in clock ticks, read as
  // whitespace-separated tokens.
  auto cpu_ticks = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 15 && stat >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stol(field);
    }
    return ticks;
  };
  const long before = cpu_ticks();
  sleep(1);
  const long after = cpu_ticks();
  EXPECT_LE(after - before, 2) << "the filter used the processor while waiting";
  // Closing the writer ends the stream halfway through the page.
  close(w);
  std::vector<uint8_t> out;
  char buf[65536];
  ssize_t n;
  while ((n = read(out_fd, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  close(out_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // The cut page still appears once in the parsed output.
  EXPECT_EQ(WEXITSTATUS(status), 1);  // the page was cut short
  const auto model = test::parse_valid(out);
  EXPECT_EQ(model.pages.size(), 1u);
}

}  // namespace
}  // namespace tessaband
