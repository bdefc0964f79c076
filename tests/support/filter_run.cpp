/*
 * Runs the filter two ways for tests: in process, by calling run_job on a raster file with a fixed
 * clock and capturing the stream and messages in memory, or as the real executable, spawned with
 * its standard input, output and error redirected. The spawn path reads both output pipes together
 * with poll, kills the child after the timeout and reports its exit status or 128 plus the signal.
 * parse_valid and record_letters wrap the stream parser so that any parse failure becomes a test
 * failure.
 */
#include "filter_run.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "filter/job.h"
#include "stream/writer.h"

// Passed to posix_spawn so the child inherits the test process's environment.
extern char** environ;

namespace tessaband::test {

filter_result run_filter_in_process(const std::string& path, const std::string& options,
                                    const std::string& copies, const std::string& user,
                                    const std::string& title) {
  filter_result r;
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << path;
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
  char* text = nullptr;
  size_t text_size = 0;
  // open_memstream collects the messages in a buffer that grows as needed; text and text_size are
  // valid only after a flush or close.
  FILE* messages = open_memstream(&text, &text_size);
  filter_arguments args;
  args.user = user.c_str();
  args.title = title.c_str();
  args.copies = copies.c_str();
  args.options = options.c_str();
  args.clock = 1700000000;  // 2023-11-14 22:13:20 UTC
  {
    stream_writer out(&r.stream);
    r.status = run_job(args, raster, out, messages);
  }
  // The messages stream must be closed before text and text_size are read, then the buffer is
  // copied and freed.
  std::fclose(messages);
  r.messages.assign(text, text_size);
  std::free(text);
  cupsRasterClose(raster);
  close(fd);
  return r;
}

process_result run_executable(const std::string& program, const std::vector<std::string>& args,
                              const std::string& stdin_path, int timeout_s) {
  process_result r;
  int out_pipe[2], err_pipe[2];
  // If a pipe cannot be created, the result keeps its default status of -1 with no output.
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With no path given, standard input is /dev/null, so the child reads end of file at once.
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // The child closes the read ends so only the parent holds them.
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the write ends so each pipe reports end of file once the child and its
  // descendants have closed theirs.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return r;
  }
  // Both pipes are polled together, so a child that fills one pipe is never blocked while the
  // other is being read.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The deadline is checked on every pass, and poll waits at most 200 ms, so a hang is caught
    // soon after timeout_s runs out.
    if (elapsed > std::chrono::seconds(timeout_s)) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << program << " did not end within " << timeout_s << " s";
      break;
    }
    // A poll timeout or an interruption just loops back to the deadline check.
    if (poll(fds, 2, 200) <= 0) continue;
    for (pollfd& p : fds) {
      // POLLHUP is included so a pipe closed with no data left is read once, returns 0, and is
      // then closed.
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(p.fd, buf, sizeof buf);
      if (n <= 0) {
        close(p.fd);
        p.fd = -1;
        --open_fds;
      } else if (&p == &fds[0]) {
        r.out.insert(r.out.end(), buf, buf + n);
      } else {
        r.err.append(buf, static_cast<size_t>(n));
      }
    }
  }
  // After a timeout, pipes still open are closed here.
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int wstatus = 0;
  // The child is reaped here in every case, including after SIGKILL.
  waitpid(pid, &wstatus, 0);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A child killed by SIGKILL (signal 9) is reported as 137.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

inspect::stream_model parse_valid(const std::vector<uint8_t>& stream) {
  inspect::stream_model model;
  std::vector<inspect::violation> violations;
  const bool ok = inspect::parse_stream(stream.data(), stream.size(), false, model, violations);
  // Reports the first violation and its offset, or "?" when the parser gave none.
  EXPECT_TRUE(ok) << (violations.empty() ? std::string("?")
                                         : violations[0].what + " at offset " + std::to_string(violations[0].offset));
  return model;
}

std::string record_letters(const std::vector<uint8_t>& stream) {
  const inspect::stream_model model = parse_valid(stream);
  std::string s;
  for (const auto& r : model.records) s += r.letter;
  return s;
}

}  // namespace tessaband::test
