#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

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

// Nothing on success, else the failure.
using IoResult = std::optional<IoError>;

// Standard output: a line-buffered writer with a 1024-byte buffer on descriptor 1.
class StdoutWriter {
 public:
  static constexpr std::size_t capacity = 1024;

  static StdoutWriter& instance() noexcept;

  // Accepts the whole piece under the line rule: every line feed accepted has reached the
  // descriptor, with all bytes before it, when this returns.
  IoResult write_bytes(std::string_view data);
  // Hands every held byte to the descriptor.
  IoResult flush();

  std::size_t buffered() const noexcept { return buffered_; }

 private:
  friend class StdoutTestAccess;
  IoResult write_direct(std::string_view data);
  IoResult store(std::string_view data);

  char* buffer_ = nullptr;  // allocated on first use
  std::size_t buffered_ = 0;
  int fd_ = 1;
};

// Standard input: blocks of up to 8192 bytes from descriptor 0.
class StdinReader {
 public:
  static constexpr std::size_t capacity = 8192;

  static StdinReader& instance() noexcept;

  // Sets `held` to the bytes held, refilling with one read first when none are; empty at the
  // end of input. EINTR is retried; EBADF counts as the end of input.
  IoResult fill_buffer(std::string_view& held);
  // Removes n held bytes.
  void consume(std::size_t n) noexcept;

 private:
  char* buffer_ = nullptr;
  std::size_t position_ = 0;
  std::size_t filled_ = 0;
  int fd_ = 0;
};

// Start-up: standard descriptors 0..2 guaranteed open (from /dev/null), SIGPIPE ignored.
void start_process();

// Writes the message on standard error, piece by piece; a failure other than a closed
// descriptor ends the process as an internal failure.
void print_diagnostic(std::initializer_list<std::string_view> pieces);

// Runs the clean-up (one last flush of standard output) and exits with the status.
[[noreturn]] void exit_process(int status);

// Writes the failure report, runs the clean-up and exits with status 101.
[[noreturn]] void internal_failure(std::string_view message,
                                   std::source_location where = std::source_location::current());

}  // namespace engine
