#pragma once

// Recognising a number whose text is already its written form, so that a copy of it can take
// the bytes as they stand without computing its value and writing it again.

#include <algorithm>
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

// A fraction has at most this many digits: the zeros after "0." and the significant digits.
inline constexpr std::size_t canonical_fraction_max_digits =
    canonical_leading_zeros_max + canonical_decimal_max_digits;
// No run of digits longer than this can be part of such a text, so a measure of a run may stop
// counting past it.
inline constexpr std::size_t canonical_run_max =
    std::max(canonical_integer_max_digits, canonical_fraction_max_digits);

// The longest such text: a sign and the longest integer, or "-0." and the longest fraction.
inline constexpr std::size_t canonical_number_max_length =
    1 + std::max(canonical_integer_max_digits, 2 + canonical_fraction_max_digits);
static_assert(canonical_number_max_length == 22);

// How much of a number's text to copy: `read` bytes are the number, of which the first
// `written` are its written form. `read` is 0 when the number must be read and written instead.
struct NumberCopy {
  std::size_t read;
  std::size_t written;
  friend bool operator==(const NumberCopy&, const NumberCopy&) = default;
};

// The rule, whatever the text is read through. `text` gives the number's bytes by their offset
// from its start (byte) and measures the run of digits at an offset (digit_run), exactly or, for
// a run longer than canonical_run_max, as any length above it. Two kinds of text are their own
// written form, and reading them cannot fail:
// - an integer of at most canonical_integer_max_digits digits other than "-0": it fits the
//   integer forms, and an integer is written as its digits, with no leading zeros, as the
//   grammar requires anyway;
// - a number with a fraction and no exponent, of at most canonical_decimal_max_digits digits
//   (trailing zeros of the fraction included), whose first significant digit stands at 10^-5 or
//   above (at most canonical_leading_zeros_max zeros after "0."). Reading such a decimal gives
//   the nearest double exactly (see is_short_decimal), whose shortest digits are the decimal's
//   own without the fraction's trailing zeros; the float text lays them out positionally, which
//   is the text without those zeros, keeping one zero after the point for an integral value
//   ("28.6997", "0.000123", "175.0", "1.50" as "1.5", "-0.00" as "-0.0").
// Where it looks: a fraction starts at most canonical_decimal_max_digits + 1 bytes in (a sign,
// fewer integer digits than canonical_decimal_max_digits, the point), and no byte looked at lies
// past the longest run that counts and the byte after it.
template <class Text>
[[gnu::always_inline]] inline NumberCopy canonical_number(const Text& text) noexcept {
  constexpr NumberCopy none{0, 0};
  const std::size_t sign = text.byte(0) == '-' ? 1 : 0;
  const std::size_t integer_digits = text.digit_run(sign);
  if (integer_digits == 0 || (integer_digits > 1 && text.byte(sign) == '0')) return none;
  const bool zero_integer = text.byte(sign) == '0';
  const std::size_t integer_end = sign + integer_digits;
  const char after_integer = text.byte(integer_end);
  if (after_integer != '.') {
    if (after_integer == 'e' || after_integer == 'E' ||
        integer_digits > canonical_integer_max_digits || (sign != 0 && zero_integer)) {
      return none;
    }
    return {integer_end, integer_end};
  }
  // At least one fraction digit follows, and all count towards the significant ones.
  if (integer_digits >= canonical_decimal_max_digits) return none;

  const std::size_t fraction = integer_end + 1;
  const std::size_t fraction_digits = text.digit_run(fraction);
  if (fraction_digits == 0 || fraction_digits > canonical_fraction_max_digits) return none;
  const std::size_t read = fraction + fraction_digits;
  if (const char after = text.byte(read); after == 'e' || after == 'E') return none;
  std::size_t kept = fraction_digits;
  while (kept != 0 && text.byte(fraction + kept - 1) == '0')
    --kept;
  // An integral value keeps one zero after the point.
  const NumberCopy copy{read, fraction + (kept == 0 ? 1 : kept)};
  if (!zero_integer) {
    return integer_digits + fraction_digits <= canonical_decimal_max_digits ? copy : none;
  }
  if (kept == 0) return copy;  // "0.0", "-0.00"
  // "0.": the zeros after the point come before the first significant digit, which exists.
  std::size_t zeros = 0;
  while (text.byte(fraction + zeros) == '0')
    ++zeros;
  return zeros <= canonical_leading_zeros_max &&
                 fraction_digits - zeros <= canonical_decimal_max_digits
             ? copy
             : none;
}

// A number read within its text's bounds, wherever the text ends; past the end reads as a
// byte that continues no number.
class BoundedNumberText {
 public:
  explicit BoundedNumberText(std::string_view text) noexcept : text_(text) {}

  char byte(std::size_t at) const noexcept { return at < text_.size() ? text_[at] : '\0'; }

  // The number of ASCII digits from `at` on, eight bytes per step while eight remain.
  std::size_t digit_run(std::size_t at) const noexcept {
    const std::size_t start = at;
    while (text_.size() - at >= 8) {
      std::uint64_t word;
      std::memcpy(&word, text_.data() + at, 8);
      if (const std::uint64_t flags = non_digit_flags(word); flags != 0) {
        return at - start + static_cast<std::size_t>(std::countr_zero(flags)) / 8;
      }
      at += 8;
    }
    while (at < text_.size() && is_digit(static_cast<unsigned char>(text_[at])))
      ++at;
    return at - start;
  }

 private:
  std::string_view text_;
};

// A number with at least number_window bytes of text from its start, read with no bounds
// checks: a run of digits is measured a word at a time, up to window_run_words words.
inline constexpr std::size_t number_window = 40;
inline constexpr std::size_t window_run_words = 3;
class WindowNumberText {
 public:
  explicit WindowNumberText(const char* start) noexcept : start_(start) {}

  char byte(std::size_t at) const noexcept { return start_[at]; }

  // The length of the run of digits at `at`, or 8 * window_run_words when it is at least that.
  std::size_t digit_run(std::size_t at) const noexcept {
    for (std::size_t word_index = 0; word_index < window_run_words; ++word_index) {
      std::uint64_t word;
      std::memcpy(&word, start_ + at + 8 * word_index, 8);
      if (const std::uint64_t flags = non_digit_flags(word); flags != 0) {
        return 8 * word_index + static_cast<std::size_t>(std::countr_zero(flags)) / 8;
      }
    }
    return 8 * window_run_words;
  }

 private:
  const char* start_;
};
// A run is measured beyond the longest that counts, and every byte the rule reads lies within
// the window: the longest integer run after a sign, the fraction's run from its latest start,
// and the byte after the fraction's longest run.
static_assert(8 * window_run_words > canonical_run_max);
static_assert(1 + 8 * window_run_words < number_window);
static_assert(1 + canonical_decimal_max_digits + 8 * window_run_words <= number_window);
static_assert(1 + canonical_decimal_max_digits + canonical_fraction_max_digits < number_window);

}  // namespace json
