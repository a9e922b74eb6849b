#pragma once

// Recognising a number whose text is already its written form, so that a copy of it can take
// the bytes as they stand without computing its value and writing it again.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "json/digit_words.hpp"
#include "json/float_text.hpp"
#include "json/grammar.hpp"

namespace json {

// The layout limits of a number that is its own written text, each derived from the rule it
// rests on:
// - integers of this many digits fit both integer forms, the unsigned and the negative one;
inline constexpr std::size_t canonical_integer_max_digits =
    std::numeric_limits<std::int64_t>::digits10;
// - a decimal of at most this many significant digits reads as a double whose shortest digits
//   are its own (see is_short_decimal);
inline constexpr std::size_t canonical_decimal_max_digits = short_decimal_max_digits;
// - the zeros after "0." before the first significant digit: that digit's exponent must be one
//   that the float text lays out positionally.
inline constexpr std::size_t canonical_leading_zeros_max = -positional_min_exponent - 1;
static_assert(canonical_integer_max_digits == 18 && canonical_decimal_max_digits == 15 &&
              canonical_leading_zeros_max == 4);
// A decimal with integer digits has its first digit at exponent 14 at most, laid out
// positionally too; the reader's exponent of the longest "0." form stays within the exact powers
// of ten that is_short_decimal asks for.
static_assert(canonical_decimal_max_digits - 1 <= positional_max_exponent);
static_assert(canonical_leading_zeros_max + canonical_decimal_max_digits <= exact_power_of_ten_max);

// The number of ASCII digits from `at` on, eight bytes per step.
inline std::size_t digit_run(std::string_view text, std::size_t at) noexcept {
  const std::size_t start = at;
  while (text.size() - at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if (const std::uint64_t flags = non_digit_flags(word); flags != 0) {
      return at - start + static_cast<std::size_t>(std::countr_zero(flags)) / 8;
    }
    at += 8;
  }
  while (at < text.size() && is_digit(static_cast<unsigned char>(text[at])))
    ++at;
  return at - start;
}

// The length of the number at `at` when its text is exactly what writing the value read from it
// gives, and reading it cannot fail; 0 otherwise (the number must then be read and written).
// Two kinds of text qualify:
// - an integer of at most canonical_integer_max_digits digits other than "-0": it fits the integer
// forms, and an integer
//   is written as its digits, with no leading zeros, as the grammar requires anyway;
// - a number with a fraction and no exponent, of at most 15 significant digits, whose first
//   significant digit stands at 10^-5 or above, and whose fraction does not end in a zero
//   unless it is the single "0" of an integral value (canonical_decimal_max_digits and
//   canonical_leading_zeros_max). Reading such a decimal gives the nearest
//   double exactly (see is_short_decimal), whose shortest digits are the decimal's own; the
//   float text lays them out positionally, which is the text itself ("28.6997", "0.000123",
//   "175.0", "-0.0").
inline std::size_t canonical_number_length(std::string_view text, std::size_t at) noexcept {
  const std::size_t start = at;
  const bool negative = text[at] == '-';
  at += negative ? 1 : 0;
  const std::size_t integer_digits = digit_run(text, at);
  if (integer_digits == 0 || (integer_digits > 1 && text[at] == '0')) return 0;
  const bool zero_integer = text[at] == '0';
  at += integer_digits;
  const char after_integer = at < text.size() ? text[at] : '\0';
  if (after_integer == 'e' || after_integer == 'E') return 0;
  if (after_integer != '.') {
    if (integer_digits > canonical_integer_max_digits || (negative && zero_integer)) return 0;
    return at - start;
  }

  const std::size_t fraction_start = ++at;
  const std::size_t fraction_digits = digit_run(text, at);
  at += fraction_digits;
  if (fraction_digits == 0 || (at < text.size() && (text[at] == 'e' || text[at] == 'E'))) return 0;
  if (text[at - 1] == '0' && fraction_digits != 1) return 0;
  if (!zero_integer) {
    return integer_digits + fraction_digits <= canonical_decimal_max_digits ? at - start : 0;
  }
  // "0.": the zeros after the point come before the first significant digit.
  const std::size_t zeros =
      std::string_view(text.data() + fraction_start, fraction_digits).find_first_not_of('0');
  if (zeros == std::string_view::npos) return at - start;  // "0.0", "-0.0"
  return zeros <= canonical_leading_zeros_max &&
                 fraction_digits - zeros <= canonical_decimal_max_digits
             ? at - start
             : 0;
}

// The window test measures runs of digits up to this length. A longer run of integer digits, or
// of fraction digits after "0.", is left to canonical_number_length; a longer fraction after
// other integer digits has too many significant digits.
inline constexpr std::size_t window_digit_run = 16;
static_assert(canonical_decimal_max_digits < window_digit_run);

// How much of a number's text to copy: `read` bytes are the number, of which the first
// `written` are its written form. `read` is 0 when the number must be read and written instead.
struct NumberCopy {
  std::size_t read;
  std::size_t written;
};
inline constexpr std::size_t number_window = 40;
inline constexpr std::size_t number_length_unsure = SIZE_MAX;

namespace detail {

// The length of the run of digits at `p`, or 16 when it is at least that long; reads 16 bytes.
inline std::size_t short_digit_run(const char* p) noexcept {
  std::uint64_t first;
  std::uint64_t second;
  std::memcpy(&first, p, 8);
  std::memcpy(&second, p + 8, 8);
  if (const std::uint64_t flags = non_digit_flags(first); flags != 0) {
    return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
  }
  const std::uint64_t flags = non_digit_flags(second);
  return flags != 0 ? 8 + static_cast<std::size_t>(std::countr_zero(flags)) / 8 : 16;
}

// Of the first `count` digits at `p` (1 to 15), how many remain without the trailing zeros;
// reads 16 bytes. The digits become the values 0 to 9, the bytes past them are cleared, and the
// last byte that is not zero ends the rest.
inline std::size_t digits_before_trailing_zeros(const char* p, std::size_t count) noexcept {
  std::uint64_t first;
  std::uint64_t second;
  std::memcpy(&first, p, 8);
  std::memcpy(&second, p + 8, 8);
  const auto kept_bytes = [](std::size_t n) { return (std::uint64_t{1} << (8 * n)) - 1; };
  first = (first ^ every_byte('0')) & (count < 8 ? kept_bytes(count) : ~std::uint64_t{0});
  second = count <= 8 ? 0 : (second ^ every_byte('0')) & kept_bytes(count - 8);
  return second != 0 ? 8 + static_cast<std::size_t>(significant_bytes(second))
                     : static_cast<std::size_t>(significant_bytes(first));
}

}  // namespace detail

// The same test for a number with at least number_window bytes of text from its start, where
// each run of digits is measured with two words and no bounds checks, and which also takes a
// fraction with trailing zeros: they are left out of the written form ("1.50" is written "1.5",
// "2.00" is "2.0"), whose digits are then still those of the text. `read` is
// number_length_unsure when a run of sixteen digits or more leaves the answer to
// canonical_number_length.
[[gnu::always_inline]] inline NumberCopy canonical_number_in_window(const char* start) noexcept {
  constexpr NumberCopy none{0, 0};
  constexpr NumberCopy unsure{number_length_unsure, number_length_unsure};
  const std::size_t sign = *start == '-' ? 1 : 0;
  const char* const digits = start + sign;
  const std::size_t integer_digits = detail::short_digit_run(digits);
  if (integer_digits >= window_digit_run) return unsure;
  if (integer_digits == 0 || (integer_digits > 1 && digits[0] == '0')) return none;
  const bool zero_integer = digits[0] == '0';
  const char after_integer = digits[integer_digits];
  if (after_integer != '.') {
    if (after_integer == 'e' || after_integer == 'E' || (sign != 0 && zero_integer)) return none;
    return {sign + integer_digits, sign + integer_digits};
  }

  const char* const fraction = digits + integer_digits + 1;
  const std::size_t fraction_digits = detail::short_digit_run(fraction);
  // Sixteen fraction digits are too many significant ones, unless zeros lead them.
  if (fraction_digits >= window_digit_run) return zero_integer ? unsure : none;
  const char after = fraction[fraction_digits];
  if (fraction_digits == 0 || after == 'e' || after == 'E') return none;
  const std::size_t kept = fraction[fraction_digits - 1] != '0'
                               ? fraction_digits
                               : detail::digits_before_trailing_zeros(fraction, fraction_digits);
  const std::size_t read = sign + integer_digits + 1 + fraction_digits;
  // An integral value keeps one zero after the point.
  const NumberCopy copy{read, read - fraction_digits + (kept == 0 ? 1 : kept)};
  if (!zero_integer) {
    return integer_digits + fraction_digits <= canonical_decimal_max_digits ? copy : none;
  }
  if (kept == 0) return copy;  // "0.0", "-0.00"
  // "0.": the zeros after the point (counted up to eight) come before the first significant
  // digit; more than canonical_leading_zeros_max of them fail either way.
  static_assert(canonical_leading_zeros_max < 8);
  std::uint64_t word;
  std::memcpy(&word, fraction, 8);
  const std::uint64_t nonzero = word ^ every_byte('0');
  const std::size_t zeros =
      nonzero == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(nonzero)) / 8;
  return zeros <= canonical_leading_zeros_max &&
                 fraction_digits - zeros <= canonical_decimal_max_digits
             ? copy
             : none;
}

}  // namespace json
