#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "json/digit_pairs.hpp"

namespace json {

// The decimal exponent part of a float written in exponent notation: "e", the sign ("-" below
// zero, "+" above), then the magnitude without leading zeros. One ready text for every decimal
// exponent a finite double can have, so the writer copies it whole.
struct ExponentText {
  char bytes[5];  // "e-324" is the longest
  std::uint8_t size;
};

inline constexpr int min_decimal_exponent = -324;
inline constexpr int max_decimal_exponent = 308;
inline constexpr std::size_t exponent_text_count = max_decimal_exponent - min_decimal_exponent + 1;

namespace detail {

constexpr ExponentText make_exponent_text(int exponent) {
  ExponentText text{};
  std::size_t at = 0;
  text.bytes[at++] = 'e';
  if (exponent < 0) text.bytes[at++] = '-';
  if (exponent > 0) text.bytes[at++] = '+';
  int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude >= 100) text.bytes[at++] = static_cast<char>('0' + magnitude / 100);
  if (magnitude >= 10) text.bytes[at++] = digit_pairs[2 * (magnitude % 100)];
  text.bytes[at++] = static_cast<char>('0' + magnitude % 10);
  text.size = static_cast<std::uint8_t>(at);
  return text;
}

constexpr std::array<ExponentText, exponent_text_count> make_exponent_texts() {
  std::array<ExponentText, exponent_text_count> texts{};
  for (std::size_t i = 0; i < exponent_text_count; ++i) {
    texts[i] = make_exponent_text(min_decimal_exponent + static_cast<int>(i));
  }
  return texts;
}

}  // namespace detail

inline constexpr std::array<ExponentText, exponent_text_count> exponent_texts =
    detail::make_exponent_texts();

// The exponent must lie in min_decimal_exponent..max_decimal_exponent.
constexpr const ExponentText& exponent_text(int exponent) {
  return exponent_texts[static_cast<std::size_t>(exponent - min_decimal_exponent)];
}

static_assert(exponent_text(-324).size == 5 && exponent_text(-324).bytes[4] == '4');
static_assert(exponent_text(16).size == 4 && exponent_text(16).bytes[1] == '+');
static_assert(exponent_text(-6).size == 3 && exponent_text(-6).bytes[2] == '6');

}  // namespace json
