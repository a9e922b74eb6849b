// The frame of the process: the allocator's thresholds, the standard descriptors and SIGPIPE at
// start-up, and the three ways the process ends besides returning from the loop.

#include "process.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>

#include "heap_settings.hpp"
#include "pipe_buffers.hpp"
#include "streams.hpp"
#include "texts.hpp"

namespace engine {

namespace {

// Room for the decimal text of any 64-bit number.
constexpr std::size_t decimal_room = 20;

// The decimal text of the number, in the caller's buffer.
template <typename Number>
std::string_view format_number(char (&buffer)[decimal_room], Number value) {
  return std::string_view(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// At most once per process: one last flush of standard output, errors ignored, then no buffer.
void clean_up() {
  static bool done = false;
  if (done) return;
  done = true;
  StdoutWriter& out = StdoutWriter::instance();
  if (!out.try_lock()) return;
  out.finish();
  out.unlock();
}

// Which of the standard descriptors 0..2 are not open.
void find_missing_descriptors(bool (&missing)[3]) {
  pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  for (;;) {
    if (::poll(fds, 3, 0) != -1) {
      for (int fd = 0; fd < 3; ++fd)
        missing[fd] = (fds[fd].revents & POLLNVAL) != 0;
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EINVAL || errno == EAGAIN || errno == ENOMEM) break;
    std::abort();
  }
  for (int fd = 0; fd < 3; ++fd)
    missing[fd] = ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

int open_dev_null() {
  const int fd = ::open("/dev/null", O_RDWR, 0);
  if (fd == -1) std::abort();
  return fd;
}

// Fills each missing standard descriptor from /dev/null, in ascending order; the lowest free
// number is always the missing one.
void reopen_standard_descriptors() {
  bool missing[3];
  find_missing_descriptors(missing);
  int dev_null = -1;
  for (int fd = 0; fd < 3; ++fd) {
    if (!missing[fd]) continue;
    if (dev_null == -1) {
      dev_null = open_dev_null();
    } else if (::dup(dev_null) == -1) {
      open_dev_null();
    }
  }
}

}  // namespace

void start_process() {
  settle_heap_thresholds();
  reopen_standard_descriptors();
  widen_standard_pipes();
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) std::abort();
}

void memory_exhausted(std::size_t size) noexcept {
  // Formatted in a stack buffer: there is no memory left to format it with.
  using texts::allocation_failed;
  using texts::allocation_failed_end;
  char message[allocation_failed.size() + decimal_room + allocation_failed_end.size()];
  char* end = std::copy(allocation_failed.begin(), allocation_failed.end(), message);
  end = std::to_chars(end, message + sizeof message, size).ptr;
  end = std::copy(allocation_failed_end.begin(), allocation_failed_end.end(), end);
  write_stderr_ignoring_errors(std::string_view(message, end - message));
  std::abort();
}

void* resize_block(void* data, std::size_t capacity) {
  const std::size_t old_size = data == nullptr ? 0 : ::malloc_usable_size(data);
  void* resized = std::realloc(data, capacity);
  if (resized == nullptr) memory_exhausted(capacity);
  release_outgrown_heap(old_size, capacity);
  return resized;
}

void exit_process(int status) {
  clean_up();
  std::exit(status);
}

void internal_failure(std::string_view message, SourcePosition where) {
  static bool reporting = false;
  if (reporting) std::abort();  // failed again while reporting
  reporting = true;

  using namespace std::string_view_literals;
  char tid[decimal_room];
  char line[decimal_room];
  char column[decimal_room];
  // Only one report can be made per process, so the note on backtraces always comes with it.
  const std::string_view report[] = {
      "\n"sv,
      texts::internal_failure_in,
      format_number(tid, ::gettid()),
      ") at "sv,
      where.file_name(),
      ":"sv,
      format_number(line, where.line()),
      ":"sv,
      format_number(column, where.column()),
      ":\n"sv,
      message,
      "\n"sv,
      texts::backtrace_note,
  };
  for (std::string_view piece : report)
    write_stderr_ignoring_errors(piece);
  clean_up();
  std::exit(101);
}

}  // namespace engine
