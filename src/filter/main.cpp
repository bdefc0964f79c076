// tessaband: CUPS filter from 8-bit one-colour CUPS raster to the printer's
// command stream.
//
//   tessaband job-id user title copies options [file]
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "filter/job.h"
#include "stream/writer.h"

namespace {

volatile std::sig_atomic_t cancel_requested = 0;

extern "C" void on_sigterm(int) { cancel_requested = 1; }

}  // namespace

int main(int argc, char* argv[]) {
  std::setbuf(stderr, nullptr);
  if (argc != 6 && argc != 7) {
    std::fputs("ERROR: tessaband job-id user title copies options [file]\n", stderr);
    return 1;
  }

  int fd = 0;
  if (argc == 7) {
    fd = open(argv[6], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::perror("ERROR: Unable to open raster file - ");
      sleep(1);
      return 1;
    }
  }

  // A reader that goes away must not kill the filter mid-record: the failed
  // write is seen and reported instead. Cancel ends the job after the
  // current line, with the page and the job properly closed.
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction term {};
  term.sa_handler = on_sigterm;
  sigemptyset(&term.sa_mask);
  sigaction(SIGTERM, &term, nullptr);

  tessaband::filter_arguments args;
  args.user = argv[2];
  args.title = argv[3];
  args.copies = argv[4];
  args.options = argv[5];
  args.cancel = &cancel_requested;

  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
  int status;
  {
    tessaband::stream_writer out(STDOUT_FILENO);
    status = tessaband::run_job(args, raster, out, stderr);
  }
  cupsRasterClose(raster);
  if (fd != 0) close(fd);
  return status;
}
