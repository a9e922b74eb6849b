#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace json {

// Whether the byte ends the plain run of a JSON string: the quote, the backslash or a control
// byte 0x00 to 0x1F.
constexpr bool is_string_special(unsigned char byte) noexcept {
  return byte == '"' || byte == '\\' || byte < 0x20;
}

// Sets the high bit of exactly the zero bytes of the word; no carry crosses between bytes.
constexpr std::uint64_t zero_byte_flags(std::uint64_t word) noexcept {
  constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7Fu;
  return ~(((word & low_bits) + low_bits) | word | low_bits);
}

// The offset of the first byte from `from` on that ends the plain run of a string (see
// is_string_special), or text_size when there is none. Looks at eight bytes per step.
inline std::size_t find_string_special(const char* text, std::size_t text_size,
                                       std::size_t from) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  std::size_t at = from;
  while (text_size - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text + at, 8);
    const std::uint64_t found = zero_byte_flags(word ^ (ones * '"')) |
                                zero_byte_flags(word ^ (ones * '\\')) |
                                zero_byte_flags(word & (ones * 0xE0));  // bytes below 0x20
    if (found != 0) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(found)
                                                                 : std::countl_zero(found);
      return at + static_cast<std::size_t>(bit) / 8;
    }
    at += 8;
  }
  while (at < text_size && !is_string_special(static_cast<unsigned char>(text[at]))) {
    ++at;
  }
  return at;
}

}  // namespace json
