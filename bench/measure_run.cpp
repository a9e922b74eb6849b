// Runs one program and reports its wall time, peak resident memory and exit status.
//
//   measure-run REPORT_FD PROGRAM [ARGUMENTS...]
//
// The program inherits the standard streams. When it has ended, one line goes to descriptor
// REPORT_FD: nanoseconds from spawn to exit, the peak resident set in KiB, and the exit status
// (the negated signal number when a signal ended it).
//
// The peak resident set that the kernel reports for a child includes the memory of the process
// that spawned it, up to the moment of the exec. Spawned straight from a large script, every
// figure would carry the script's own size; spawned from this small program it carries almost
// nothing.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace {

long long now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: measure-run REPORT_FD PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  int report_fd = std::atoi(argv[1]);
  // The measured program must not hold the report descriptor.
  if (fcntl(report_fd, F_SETFD, FD_CLOEXEC) != 0) {
    std::perror("measure-run: report descriptor");
    return 2;
  }

  long long start = now_ns();
  pid_t pid;
  int error = posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ);
  if (error != 0) {
    errno = error;
    std::perror("measure-run: spawn");
    return 2;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("measure-run: wait");
      return 2;
    }
  }
  long long elapsed = now_ns() - start;

  int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  char line[96];
  int size =
      std::snprintf(line, sizeof line, "%lld %ld %d\n", elapsed, usage.ru_maxrss, exit_status);
  if (write(report_fd, line, static_cast<std::size_t>(size)) != size) return 2;
  return 0;
}
