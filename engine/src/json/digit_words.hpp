#pragma once

#include <bit>
#include <cstdint>

namespace json {

// The byte repeated in all eight bytes of a word.
constexpr std::uint64_t every_byte(std::uint8_t byte) noexcept {
  return 0x0101010101010101u * byte;
}

// The eight decimal digits of a value below 10^8, each as a number 0 to 9 in one byte, the
// first digit in the lowest byte. The value is split into two 32-bit lanes of four digits,
// each lane into two 16-bit lanes of two digits, each of those into two bytes. A split of lane
// x into q = x / 10^n and r = x - q * 10^n, with r placed s bits up, is a single
// (x << s) - q * (10^n * 2^s - 1), which no lane can borrow from; (x * 10486) >> 20 is x / 100
// for x < 10^4 and (x * 103) >> 10 is x / 10 for x < 100.
[[gnu::always_inline]] inline std::uint64_t eight_digits(std::uint32_t value) noexcept {
  const std::uint64_t high = value / 10000;
  const std::uint64_t halves = (std::uint64_t{value} << 32) - high * 42949672959999u;
  const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007Fu;
  const std::uint64_t pairs = (halves << 16) - hundreds * 6553599;
  const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Fu;
  return (pairs << 8) - tens * 2559;
}

// The number of bytes up to and including the last one that is not zero: 0 to 8.
constexpr int significant_bytes(std::uint64_t digits) noexcept {
  const std::uint64_t nonzero = (digits + every_byte(0x7F)) & every_byte(0x80);
  return std::bit_width(nonzero | 1) / 8;  // the 1 spares a test for zero
}

// Reading eight digits at once from a word loaded from text (the first character in the lowest
// byte):

// The high bit of each byte of the word that is not an ASCII digit. After XOR with "0" the digits
// are the bytes 0 to 9, and adding 0x76 sets the high bit of every other byte below 0x80; a byte
// from 0x80 up has its high bit set already. A carry out of such a byte can only disturb the
// bytes above it, so the lowest flag is always right.
constexpr std::uint64_t non_digit_flags(std::uint64_t text) noexcept {
  const std::uint64_t offset = text ^ every_byte('0');
  return ((offset + every_byte(0x76)) | offset) & every_byte(0x80);
}

// The value of eight digit characters, the first the most significant. Adjacent digits are
// joined into pairs, pairs into fours and fours into the eight by three multiplications, each
// lane taking ten, a hundred and ten thousand times its upper neighbour.
constexpr std::uint32_t eight_digit_value(std::uint64_t text) noexcept {
  std::uint64_t value = text - every_byte('0');
  value = (value * 10 + (value >> 8)) & 0x00FF00FF00FF00FFu;
  value = (value * 100 + (value >> 16)) & 0x0000FFFF0000FFFFu;
  value = (value * 10000 + (value >> 32)) & 0x00000000FFFFFFFFu;
  return static_cast<std::uint32_t>(value);
}

// The value of the first `count` (1 to 7) digit characters of the word: moved to its top, with
// "0"s shifted in below them as leading zeros.
constexpr std::uint32_t leading_digits_value(std::uint64_t text, int count) noexcept {
  return eight_digit_value((text << (8 * (8 - count))) | (every_byte('0') >> (8 * count)));
}

}  // namespace json
