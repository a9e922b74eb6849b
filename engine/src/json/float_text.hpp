#pragma once

// The text of a float: the shortest digits that read back to the same double, laid out
// positionally for decimal exponents -5 to 15 and with an exponent otherwise.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "json/decimal_length.hpp"

namespace json {

// The decimal exponents of the first significant digit that the float text lays out
// positionally ("0.00001", "1234567890123456.0"); the others take an exponent ("1e-6", "1e+16").
inline constexpr int positional_min_exponent = -5;
inline constexpr int positional_max_exponent = 15;

// Decimals of at most this many significant digits round to distinct doubles.
inline constexpr int short_decimal_max_digits = std::numeric_limits<double>::digits10;
static_assert(short_decimal_max_digits == 15);

// The largest exponent for which 10^e is an exact double: 5^e must fit the 53-bit significand.
inline constexpr int exact_power_of_ten_max = 22;
namespace detail {
constexpr std::uint64_t power_of_five(int exponent) noexcept {
  std::uint64_t power = 1;
  for (int i = 0; i < exponent; ++i)
    power *= 5;
  return power;
}
}  // namespace detail
static_assert(detail::power_of_five(exact_power_of_ten_max) <
                  std::uint64_t{1} << std::numeric_limits<double>::digits &&
              detail::power_of_five(exact_power_of_ten_max + 1) >=
                  std::uint64_t{1} << std::numeric_limits<double>::digits);

// The longest float text, "-1.2345678901234567e-308".
inline constexpr std::size_t max_float_text = 24;

// A float's text, built in place.
struct FloatText {
  char bytes[max_float_text];
  std::size_t size;

  std::string_view view() const noexcept { return {bytes, size}; }
};

// The text of a finite double.
FloatText format_json_float(double value) noexcept;

// The room put_float_text needs at `out`: the longest text and the bytes stored beyond it.
inline constexpr std::size_t float_text_room = 48;

// Writes the text of a finite double at `out` (the text of format_json_float); gives its length.
std::size_t put_float_text(double value, char* out) noexcept;

// Whether the decimal significand * 10^exponent, as the number reader gathers it (the digits
// without the point, trailing zeros kept), has a float text made of its own digits. With the
// significand from 1 to 10^15 - 1 and the exponent from -22 to 22 (short_decimal_max_digits and
// exact_power_of_ten_max), the significand and 10^|e|
// are exact doubles, so the reader's one multiplication or division gives the double nearest to
// the decimal, a normal one; and since no two distinct decimals of at most 15 significant digits
// round to the same double, the shortest digits of that double are the significand's, less its
// trailing zeros. False for a zero significand, whose text is "0.0" whatever the exponent.
inline constexpr bool is_short_decimal(std::uint64_t significand, std::int64_t exponent) noexcept {
  return significand != 0 && significand < powers_of_ten[short_decimal_max_digits] &&
         exponent >= -exact_power_of_ten_max && exponent <= exact_power_of_ten_max;
}

// Writes at `out`, in at most float_text_room bytes, the text of the decimal
// -significand * 10^exponent (when `negative`) or significand * 10^exponent, for which
// is_short_decimal holds: the bytes put_float_text writes for the double the reader makes of it,
// found without that double. Gives the length.
std::size_t put_short_decimal_text(bool negative, std::uint64_t significand, int exponent,
                                   char* out) noexcept;

}  // namespace json
