#include "json/shortest_decimal.hpp"

#include <bit>
#include <charconv>
#include <cstdint>

#include "json/decimal_length.hpp"
#include "json/decimal_powers.hpp"

// The search follows the interval method: the double x = c * 2^q rounds back from every real in
// an interval around it (half the gap to each neighbouring double, ends included when c is
// even). With u = 10^k chosen so that the interval is at least u and less than 10u wide, it
// holds at most one multiple of 10u, which is then the shortest decimal; otherwise the
// shortest are the multiples of u inside, of which the two around x are the candidates. The
// interval ends and x are scaled to units of u/4 by one 128-bit multiplication each and
// rounded to odd, which keeps exactly the information the comparisons need.

namespace json {
namespace {

using uint128 = unsigned __int128;

constexpr int min_binary_exponent = -1074;

// The scaled value floor(y) | (y is not an integer) of y = g * cp / 2^128, where g stands for
// 10^-k; `known` is false where the rounding of g leaves that in doubt.
struct ScaledValue {
  std::uint64_t value;
  bool known;
};

[[gnu::always_inline]] inline ScaledValue scale_round_to_odd(const decimal_powers::Power& power,
                                                             std::uint64_t cp) noexcept {
  uint128 low = static_cast<uint128>(power.low) * cp;
  uint128 middle = static_cast<uint128>(power.high) * cp + (low >> 64);
  auto whole = static_cast<std::uint64_t>(middle >> 64);
  auto fraction_high = static_cast<std::uint64_t>(middle);
  auto fraction_low = static_cast<std::uint64_t>(low);
  if (power.exact) return ScaledValue{whole | ((fraction_high | fraction_low) != 0), true};
  // g is above the true multiplier by less than one, so the product is above the true one by
  // less than cp: with a fraction above cp the true value has the same whole part and a
  // fraction that is not zero.
  bool known = fraction_high != 0 || fraction_low > cp;
  return ScaledValue{whole | 1, known};
}

// The same value computed exactly, for 1 <= k <= 27: y = cb * 2^q / 10^k = (cb * 2^(q-k)) / 5^k,
// where q - k <= 66 keeps the dividend within 128 bits and 5^k fits in 64. Doubles from 2^56
// up that are multiples of large powers of five give an exact whole y, which the rounded
// multiplier cannot tell from one just above it.
ScaledValue scale_round_to_odd_exactly(std::uint64_t cb, int q, int k) noexcept {
  std::uint64_t power_of_five = 1;
  for (int i = 0; i < k; ++i)
    power_of_five *= 5;
  const uint128 dividend = static_cast<uint128>(cb) << (q - k);
  const auto whole = static_cast<std::uint64_t>(dividend / power_of_five);
  return ScaledValue{whole | (dividend % power_of_five != 0), true};
}

// The digits of the library's shortest scientific form "d.ddde+XX", which obeys the same rules:
// a safety net for any other value whose scaled interval the multiplication cannot settle.
ShortestDecimal shortest_decimal_from_library(double positive) noexcept {
  char text[32];
  const char* end =
      std::to_chars(text, text + sizeof text, positive, std::chars_format::scientific).ptr;
  const char* at = text;
  std::uint64_t significand = 0;
  int fraction_digits = 0;
  for (; *at != 'e'; ++at) {
    if (*at == '.') continue;
    significand = significand * 10 + static_cast<std::uint64_t>(*at - '0');
    fraction_digits += at > text ? 1 : 0;
  }
  bool negative_exponent = at[1] == '-';
  int exponent = 0;
  for (at += 2; at < end; ++at)
    exponent = exponent * 10 + (*at - '0');
  if (negative_exponent) exponent = -exponent;
  return ShortestDecimal{significand, exponent - fraction_digits};
}

// The interval method, for every double; the digits may end in zeros.
ShortestDecimal unpadded_by_interval(double positive) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(positive);
  const std::uint64_t stored_significand = bits & (hidden_bit - 1);
  const auto stored_exponent = static_cast<int>(bits >> significand_bits);
  std::uint64_t c = stored_significand;
  int q = min_binary_exponent;
  if (stored_exponent != 0) {
    c |= hidden_bit;
    q = stored_exponent - exponent_bias;
  }

  // An integer below 2^53 is its own shortest decimal: its neighbours are at most 1 away.
  if (q <= 0 && q >= -significand_bits) {
    std::uint64_t integer = c >> -q;
    if (integer << -q == c) return ShortestDecimal{integer, 0};
  }

  // At a power of two above the smallest normal the gap below is half the gap above.
  const bool asymmetric = stored_significand == 0 && stored_exponent > 1;
  const int k = asymmetric ? decimal_powers::floor_log10_three_quarters_pow2(q)
                           : decimal_powers::floor_log10_pow2(q);
  const decimal_powers::Power& power = decimal_powers::power_of_ten(-k);
  // Scaled by 2^h so that (cb << h) * g / 2^128 = cb * 2^q / 10^k; h is 1 to 4.
  const int h = q + power.binary_exponent + 1;

  // x, and the interval's ends, in units of 2^(q-2).
  const std::uint64_t cb = c << 2;
  const std::uint64_t cb_lower = asymmetric ? cb - 1 : cb - 2;
  const std::uint64_t cb_upper = cb + 2;
  ScaledValue vb = scale_round_to_odd(power, cb << h);
  ScaledValue vb_lower = scale_round_to_odd(power, cb_lower << h);
  ScaledValue vb_upper = scale_round_to_odd(power, cb_upper << h);
  if (!(vb.known && vb_lower.known && vb_upper.known)) {
    if (k < 1 || k > 27) return shortest_decimal_from_library(positive);
    vb = scale_round_to_odd_exactly(cb, q, k);
    vb_lower = scale_round_to_odd_exactly(cb_lower, q, k);
    vb_upper = scale_round_to_odd_exactly(cb_upper, q, k);
  }

  // With round-to-odd values, comparing a multiple of 4 against them is exact; `open` makes
  // the comparisons strict when the ends do not belong to the interval.
  const std::uint64_t open = c & 1;
  const std::uint64_t s = vb.value >> 2;  // s * u <= x < (s + 1) * u

  const std::uint64_t s10 = s / 10 * 10;
  const std::uint64_t t10 = s10 + 10;
  const bool s10_inside = vb_lower.value + open <= s10 << 2;
  const bool t10_inside = (t10 << 2) + open <= vb_upper.value;
  if (s10_inside != t10_inside) return ShortestDecimal{s10_inside ? s10 : t10, k};

  const std::uint64_t t = s + 1;
  const bool s_inside = vb_lower.value + open <= s << 2;
  const bool t_inside = (t << 2) + open <= vb_upper.value;
  if (s_inside != t_inside) return ShortestDecimal{s_inside ? s : t, k};

  // Both inside: the nearer to x, and on a tie the even one.
  const std::uint64_t midpoint = (s + t) << 1;
  const bool take_s = vb.value < midpoint || (vb.value == midpoint && (s & 1) == 0);
  return ShortestDecimal{take_s ? s : t, k};
}

}  // namespace

ShortestDecimal shortest_decimal_by_interval(double positive) noexcept {
  const ShortestDecimal decimal = unpadded_by_interval(positive);
  return padded_decimal(decimal.significand, decimal.exponent);
}

}  // namespace json
