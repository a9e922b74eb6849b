#pragma once

#include <bit>
#include <cstdint>

#include "json/decimal_length.hpp"
#include "json/decimal_powers.hpp"

namespace json {

// The layout of a double: 52 stored significand bits below the biased exponent; a value with the
// hidden bit is c * 2^q with q = stored exponent - 1075.
inline constexpr int significand_bits = 52;
inline constexpr std::uint64_t hidden_bit = std::uint64_t{1} << significand_bits;
inline constexpr int exponent_bias = 1075;

// The shortest decimal that reads back as a double: significand * 10^exponent. The significand
// has exactly 17 digits: the significant ones, then zeros.
struct ShortestDecimal {
  std::uint64_t significand;
  int exponent;
};

// significand * 10^exponent, for a significand of 1 to 17 digits, as a ShortestDecimal: the
// significand padded with zeros to 17 digits.
constexpr ShortestDecimal padded_decimal(std::uint64_t significand, int exponent) noexcept {
  const int zeros = 17 - decimal_length(significand);
  return ShortestDecimal{significand * powers_of_ten[zeros], exponent - zeros};
}

// For a positive finite double: of the decimals that round to it (to nearest, ties to even),
// one with the fewest significant digits; of those, the nearest to it; of two equally near, the
// one with the even last digit. By the interval method, which settles every double.
ShortestDecimal shortest_decimal_by_interval(double positive) noexcept;

namespace detail {

// (m * g) / 2^128 for m < 2^63: the whole part, and whether it is settled: the fraction is at
// least 2^64 units, so g's excess (below m units) leaves the whole part as it is and the true
// value is not whole.
struct ScaledUpper {
  std::uint64_t whole;
  bool settled;
};

[[gnu::always_inline]] inline ScaledUpper scale_upper(const decimal_powers::Power& power,
                                                      std::uint64_t m) noexcept {
  using uint128 = unsigned __int128;
  const uint128 low = static_cast<uint128>(power.low) * m;
  const uint128 high = static_cast<uint128>(power.high) * m + (low >> 64);
  return ScaledUpper{static_cast<std::uint64_t>(high >> 64), static_cast<std::uint64_t>(high) != 0};
}

}  // namespace detail

// The same decimal by a quick search, which settles nearly every double: false for the rest,
// which are left to the interval method.
//
// For a normal double x = c * 2^q whose neighbours are equally far away, in units u = 10^k with
// k = floor(q * log10(2)) - 2: the gap d = 2^q / u between neighbours lies between 100 and 1000
// (100 only where every double is an integer), so the rounding interval [z - d, z] around
// y = x / u holds at most one multiple of 1000, and always a multiple of 100.
//  - If it holds a multiple of 1000, that one is the shortest decimal: any decimal with as few
//    digits is a multiple of 1000 units too (y is above 2^52 * 100, far from the powers of ten
//    that would start a shorter length).
//  - Otherwise the shortest decimals are the multiples of 100 inside, all of one length, and
//    the one nearest to y is within 50 < d / 2 of it, so inside.
// z and y are computed in units of 2^-128 from the power table's g, which is at most one above
// the true multiplier, so each comes out above its true value by less than 2^64 units. Where
// that leaves the whole part in doubt, or the value may be whole (an end of the interval on a
// candidate, or a tie between two), the interval method decides instead; so the answer never
// depends on whether the ends belong to the interval. floor(d), taken from g's top bits, is
// exact for every q (checked by tools/gen_decimal_powers.py).
[[gnu::always_inline]] inline bool quick_shortest_decimal(double positive,
                                                          ShortestDecimal& decimal) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(positive);
  const std::uint64_t stored_significand = bits & (hidden_bit - 1);
  const auto stored_exponent = static_cast<int>(bits >> significand_bits);
  // Subnormals, whose interval can reach down to shorter decimals of a lower magnitude, and
  // powers of two, whose interval is not symmetric, are left to the interval method.
  if (stored_exponent == 0 || stored_significand == 0) return false;
  const std::uint64_t c = stored_significand | hidden_bit;
  const int q = stored_exponent - exponent_bias;

  const int k = decimal_powers::floor_log10_pow2(q) - 2;
  const decimal_powers::Power& power = decimal_powers::power_of_ten(-k);
  // x / u = (c << h) * g / 2^128 with h = 7 to 10.
  const int h = q + power.binary_exponent + 1;
  const detail::ScaledUpper z = detail::scale_upper(power, (2 * c + 1) << (h - 1));
  const auto gap_whole = static_cast<std::uint64_t>(power.high >> (64 - h));
  if (!z.settled) return false;

  // The multiple of 1000 at or below z is inside when z - d is below it.
  const std::uint64_t thousands = z.whole / 1000;
  const std::uint64_t above = z.whole - thousands * 1000;
  // y is above 2^52 * 100 and below 2^53 * 1000, so the thousands have 15 or 16 digits, the
  // hundreds 16 or 17.
  if (above < gap_whole) {
    const bool fifteen = thousands < powers_of_ten[15];
    decimal = ShortestDecimal{thousands * (fifteen ? 100 : 10), k + (fifteen ? 1 : 2)};
    return true;
  }
  if (above == gap_whole) return false;

  const detail::ScaledUpper y = detail::scale_upper(power, c << h);
  if (!y.settled) return false;
  const std::uint64_t hundreds = (y.whole + 50) / 100;
  const bool sixteen = hundreds < powers_of_ten[16];
  decimal = ShortestDecimal{hundreds * (sixteen ? 10 : 1), k + (sixteen ? 1 : 2)};
  return true;
}

}  // namespace json
