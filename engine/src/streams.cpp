// The standard streams: reading blocks of standard input, the line rule of standard output, and
// writing diagnostics on standard error.

#include "streams.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "json/utf8.hpp"
#include "process.hpp"
#include "texts.hpp"

// The POSIX strerror_r, which fills the caller's buffer. Under _GNU_SOURCE (which g++ always
// sets) <cstring> declares the GNU variant under that name instead, which may return a static
// text and leave the buffer alone; the C library exports the POSIX one as __xpg_strerror_r.
extern "C" int __xpg_strerror_r(int error, char* buffer, std::size_t size);

namespace engine {

namespace {

// Room for the C library's error texts, which are short English sentences.
constexpr std::size_t error_text_room = 128;

// Hands all of data to the descriptor with direct writes. EINTR is retried, EBADF drops the rest
// silently, a write of 0 bytes fails with the fixed message "failed to write whole buffer".
IoStatus write_all(WriteCall write_call, int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = write_call(fd, data.data(), data.size());
    if (written > 0) {
      data.remove_prefix(static_cast<std::size_t>(written));
    } else if (written == 0) {
      return IoError::fixed(texts::write_whole_buffer_failed);
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EBADF) {
      return {};
    } else {
      return IoError::from_errno(errno);
    }
  }
  return {};
}

}  // namespace

std::string IoError::text() const {
  if (fixed_message != nullptr) return fixed_message;
  char message[error_text_room] = {};
  __xpg_strerror_r(os_error, message, sizeof message);
  std::string text;
  json::append_utf8_lossy(text, std::string_view(message, ::strnlen(message, sizeof message)));
  text += " (os error ";
  text += std::to_string(os_error);
  text += ')';
  return text;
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

IoStatus StdoutWriter::write_bytes(std::string_view data) {
  if (released_) return write_direct(data);
  if (buffer_ == nullptr) buffer_ = new char[capacity];

  const void* last_feed = ::memrchr(data.data(), '\n', data.size());
  if (last_feed == nullptr) {
    // A complete line still held goes out before a new one is started.
    if (buffered_ != 0 && buffer_[buffered_ - 1] == '\n') {
      if (IoStatus flushed = flush(); !flushed) return flushed;
    }
    return store(data);
  }

  const std::size_t lines_end = static_cast<const char*>(last_feed) - data.data() + 1;
  const std::string_view lines = data.substr(0, lines_end);
  if (buffered_ == 0) {
    if (IoStatus written = write_direct(lines); !written) return written;
  } else {
    // Held bytes and the new lines leave together, in one write where they fit.
    if (IoStatus stored = store(lines); !stored) return stored;
    if (IoStatus flushed = flush(); !flushed) return flushed;
  }
  return store(data.substr(lines_end));
}

std::string_view StdoutWriter::free_space() noexcept {
  if (released_) return {};
  if (buffer_ == nullptr) buffer_ = new char[capacity];
  if (buffered_ != 0 && buffer_[buffered_ - 1] == '\n') return {};
  return {buffer_ + buffered_, capacity - buffered_};
}

IoStatus StdoutWriter::store(std::string_view data) {
  const std::size_t free = capacity - buffered_;
  if (data.size() < free) {
    std::memcpy(buffer_ + buffered_, data.data(), data.size());
    buffered_ += data.size();
    return {};
  }
  if (data.size() > free) {
    if (IoStatus flushed = flush(); !flushed) return flushed;
  }
  if (data.size() >= capacity) return write_direct(data);
  std::memcpy(buffer_ + buffered_, data.data(), data.size());
  buffered_ += data.size();
  return {};
}

IoStatus StdoutWriter::write_direct(std::string_view data) {
  return write_all(write_call_, fd_, data);
}

IoStatus StdoutWriter::flush() {
  std::size_t written = 0;
  IoStatus result;
  while (written < buffered_) {
    const ssize_t count = write_call_(fd_, buffer_ + written, buffered_ - written);
    if (count > 0) {
      written += static_cast<std::size_t>(count);
    } else if (count == 0) {
      result = IoError::fixed(texts::write_buffered_data_failed);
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

IoStatus StdoutWriter::end_line() {
  // With bytes held, room for one more and no complete line among them, write_bytes("\n")
  // would store the line feed and flush: do just that. Otherwise (nothing held, say, where
  // it would write the line feed directly, with another failure text) take the general path.
  if (!released_ && buffered_ != 0 && buffered_ < capacity && buffer_[buffered_ - 1] != '\n') {
    buffer_[buffered_++] = '\n';
    return flush();
  }
  if (IoStatus written = write_bytes("\n"); !written) return written;
  return flush();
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

IoResult<std::string_view> StdinReader::fill_buffer() {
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
  return std::string_view(buffer_ + position_, filled_ - position_);
}

void StdinReader::consume(std::size_t n) noexcept {
  position_ += n < filled_ - position_ ? n : filled_ - position_;
}

// ---- StdoutSink ----

bool StdoutSink::write_bytes(std::string_view piece) {
  close();
  status_ = out_.write_bytes(piece);
  if (!status_) return false;
  open_window();
  return true;
}

// ---- Standard error ----

void print_diagnostic(std::initializer_list<std::string_view> pieces) {
  static std::recursive_mutex stderr_lock;
  IoStatus written;
  {
    std::lock_guard<std::recursive_mutex> hold(stderr_lock);
    for (std::string_view piece : pieces) {
      written = write_all(::write, STDERR_FILENO, piece);
      if (!written) break;
    }
  }
  if (!written) {
    internal_failure(std::string(texts::failed_printing) + written.error().text());
  }
}

void write_stderr_ignoring_errors(std::string_view data) noexcept {
  static_cast<void>(write_all(::write, STDERR_FILENO, data));
}

}  // namespace engine
