// The real tessaband executable: arguments, input files, messages, exit
// statuses and output failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "filter_run.h"
#include "raster_fixture.h"

namespace tessaband {
namespace {

using test::run_executable;
using test::temp_dir;

// Path of the filter executable that every test in this file runs.
const std::string filter = TESSABAND_FILTER_PATH;

TEST(FilterCli, WrongArgumentCountsPrintTheUsageOnly) {
  // Three argument lists are rejected here: four arguments (one short of the five required ones),
  // seven (one more than the optional file allows) and none at all.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"1", "u", "t", "1"}, {"1", "u", "t", "1", "", "f", "x"}, {}}) {
    const auto r = run_executable(filter, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: tessaband job-id user title copies options [file]\n");
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(FilterCli, UnopenableRasterFileIsReportedAfterAPause) {
  // The directory is created empty, so "missing.ras" inside it is certain not to exist.
  temp_dir dir;
  const auto r = run_executable(filter, {"1", "u", "t", "1", "", dir.path("missing.ras")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: Unable to open raster file - : No such file or directory\n");
  EXPECT_TRUE(r.out.empty());
  // The measured wall-clock time must be at least 0.9 s, so the filter is required to wait before
  // it fails rather than exit at once.
  EXPECT_GE(r.seconds, 0.9);
  if (geteuid() != 0) {  // root reads any file
    const std::string locked = dir.path("locked.ras");
    test::write_raster(locked, {test::blank_page(8, 8)});
    // Mode 0 removes every permission, so opening the file fails with EACCES rather than ENOENT.
    chmod(locked.c_str(), 0);
    const auto l = run_executable(filter, {"1", "u", "t", "1", "", locked});
    EXPECT_EQ(l.err, "ERROR: Unable to open raster file - : Permission denied\n");
  }
}

TEST(FilterCli, InputWithoutPages) {
  temp_dir dir;
  const std::string garbage = dir.path("garbage");
  // A text file that begins like PostScript, so the input is readable but holds no raster data.
  FILE* f = std::fopen(garbage.c_str(), "w");
  std::fputs("%!PS-Adobe-3.0 this is not a raster\n", f);
  std::fclose(f);
  struct example {
    std::vector<std::string> args;
    std::string stdin_path;
  };
  const example cases[] = {
      {{"1", "u", "t", "1", ""}, ""},                    // empty standard input
      {{"1", "u", "t", "1", ""}, garbage},               // not a raster
      {{"1", "u", "t", "1", "", garbage}, ""},           // the same as a file argument
      {{"1", "u", "t", "1", "", dir.dir()}, ""},         // a directory
  };
  // Each kind of pageless input must give the same status, the same single error line and no bytes
  // on standard output.
  for (const example& e : cases) {
    const auto r = run_executable(filter, e.args, e.stdin_path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: No pages found!\n");
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(FilterCli, ReadsStandardInputOrTheNamedFile) {
  temp_dir dir;
  const std::string ras = dir.path("in.ras");
  // Two pages of different sizes and grey levels (300 x 300 at 128, then 300 x 10 at 0), so both
  // the page loop and the page-change messages are exercised.
  test::write_raster(ras, {test::blank_page(300, 300, 128), test::blank_page(300, 10, 0)});
  const auto from_stdin = run_executable(filter, {"1", "bob", "t", "2", "Resolution=300dpi"}, ras);
  const auto from_file = run_executable(filter, {"1", "bob", "t", "2", "Resolution=300dpi", ras});
  EXPECT_EQ(from_stdin.status, 0);
  EXPECT_EQ(from_file.status, 0);
  // Only the standard-input run is checked letter by letter; the named-file run is then compared
  // with it byte for byte.
  EXPECT_EQ(test::record_letters(from_stdin.out), "JDCSGPBBFPBFET");
  // Identical apart from the J record's clock.
  ASSERT_EQ(from_stdin.out.size(), from_file.out.size());
  // The outputs are copied because the masking below changes them.
  std::vector<uint8_t> a = from_stdin.out, b = from_file.out;
  // Zeroes the same 14 bytes (offsets 52 to 65) in both copies so the byte comparison ignores that
  // span.
  std::fill(a.begin() + 4 + 12 + 36, a.begin() + 4 + 12 + 50, 0);
  std::fill(b.begin() + 4 + 12 + 36, b.begin() + 4 + 12 + 50, 0);
  EXPECT_EQ(a, b);
  // In CUPS's "PAGE: number copies" form, page 1 must be reported with 2 copies immediately before
  // page 2 is announced.
  EXPECT_NE(from_file.err.find("PAGE: 1 2\nINFO: Starting page 2."), std::string::npos) << from_file.err;
  // "INFO: Ready to print.\n" is exactly 22 characters, so this checks that it is the final
  // message.
  EXPECT_EQ(from_file.err.substr(from_file.err.size() - 22), "INFO: Ready to print.\n");
}

// Runs the filter with its standard output replaced by `setup` in the child.
struct output_case {
  // Label added to each failure message so the failing case can be told apart.
  const char* name;
  int (*open_output)();  // returns the descriptor for standard output, or -1 to close it
};

TEST(FilterCli, FailedOutputIsAnErrorNotASuccess) {
  temp_dir dir;
  const std::string ras = dir.path("in.ras");
  // Noise does not compress: megabytes of output, more than a pipe holds.
  test::write_raster(ras, {{test::k8_header(2000, 3000), [](uint32_t x, uint32_t y) {
                              return static_cast<uint8_t>((x * 2654435761u) ^ (y * 40503u) ^ (x * y));
                            }, -1}});
  const output_case cases[] = {
      {"full disk", [] { return open("/dev/full", O_WRONLY); }},
      {"closed standard output", [] { return -1; }},
      {"reader exits early", [] {
         int p[2];
         if (pipe(p) != 0) return -1;
         close(p[0]);  // nobody reads: writes fail with EPIPE
         return p[1];
       }},
  };
  // Each case forks a child that installs its own standard output, sends standard error into a
  // pipe and then runs the filter.
  for (const output_case& c : cases) {
    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    const pid_t pid = fork();
    // Only the child takes this branch; _exit(127) keeps a failed exec from running the rest of
    // the test inside the child.
    if (pid == 0) {
      const int fd = c.open_output();
      if (fd < 0) {
        // With descriptor 1 closed, every write to standard output fails with EBADF.
        close(1);
      } else {
        dup2(fd, 1);
      }
      dup2(err_pipe[1], 2);
      execl(filter.c_str(), filter.c_str(), "1", "u", "t", "1", "", ras.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent must drop its copy of the write end, otherwise the read loop below never sees end
    // of file.
    close(err_pipe[1]);
    std::string err;
    char buf[4096];
    ssize_t n;
    while ((n = read(err_pipe[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // In the closed-pipe case a write raises SIGPIPE unless the filter handles it, so a normal
    // exit is required here, not death by signal.
    EXPECT_TRUE(WIFEXITED(status)) << c.name << ": killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.name;
    EXPECT_NE(err.find("ERROR: Unable to write the print data"), std::string::npos) << c.name << ": " << err;
    // A run whose output failed must never report success.
    EXPECT_EQ(err.find("Ready to print"), std::string::npos) << c.name;
  }
}

TEST(FilterCli, CancelEndsThePageAndTheJobCleanly) {
  temp_dir dir;
  const std::string fifo = dir.path("raster.fifo");
  // A FIFO makes the filter's reads block until this test writes, so the cancel can arrive while a
  // page is only partly delivered.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string ras = dir.path("in.ras");
  test::write_raster(ras, {test::blank_page(600, 2000, 100), test::blank_page(600, 2000, 100)});
  const std::vector<uint8_t> raster = test::read_file(ras);
  int out_pipe[2], err_pipe[2];
  ASSERT_EQ(pipe(out_pipe), 0);
  ASSERT_EQ(pipe(err_pipe), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    execl(filter.c_str(), filter.c_str(), "1", "u", "t", "1", "", fifo.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Feed the first page and part of the second, then stall and cancel.
  const int w = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  // The two pages are equal, so three quarters of the bytes end partway through the second page's
  // data.
  const size_t part = raster.size() * 3 / 4;
  ASSERT_EQ(write(w, raster.data(), part), static_cast<ssize_t>(part));
  // The 0.3 s pause lets the filter consume what was written and block on the next read before
  // SIGTERM is sent.
  usleep(300000);
  kill(pid, SIGTERM);
  // The 0.1 s pause lets the signal arrive while the read is still stalled.
  usleep(100000);
  close(w);  // the stalled read returns; the filter then sees the cancel
  std::vector<uint8_t> out;
  std::string err;
  char buf[65536];
  ssize_t n;
  while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  while ((n = read(err_pipe[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << err;
  const inspect::stream_model m = test::parse_valid(out);
  // Even when cancelled, the output must parse as a valid stream with both pages, the second
  // flagged as last, one end record and a terminated stream.
  ASSERT_EQ(m.pages.size(), 2u) << err;
  EXPECT_EQ(m.pages[1].last_page_flag, 1u);
  EXPECT_EQ(m.end_records, 1);
  EXPECT_TRUE(m.terminated);
  // A cancelled job counts as a successful exit, status 0.
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  EXPECT_NE(err.find("INFO: Job canceled"), std::string::npos) << err;
  EXPECT_EQ(err.find("Ready to print"), std::string::npos) << err;
}

}  // namespace
}  // namespace tessaband
