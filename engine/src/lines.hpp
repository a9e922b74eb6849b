#pragma once

// From standard-input bytes to request lines: reading up to each line feed, the UTF-8 check,
// removing the line end, and the blank test that decides whether a line gets an answer.

#include <cstddef>
#include <string_view>

#include "streams.hpp"

namespace engine {

// The bytes of one line when they span reads; grown with realloc so that a very long line is
// extended in place rather than copied into a second buffer.
class LineBuffer {
 public:
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer();

  void append(std::string_view bytes);
  std::string_view view() const noexcept { return {data_, size_}; }
  bool empty() const noexcept { return size_ == 0; }

  // Empties the buffer for the next line; memory held for an unusually long line is returned.
  void reset() noexcept;

 private:
  // Lines up to this size keep their memory for the next line.
  static constexpr std::size_t keep_capacity = std::size_t{1} << 20;
  // The first allocation, enough for most lines.
  static constexpr std::size_t initial_capacity = 4096;

  void grow(std::size_t needed);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Reads standard input line by line. A line that lies whole in the reader's buffer is handed
// out from there without a copy; one that spans reads is gathered in the line buffer.
class LineReader {
 public:
  explicit LineReader(StdinReader& in) noexcept : in_(in) {}

  // The next line with its line end (the last line may lack one); empty at the end of input.
  // The view is valid until the next call.
  IoResult<std::string_view> next_line();
  // Returns the memory of an unusually long line once it has been answered.
  void finish_line() noexcept { buffer_.reset(); }

 private:
  StdinReader& in_;
  LineBuffer buffer_;
};

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// The line without its "\n", and without a "\r" just before that "\n".
inline std::string_view strip_line_end(std::string_view line) noexcept {
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return line;
}

// Whether valid UTF-8 text is empty or holds only Unicode White_Space characters.
bool is_blank(std::string_view text) noexcept;

}  // namespace engine
