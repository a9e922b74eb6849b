#pragma once

// The byte classes of the JSON grammar, each stated once: digits, white space, control bytes,
// hex digits, the letters of the one-letter escapes, and what a value's first byte makes it. Every
// walker over JSON text (reading, copying, skipping, the shape errors, the number scanners) and the
// writer's escape table take them from here; the word-at-a-time forms elsewhere are tied to them by
// exhaustive tests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace json {

// "0" to "9". Takes a byte, or -1 for the end of the text as the reader's steps give it.
[[gnu::always_inline]] constexpr bool is_digit(int byte) noexcept {
  return static_cast<unsigned>(byte - '0') < 10u;
}

// Space, tab, line feed and carriage return.
constexpr bool is_whitespace(unsigned char byte) noexcept {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

// The bytes a string may not hold as they stand: 0x00 to 0x1F.
constexpr bool is_control_byte(unsigned char byte) noexcept {
  return byte < 0x20;
}

// The values of the hex digits in either case; -1 for every other byte.
inline constexpr std::array<std::int8_t, 256> hex_digit_values = [] {
  std::array<std::int8_t, 256> values{};
  for (int byte = 0; byte < 256; ++byte) {
    const int lower = byte | 0x20;
    if (is_digit(static_cast<unsigned char>(byte))) {
      values[byte] = static_cast<std::int8_t>(byte - '0');
    } else if (lower >= 'a' && lower <= 'f') {
      values[byte] = static_cast<std::int8_t>(lower - 'a' + 10);
    } else {
      values[byte] = -1;
    }
  }
  return values;
}();

constexpr bool is_hex_digit(unsigned char byte) noexcept {
  return hex_digit_values[byte] >= 0;
}

// What each one-letter escape stands for; 0 for the other bytes, "u" included (its four hex
// digits follow).
inline constexpr std::array<char, 256> escaped_bytes = [] {
  std::array<char, 256> bytes{};
  bytes['"'] = '"';
  bytes['\\'] = '\\';
  bytes['/'] = '/';
  bytes['b'] = '\b';
  bytes['f'] = '\f';
  bytes['n'] = '\n';
  bytes['r'] = '\r';
  bytes['t'] = '\t';
  return bytes;
}();

// The letter of the escape with four hex digits.
inline constexpr char unicode_escape_letter = 'u';

// What a value is, told by its first byte: the one place that says which bytes start a string, a
// number, each literal, an array and an object. `end` is the end of the text, `none` a byte that
// starts no value.
enum class ValueStart : std::uint8_t {
  end,
  none,
  string,
  number,
  true_literal,
  false_literal,
  null_literal,
  array,
  object,
};

// The rule itself, for a byte or -1 for the end of the text.
constexpr ValueStart value_start_rule(int next) noexcept {
  switch (next) {
    case -1:
      return ValueStart::end;
    case '"':
      return ValueStart::string;
    case '[':
      return ValueStart::array;
    case '{':
      return ValueStart::object;
    case 't':
      return ValueStart::true_literal;
    case 'f':
      return ValueStart::false_literal;
    case 'n':
      return ValueStart::null_literal;
    case '-':
      return ValueStart::number;
    default:
      return is_digit(next) ? ValueStart::number : ValueStart::none;
  }
}

// The same as one lookup, for the walks: indexed by the byte plus one.
inline constexpr std::array<ValueStart, 257> value_starts = [] {
  std::array<ValueStart, 257> starts{};
  for (int next = -1; next < 256; ++next)
    starts[static_cast<std::size_t>(next + 1)] = value_start_rule(next);
  return starts;
}();

[[gnu::always_inline]] constexpr ValueStart value_start(int next) noexcept {
  return value_starts[static_cast<std::size_t>(next + 1)];
}

// The text of each literal.
constexpr std::string_view literal_text(ValueStart literal) noexcept {
  using namespace std::string_view_literals;
  return literal == ValueStart::true_literal    ? "true"sv
         : literal == ValueStart::false_literal ? "false"sv
                                                : "null"sv;
}

}  // namespace json
