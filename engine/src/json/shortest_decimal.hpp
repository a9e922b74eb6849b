#pragma once

#include <cstdint>

namespace json {

// The shortest decimal that reads back as a double: significand * 10^exponent. The significand
// has at most 17 digits and may end in zeros, which are not significant.
struct ShortestDecimal {
  std::uint64_t significand;
  int exponent;
};

// For a positive finite double: of the decimals that round to it (to nearest, ties to even),
// one with the fewest significant digits; of those, the nearest to it; of two equally near, the
// one with the even last digit.
ShortestDecimal shortest_decimal(double positive) noexcept;

}  // namespace json
