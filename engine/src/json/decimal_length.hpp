/*
 * Counts the decimal digits of a 64-bit value without a loop: a guess from the bit width is
 * corrected by one lookup in a table of powers of ten, and static asserts check the counts at the
 * ends and at digit boundaries.
 */
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace json {

// Entry k is 10^k, the smallest value with k + 1 digits; 10^19 still fits in 64 bits.
inline constexpr std::uint64_t powers_of_ten[20] = {1u,
                                                    10u,
                                                    100u,
                                                    1000u,
                                                    10000u,
                                                    100000u,
                                                    1000000u,
                                                    10000000u,
                                                    100000000u,
                                                    1000000000u,
                                                    10000000000u,
                                                    100000000000u,
                                                    1000000000000u,
                                                    10000000000000u,
                                                    100000000000000u,
                                                    1000000000000000u,
                                                    10000000000000000u,
                                                    100000000000000000u,
                                                    1000000000000000000u,
                                                    10000000000000000000u};

// The number of decimal digits of a value, 1 to 20.
constexpr int decimal_length(std::uint64_t value) noexcept {
  value |= 1;  // zero has one digit; setting the lowest bit changes no other count
  // floor(log10(2) * bit width) is the count or one less.
  const int guess = (std::bit_width(value) * 1233) >> 12;
  // Example: 1000 has bit width 10, so the guess is (10 * 1233) >> 12 = 3, and 1000 >= 10^3 gives
  // 4 digits; 999 has the same guess but stays below 10^3, so it has 3.
  return guess + (value >= powers_of_ten[guess] ? 1 : 0);
}

static_assert(decimal_length(0) == 1 && decimal_length(9) == 1 && decimal_length(10) == 2);
static_assert(decimal_length(99999999999999999u) == 17 &&
              decimal_length(100000000000000000u) == 18);
// Bit width 64 gives a guess of 19, the table's last index, so no lookup runs past its end.
static_assert(decimal_length(18446744073709551615u) == 20);

}  // namespace json
