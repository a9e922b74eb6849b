#include "streams.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "heap_settings.hpp"

extern "C" int __xpg_strerror_r(int error, char* buffer, std::size_t size);

namespace engine {

namespace {

constexpr const char* kWriteWholeBufferFailed = "failed to write whole buffer";
constexpr const char* kWriteBufferedDataFailed = "failed to write the buffered data";

// Hands all of data to the descriptor with direct writes. EINTR is retried, EBADF drops the rest
// silently, a write of 0 bytes fails with the fixed message "failed to write whole buffer".
IoResult write_all(WriteCall write_call, int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = write_call(fd, data.data(), data.size());
    if (written > 0) {
      data.remove_prefix(static_cast<std::size_t>(written));
    } else if (written == 0) {
      return IoError::fixed(kWriteWholeBufferFailed);
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EBADF) {
      return std::nullopt;
    } else {
      return IoError::from_errno(errno);
    }
  }
  return std::nullopt;
}

// Writes to standard error, ignoring every failure (the failure report has nowhere else to go).
void write_to_stderr_ignoring_errors(std::string_view data) {
  static_cast<void>(write_all(::write, STDERR_FILENO, data));
}

// The decimal text of the number, in the caller's buffer.
template <typename Number>
std::string_view format_number(char (&buffer)[24], Number value) {
  return std::string_view(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// The length of the valid UTF-8 sequence at the start of bytes, or 0 when it is not valid; then
// `invalid` is the length of the maximal invalid prefix (the bytes one U+FFFD stands for).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t& invalid) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  invalid = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return 0;
    const unsigned char next = byte(i);
    if (next < low || next > high) return 0;
    low = 0x80;
    high = 0xBF;
    invalid = i + 1;
  }
  return length;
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

std::string IoError::text() const {
  if (fixed_message != nullptr) return fixed_message;
  char message[128] = {};
  __xpg_strerror_r(os_error, message, sizeof message);
  std::string text;
  append_utf8_lossy(text, std::string_view(message, ::strnlen(message, sizeof message)));
  text += " (os error ";
  text += std::to_string(os_error);
  text += ')';
  return text;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t invalid = 0;
    const std::size_t length = utf8_sequence_length(bytes, invalid);
    if (length != 0) {
      out.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    } else {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(invalid);
    }
  }
}

// ---- StdoutWriter ----

StdoutWriter& StdoutWriter::instance() noexcept {
  static StdoutWriter writer(STDOUT_FILENO);
  return writer;
}

StdoutWriter::StdoutWriter(int fd, WriteCall write_call) noexcept
    : fd_(fd), write_call_(write_call != nullptr ? write_call : ::write) {}

StdoutWriter::~StdoutWriter() {
  delete[] buffer_;
}

IoResult StdoutWriter::write_bytes(std::string_view data) {
  if (released_) return write_direct(data);
  if (buffer_ == nullptr) buffer_ = new char[capacity];

  const void* last_feed = ::memrchr(data.data(), '\n', data.size());
  if (last_feed == nullptr) {
    // A complete line still held goes out before a new one is started.
    if (buffered_ != 0 && buffer_[buffered_ - 1] == '\n') {
      if (IoResult error = flush()) return error;
    }
    return store(data);
  }

  const std::size_t lines_end = static_cast<const char*>(last_feed) - data.data() + 1;
  const std::string_view lines = data.substr(0, lines_end);
  if (buffered_ == 0) {
    if (IoResult error = write_direct(lines)) return error;
  } else {
    // Held bytes and the new lines leave together, in one write where they fit.
    if (IoResult error = store(lines)) return error;
    if (IoResult error = flush()) return error;
  }
  return store(data.substr(lines_end));
}

std::string_view StdoutWriter::free_space() noexcept {
  if (released_) return {};
  if (buffer_ == nullptr) buffer_ = new char[capacity];
  if (buffered_ != 0 && buffer_[buffered_ - 1] == '\n') return {};
  return {buffer_ + buffered_, capacity - buffered_};
}

IoResult StdoutWriter::store(std::string_view data) {
  const std::size_t free = capacity - buffered_;
  if (data.size() < free) {
    std::memcpy(buffer_ + buffered_, data.data(), data.size());
    buffered_ += data.size();
    return std::nullopt;
  }
  if (data.size() > free) {
    if (IoResult error = flush()) return error;
  }
  if (data.size() >= capacity) return write_direct(data);
  std::memcpy(buffer_ + buffered_, data.data(), data.size());
  buffered_ += data.size();
  return std::nullopt;
}

IoResult StdoutWriter::write_direct(std::string_view data) {
  return write_all(write_call_, fd_, data);
}

IoResult StdoutWriter::flush() {
  std::size_t written = 0;
  IoResult result;
  while (written < buffered_) {
    const ssize_t count = write_call_(fd_, buffer_ + written, buffered_ - written);
    if (count > 0) {
      written += static_cast<std::size_t>(count);
    } else if (count == 0) {
      result = IoError::fixed(kWriteBufferedDataFailed);
      break;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EBADF) {
      written = buffered_;
    } else {
      result = IoError::from_errno(errno);
      break;
    }
  }
  // Whatever was not written stays held, moved to the start of the buffer.
  if (written != 0) {
    std::memmove(buffer_, buffer_ + written, buffered_ - written);
    buffered_ -= written;
  }
  return result;
}

void StdoutWriter::finish() noexcept {
  static_cast<void>(flush());
  delete[] buffer_;
  buffer_ = nullptr;
  buffered_ = 0;
  released_ = true;
}

// ---- StdinReader ----

StdinReader& StdinReader::instance() noexcept {
  static StdinReader reader(STDIN_FILENO);
  return reader;
}

StdinReader::StdinReader(int fd, ReadCall read_call) noexcept
    : fd_(fd), read_call_(read_call != nullptr ? read_call : ::read) {}

StdinReader::~StdinReader() {
  delete[] buffer_;
}

IoResult StdinReader::fill_buffer(std::string_view& held) {
  if (position_ == filled_) {
    if (buffer_ == nullptr) buffer_ = new char[capacity];
    ssize_t count;
    do {
      count = read_call_(fd_, buffer_, capacity);
    } while (count == -1 && errno == EINTR);
    if (count == -1) {
      if (errno != EBADF) return IoError::from_errno(errno);
      count = 0;  // standard input not open: the end of input
    }
    position_ = 0;
    filled_ = static_cast<std::size_t>(count);
  }
  held = std::string_view(buffer_ + position_, filled_ - position_);
  return std::nullopt;
}

void StdinReader::consume(std::size_t n) noexcept {
  position_ += n < filled_ - position_ ? n : filled_ - position_;
}

// ---- Start-up and the ends of the process ----

void start_process() {
  settle_heap_thresholds();
  reopen_standard_descriptors();
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) std::abort();
}

void print_diagnostic(std::initializer_list<std::string_view> pieces) {
  static std::recursive_mutex stderr_lock;
  IoResult failure;
  {
    std::lock_guard<std::recursive_mutex> hold(stderr_lock);
    for (std::string_view piece : pieces) {
      failure = write_all(::write, STDERR_FILENO, piece);
      if (failure) break;
    }
  }
  if (failure) {
    internal_failure(std::string("failed printing to ") + "stderr" + ": " + failure->text());
  }
}

void memory_exhausted(std::size_t size) noexcept {
  // Formatted in a stack buffer: there is no memory left to format it with.
  constexpr std::string_view prefix = "memory allocation of ";
  constexpr std::string_view suffix = " bytes failed\n";
  char message[prefix.size() + 20 + suffix.size()];
  char* end = std::copy(prefix.begin(), prefix.end(), message);
  end = std::to_chars(end, message + sizeof message, size).ptr;
  end = std::copy(suffix.begin(), suffix.end(), end);
  write_to_stderr_ignoring_errors(std::string_view(message, end - message));
  std::abort();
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
  char tid[24];
  char line[24];
  char column[24];
  // Only one report can be made per process, so the note on backtraces always comes with it.
  const std::string_view report[] = {
      "\n"sv,
      "internal failure in thread main (tid "sv,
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
      "for a backtrace, run the engine under gdb with a breakpoint on engine::internal_failure\n"sv,
  };
  for (std::string_view piece : report)
    write_to_stderr_ignoring_errors(piece);
  clean_up();
  std::exit(101);
}

}  // namespace engine
