#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "json/grammar.hpp"

namespace json {

// The escape written inside a JSON string for a byte that needs one: \" and \\, the five short
// forms (\b \t \n \f \r), and "\u00" with two lowercase hexadecimal digits for the other bytes
// below 0x20. Eight bytes each, so that an escape can be copied as one word.
struct StringEscape {
  char bytes[7];
  std::uint8_t size;

  constexpr std::string_view view() const { return {bytes, size}; }
};

namespace detail {

constexpr StringEscape make_string_escape(unsigned byte) {
  char short_form = 0;
  switch (byte) {
    case '"':
      short_form = '"';
      break;
    case '\\':
      short_form = '\\';
      break;
    case 0x08:
      short_form = 'b';
      break;
    case 0x09:
      short_form = 't';
      break;
    case 0x0A:
      short_form = 'n';
      break;
    case 0x0C:
      short_form = 'f';
      break;
    case 0x0D:
      short_form = 'r';
      break;
    default:
      break;
  }
  if (short_form != 0) return StringEscape{{'\\', short_form}, 2};
  if (!is_control_byte(static_cast<unsigned char>(byte))) return StringEscape{{}, 0};
  constexpr char hex[] = "0123456789abcdef";
  return StringEscape{{'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]}, 6};
}

constexpr std::array<StringEscape, '\\' + 1> make_string_escapes() {
  std::array<StringEscape, '\\' + 1> escapes{};
  for (unsigned byte = 0; byte < escapes.size(); ++byte)
    escapes[byte] = make_string_escape(byte);
  return escapes;
}

}  // namespace detail

// Indexed by the byte, up to '\\'; the entries of bytes that need no escape are empty.
inline constexpr std::array<StringEscape, '\\' + 1> string_escapes = detail::make_string_escapes();

static_assert(sizeof(StringEscape) == 8);
static_assert(string_escapes['"'].view() == "\\\"" && string_escapes['\\'].view() == "\\\\");
static_assert(string_escapes[0x1F].view() == "\\u001f" && string_escapes['\n'].view() == "\\n");
static_assert(string_escapes['A'].size == 0);

}  // namespace json
