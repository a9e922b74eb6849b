#pragma once

// The one rule for the bytes of a string that are not copied as they stand: the reader's plain
// runs end at them and the writer escapes exactly them. Both the byte test and its word form are
// here; an exhaustive test ties the word form to the byte test and to the writer's escape table.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "json/grammar.hpp"

namespace json {

// Whether the byte ends the plain run of a JSON string, which is also whether the writer escapes
// it: the quote, the backslash or a control byte 0x00 to 0x1F.
constexpr bool is_string_special(unsigned char byte) noexcept {
  return byte == '"' || byte == '\\' || is_control_byte(byte);
}

// The walkers over strings (reader_string.cpp, skip.cpp) stop at a special byte and take one that
// is neither the quote nor a control byte for the backslash that starts an escape. Widening the
// set above breaks that, and this check with it.
static_assert([] {
  for (int byte = 0; byte < 256; ++byte) {
    const auto b = static_cast<unsigned char>(byte);
    if (is_string_special(b) && b != '"' && !is_control_byte(b) && b != '\\') return false;
  }
  return true;
}());

// Sets the high bit of the bytes of the word that end the plain run of a string. XOR with 0x02
// turns the quote into 0x20 and keeps the control bytes below 0x20, so one test for bytes below
// 0x21 finds both; a second finds the zero bytes left by XOR with the backslash. Subtracting
// borrows only out of a byte that is flagged, so the lowest flag is always right; flags above
// it may be spurious.
constexpr std::uint64_t string_special_flags(std::uint64_t word) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  const std::uint64_t quote_or_control = word ^ (ones * 0x02);
  const std::uint64_t backslash = word ^ (ones * '\\');
  return (((quote_or_control - ones * 0x21) & ~quote_or_control) |
          ((backslash - ones) & ~backslash)) &
         (ones * 0x80);
}

// The offset of the first byte from `from` on that ends the plain run of a string (see
// is_string_special), or text_size when there is none. Looks at eight bytes per step.
inline std::size_t find_string_special(const char* text, std::size_t text_size,
                                       std::size_t from) noexcept {
  static_assert(std::endian::native == std::endian::little);
  std::size_t at = from;
  while (text_size - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text + at, 8);
    if (const std::uint64_t found = string_special_flags(word); found != 0) {
      return at + static_cast<std::size_t>(std::countr_zero(found)) / 8;
    }
    at += 8;
  }
  while (at < text_size && !is_string_special(static_cast<unsigned char>(text[at]))) {
    ++at;
  }
  return at;
}

}  // namespace json
