#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace json {

// The escape written for each byte 0x00 to 0x1F inside a JSON string: the five short forms
// (\b \t \n \f \r) and "\u00" with two lowercase hexadecimal digits for the rest.
struct ControlEscape {
  char bytes[6];
  std::uint8_t size;

  constexpr std::string_view view() const { return {bytes, size}; }
};

namespace detail {

constexpr ControlEscape make_control_escape(unsigned byte) {
  char short_form = 0;
  switch (byte) {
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
  if (short_form != 0) return ControlEscape{{'\\', short_form}, 2};
  constexpr char hex[] = "0123456789abcdef";
  return ControlEscape{{'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]}, 6};
}

constexpr std::array<ControlEscape, 32> make_control_escapes() {
  std::array<ControlEscape, 32> escapes{};
  for (unsigned byte = 0; byte < 32; ++byte)
    escapes[byte] = make_control_escape(byte);
  return escapes;
}

}  // namespace detail

inline constexpr std::array<ControlEscape, 32> control_escapes = detail::make_control_escapes();

}  // namespace json
