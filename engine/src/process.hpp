#pragma once

// The frame of the process: start-up, the ends of the process (normal exit, an internal
// failure, memory exhausted) and the clean-up they share.

#include <cstddef>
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

// Start-up: the allocator's thresholds fixed, standard descriptors 0..2 guaranteed open (from
// /dev/null), SIGPIPE ignored.
void start_process();

// An allocation the allocator refused: "memory allocation of N bytes failed" on standard error,
// then abort. Standard output is not flushed.
[[noreturn]] void memory_exhausted(std::size_t size) noexcept;

// Resizes `data` (null for a new block) to `capacity` bytes as realloc does, for the buffers that
// grow with a line; memory the C library refuses ends the process as above. Never gives null.
void* resize_block(void* data, std::size_t capacity);

// Runs the clean-up (one last flush of standard output) and exits with the status.
[[noreturn]] void exit_process(int status);

// Writes the failure report, runs the clean-up and exits with status 101.
[[noreturn]] void internal_failure(std::string_view message,
                                   SourcePosition where = SourcePosition::current());

}  // namespace engine
