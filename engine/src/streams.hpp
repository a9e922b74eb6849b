#pragma once

#include <sys/types.h>

#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#else
#include <cstdint>
#endif

namespace engine {

#if defined(__cpp_lib_source_location)
using SourcePosition = std::source_location;
#else
// Where a call was made, for standard libraries that lack std::source_location under this
// compiler (the builtins are the compiler's own).
class SourcePosition {
 public:
  static constexpr SourcePosition current(
      const char* file = __builtin_FILE(), std::uint_least32_t line = __builtin_LINE(),
      std::uint_least32_t column = __builtin_COLUMN()) noexcept {
    SourcePosition position;
    position.file_ = file;
    position.line_ = line;
    position.column_ = column;
    return position;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr std::uint_least32_t column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  std::uint_least32_t line_ = 0;
  std::uint_least32_t column_ = 0;
};
#endif

// The failure of a stream operation: an operating-system error number, or a fixed message.
struct IoError {
  int os_error = 0;                     // used when fixed_message is null
  const char* fixed_message = nullptr;  // "failed to write whole buffer", ...

  static IoError from_errno(int error) noexcept { return IoError{error, nullptr}; }
  static IoError fixed(const char* message) noexcept { return IoError{0, message}; }

  // The C library's text for the error number, then " (os error N)"; or the fixed message.
  std::string text() const;
};

// Nothing on success, else the failure.
using IoResult = std::optional<IoError>;

// The calls that move bytes through a descriptor: ::write and ::read in the process; tests put
// recorders in their place.
using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t size);
using ReadCall = ssize_t (*)(int fd, void* data, std::size_t size);

// Appends the bytes to out as UTF-8, each invalid sequence replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);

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
  IoResult write_bytes(std::string_view data);
  // Hands every held byte to the descriptor.
  IoResult flush();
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
  friend class StdoutTestAccess;
  IoResult write_direct(std::string_view data);
  IoResult store(std::string_view data);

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

  // Sets `held` to the bytes held, refilling with one read first when none are; empty at the
  // end of input. EINTR is retried; EBADF counts as the end of input.
  IoResult fill_buffer(std::string_view& held);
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

// Start-up: the allocator's thresholds fixed, standard descriptors 0..2 guaranteed open (from
// /dev/null), SIGPIPE ignored.
void start_process();

// Writes the message on standard error, piece by piece; a failure other than a closed
// descriptor ends the process as an internal failure.
void print_diagnostic(std::initializer_list<std::string_view> pieces);

// An allocation the allocator refused: "memory allocation of N bytes failed" on standard error,
// then abort. Standard output is not flushed.
[[noreturn]] void memory_exhausted(std::size_t size) noexcept;

// Runs the clean-up (one last flush of standard output) and exits with the status.
[[noreturn]] void exit_process(int status);

// Writes the failure report, runs the clean-up and exits with status 101.
[[noreturn]] void internal_failure(std::string_view message,
                                   SourcePosition where = SourcePosition::current());

}  // namespace engine
