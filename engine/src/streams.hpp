#pragma once

// The three standard streams: a buffered reader on standard input, a line-buffered writer on
// standard output (with a sink that lets the JSON writer fill its buffer directly), and
// diagnostics on standard error.

#include <sys/types.h>

#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "json/writer.hpp"

namespace engine {

// The failure of a stream operation: an operating-system error number, or a fixed message.
struct IoError {
  int os_error = 0;                     // used when fixed_message is null
  const char* fixed_message = nullptr;  // "failed to write whole buffer", ...

  static IoError from_errno(int error) noexcept { return IoError{error, nullptr}; }
  static IoError fixed(const char* message) noexcept { return IoError{0, message}; }

  // The C library's text for the error number, then " (os error N)"; or the fixed message.
  std::string text() const;
};

// The outcome of a stream operation: its value (if any), or the failure.
template <class T = void>
using IoResult = json::Result<T, IoError>;
using IoStatus = IoResult<>;

// The calls that move bytes through a descriptor: ::write and ::read in the process; tests put
// recorders in their place.
using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t size);
using ReadCall = ssize_t (*)(int fd, void* data, std::size_t size);

// Standard output: a line-buffered writer with a 1024-byte buffer on descriptor 1.
class StdoutWriter {
 public:
  static constexpr std::size_t capacity = 1024;

  // The process-wide writer on descriptor 1.
  static StdoutWriter& instance() noexcept;

  explicit StdoutWriter(int fd = 1, WriteCall write_call = nullptr) noexcept;
  ~StdoutWriter();
  StdoutWriter(const StdoutWriter&) = delete;
  StdoutWriter& operator=(const StdoutWriter&) = delete;

  // Accepts the whole piece under the line rule: every line feed accepted has reached the
  // descriptor, with all bytes before it, when this returns.
  IoStatus write_bytes(std::string_view data);
  // Hands every held byte to the descriptor.
  IoStatus flush();
  // Ends the line being written: exactly what write_bytes("\n") and then flush() do, with the
  // same write calls and failures, but storing the line feed in place when it can.
  IoStatus end_line();
  // The last flush at the end of the process, errors ignored; then the buffer is released and
  // later writes go straight to the descriptor.
  void finish() noexcept;

  // Room to write bytes that hold no line feed straight into the buffer, as write_bytes would
  // store them: the free space, when the held bytes do not end a line; nothing otherwise.
  // `commit` then accepts the first n bytes written there.
  std::string_view free_space() noexcept;
  void commit(std::size_t n) noexcept { buffered_ += n; }

  std::size_t buffered() const noexcept { return buffered_; }
  std::string_view held() const noexcept { return {buffer_, buffered_}; }

  // The writer's lock (re-entrant), so that one user can keep the stream for a whole run.
  void lock() { lock_.lock(); }
  bool try_lock() { return lock_.try_lock(); }
  void unlock() { lock_.unlock(); }

 private:
  IoStatus write_direct(std::string_view data);
  IoStatus store(std::string_view data);

  char* buffer_ = nullptr;  // allocated on first use
  std::size_t buffered_ = 0;
  bool released_ = false;  // after finish(): no buffering any more
  int fd_ = 1;
  WriteCall write_call_;
  std::recursive_mutex lock_;
};

// Standard input: blocks of up to 8192 bytes from descriptor 0.
class StdinReader {
 public:
  static constexpr std::size_t capacity = 8192;

  // The process-wide reader on descriptor 0.
  static StdinReader& instance() noexcept;

  explicit StdinReader(int fd = 0, ReadCall read_call = nullptr) noexcept;
  ~StdinReader();
  StdinReader(const StdinReader&) = delete;
  StdinReader& operator=(const StdinReader&) = delete;

  // The bytes held, refilled with one read first when none are; empty at the end of input.
  // EINTR is retried; EBADF counts as the end of input.
  IoResult<std::string_view> fill_buffer();
  // Removes n held bytes.
  void consume(std::size_t n) noexcept;

  // The reader's lock, so that one user can keep the stream for a whole run.
  void lock() { lock_.lock(); }
  void unlock() { lock_.unlock(); }

 private:
  char* buffer_ = nullptr;  // allocated on first use
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  int fd_ = 0;
  ReadCall read_call_;
  std::mutex lock_;
};

// Hands written JSON pieces to standard output and keeps the first failure. Pieces that fit are
// copied straight into the writer's buffer (the sink's window), exactly where write_bytes would
// have stored them; `close` must run before anything else is written to the writer.
class StdoutSink final : public json::JsonSink {
 public:
  explicit StdoutSink(StdoutWriter& out) noexcept : out_(out) { open_window(); }

  bool write_bytes(std::string_view piece) override;
  void close() noexcept {
    out_.commit(static_cast<std::size_t>(window_next_ - window_start_));
    window_start_ = window_next_ = window_end_ = nullptr;
  }
  // The failure that made a write return false.
  const IoStatus& status() const noexcept { return status_; }

 private:
  void open_window() noexcept {
    std::string_view room = out_.free_space();
    window_start_ = window_next_ = const_cast<char*>(room.data());
    window_end_ = window_start_ + room.size();
  }

  StdoutWriter& out_;
  char* window_start_ = nullptr;
  IoStatus status_;
};

// Writes the message on standard error, piece by piece; a failure other than a closed
// descriptor ends the process as an internal failure.
void print_diagnostic(std::initializer_list<std::string_view> pieces);

// Writes to standard error, ignoring every failure: for the reports that have nowhere else to go.
void write_stderr_ignoring_errors(std::string_view data) noexcept;

}  // namespace engine
