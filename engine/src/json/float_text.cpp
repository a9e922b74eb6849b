#include <bit>
#include <cstdint>
#include <cstring>

#include "json/digit_words.hpp"
#include "json/exponent_texts.hpp"
#include "json/float_text.hpp"
#include "json/shortest_decimal.hpp"
#include "json/writer.hpp"

// The digits are produced eight at a time in 64-bit words, one digit per byte, and every piece
// of the text is put in place with stores of fixed size, so no byte is read back before the
// text is complete.

namespace json {
namespace {

static_assert(std::endian::native == std::endian::little,
              "digit words hold the first digit in their lowest byte");

using uint128 = unsigned __int128;

constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;

// The significant digits of d1.d2...dn x 10^exponent: d1, then d2 to d17 as text (the digits
// after dn are zeros) in a 16-byte block.
struct DecimalDigits {
  char first;
  uint128 rest;  // d2 in the lowest byte
  int count;     // n, 1 to 17
  int exponent;
};

[[gnu::always_inline]] inline DecimalDigits decimal_digits(ShortestDecimal decimal) noexcept {
  constexpr std::uint32_t ten_to_8 = 100000000;
  // d1 to d9, then d10 to d17.
  const std::uint64_t upper = decimal.significand / ten_to_8;
  const auto lower = static_cast<std::uint32_t>(decimal.significand - upper * ten_to_8);
  const auto first = static_cast<std::uint32_t>(upper) / ten_to_8;
  const std::uint64_t middle = eight_digits(static_cast<std::uint32_t>(upper) - first * ten_to_8);
  const std::uint64_t last = eight_digits(lower);
  const int count = last != 0 ? 9 + significant_bytes(last) : 1 + significant_bytes(middle);
  const uint128 rest_text =
      static_cast<uint128>(last | every_byte('0')) << 64 | (middle | every_byte('0'));
  return DecimalDigits{static_cast<char>('0' + first), rest_text, count, decimal.exponent + 16};
}

void store_16(char* out, uint128 bytes) noexcept {
  std::memcpy(out, &bytes, 16);
}

// Exponents positional_min_exponent to positional_max_exponent: plain decimal notation; an integral
// value ends in ".0". Gives the end.
[[gnu::always_inline]] inline char* put_positional(const DecimalDigits& decimal,
                                                   char* out) noexcept {
  const int exponent = decimal.exponent;
  if (exponent < 0) {
    std::memcpy(out, "0.000000", 8);  // "0." and up to four zeros
    out += 1 - exponent;
    *out = decimal.first;
    store_16(out + 1, decimal.rest);
    return out + decimal.count;
  }
  *out = decimal.first;
  store_16(out + 1, decimal.rest);
  if (exponent + 1 < decimal.count) {
    // The digits after the point move one place up.
    out[exponent + 1] = '.';
    store_16(out + exponent + 2, decimal.rest >> (8 * exponent));
    return out + decimal.count + 1;
  }
  // The zeros after dn are already there, up to the 17th digit.
  std::memcpy(out + exponent + 1, ".0", 2);
  return out + exponent + 3;
}

// Other exponents: "d", or "d.ddd", then the exponent text ("e+16", "e-7").
[[gnu::always_inline]] inline char* put_exponential(const DecimalDigits& decimal,
                                                    char* out) noexcept {
  out[0] = decimal.first;
  out[1] = '.';
  store_16(out + 2, decimal.rest);
  out += decimal.count > 1 ? decimal.count + 1 : 1;
  const ExponentText& exponent = exponent_text(decimal.exponent);
  std::memcpy(out, exponent.bytes, sizeof exponent.bytes);
  return out + exponent.size;
}

// The text of the decimal after the sign, which ends at `end`; gives the length of the whole.
[[gnu::always_inline]] inline std::size_t put_text(ShortestDecimal shortest, char* out,
                                                   char* end) noexcept {
  const DecimalDigits decimal = decimal_digits(shortest);
  const bool positional =
      decimal.exponent >= positional_min_exponent && decimal.exponent <= positional_max_exponent;
  end = positional ? put_positional(decimal, end) : put_exponential(decimal, end);
  return static_cast<std::size_t>(end - out);
}

// For the few values the quick search leaves open; kept apart so that the common path needs
// no registers saved around a call.
[[gnu::noinline]] std::size_t put_text_by_interval(double magnitude, char* out,
                                                   char* end) noexcept {
  return put_text(shortest_decimal_by_interval(magnitude), out, end);
}

}  // namespace

std::size_t put_float_text(double value, char* const out) noexcept {
  char* end = out;
  const auto bits = std::bit_cast<std::uint64_t>(value);
  *end = '-';
  end += bits >> 63;
  if ((bits & ~sign_bit) == 0) {
    std::memcpy(end, "0.0", 3);
    return static_cast<std::size_t>(end + 3 - out);
  }
  const double magnitude = std::bit_cast<double>(bits & ~sign_bit);
  ShortestDecimal shortest;
  if (!quick_shortest_decimal(magnitude, shortest))
    return put_text_by_interval(magnitude, out, end);
  return put_text(shortest, out, end);
}

// No zeros are stripped: the layout counts the digits up to the last one that is not zero, so
// the significand's trailing zeros go with the padding to 17 digits.
std::size_t put_short_decimal_text(bool negative, std::uint64_t significand, int exponent,
                                   char* const out) noexcept {
  *out = '-';
  char* const end = out + (negative ? 1 : 0);
  return put_text(padded_decimal(significand, exponent), out, end);
}

FloatText format_json_float(double value) noexcept {
  char buffer[float_text_room];
  FloatText text;
  text.size = put_float_text(value, buffer);
  std::memcpy(text.bytes, buffer, max_float_text);
  return text;
}

}  // namespace json
