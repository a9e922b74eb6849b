#pragma once

// Reading the escape after a backslash in a JSON string: the one-letter escapes and "\\u" with
// four hex digits, surrogate pairs joined into one character. Reading and copying decode escapes
// with it; skipping only checks them (check_escape).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/grammar.hpp"
#include "json/reader_messages.hpp"

namespace json {

constexpr bool is_trailing_surrogate(std::uint32_t unit) noexcept {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}
constexpr bool is_leading_surrogate(std::uint32_t unit) noexcept {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

// Writes the code point as UTF-8 (room for four bytes); gives the number of bytes written.
inline std::size_t put_utf8(char* out, std::uint32_t code_point) noexcept {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code_point >> 12));
    out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code_point >> 18));
  out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 4;
}

// Reading an escape works on a local copy of the cursor; on failure it stops where the reader's
// cursor must stand for the error.
struct EscapeReading {
  const char* text;
  std::size_t size;
  std::size_t at;  // the cursor

  // Four hex digits; all four are consumed before any of them is judged.
  std::string_view hex_unit(std::uint32_t& unit) noexcept {
    if (size - at < 4) {
      at = size;
      return messages::eof_string;
    }
    const auto digit = [this](std::size_t i) {
      return hex_digit_values[static_cast<unsigned char>(text[at + i])];
    };
    const int d0 = digit(0), d1 = digit(1), d2 = digit(2), d3 = digit(3);
    at += 4;
    if ((d0 | d1 | d2 | d3) < 0) return messages::invalid_escape;
    unit = static_cast<std::uint32_t>((d0 << 12) | (d1 << 8) | (d2 << 4) | d3);
    return {};
  }

  // The cursor is just after the backslash. Checks the escape without decoding it, as skipping
  // does: any four hex digits after "u", with no rule for surrogates. The failures and where
  // the cursor is left are those of escape() otherwise.
  std::string_view check_escape() noexcept {
    if (at == size) return messages::eof_string;
    const auto letter = static_cast<unsigned char>(text[at++]);
    if (escaped_bytes[letter] != 0) return {};
    if (letter != unicode_escape_letter) return messages::invalid_escape;
    std::uint32_t unit;
    return hex_unit(unit);
  }

  // The cursor is just after the backslash. Writes the decoded bytes (at most four) and gives
  // their number in `written`; gives the failure message, or nothing on success. A leading
  // surrogate must be followed at once by a second escape holding its trailing half; the pair
  // becomes one character.
  std::string_view escape(char* out, std::size_t& written) noexcept {
    if (at == size) return messages::eof_string;
    const auto letter = static_cast<unsigned char>(text[at++]);
    if (const char decoded = escaped_bytes[letter]; decoded != 0) {
      out[0] = decoded;
      written = 1;
      return {};
    }
    if (letter != unicode_escape_letter) return messages::invalid_escape;

    std::uint32_t unit;
    if (std::string_view failure = hex_unit(unit); !failure.empty()) return failure;
    if (is_trailing_surrogate(unit)) return messages::lone_leading_surrogate;
    if (!is_leading_surrogate(unit)) {
      written = put_utf8(out, unit);
      return {};
    }
    for (char expected : {'\\', unicode_escape_letter}) {
      if (at == size) return messages::eof_string;
      if (text[at++] != expected) return messages::unexpected_end_of_hex_escape;
    }
    std::uint32_t trailing;
    if (std::string_view failure = hex_unit(trailing); !failure.empty()) return failure;
    if (!is_trailing_surrogate(trailing)) return messages::lone_leading_surrogate;
    written = put_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (trailing - 0xDC00));
    return {};
  }
};

}  // namespace json
