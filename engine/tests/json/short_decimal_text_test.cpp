// The text of a short decimal laid out from its digits: the same bytes as the float text of the
// double the number reader computes for it, and the bounds of the decimals it is used for.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "json/float_text.hpp"

namespace json {
namespace {

constexpr std::uint64_t power_of_ten(int exponent) {
  std::uint64_t power = 1;
  while (exponent-- > 0)
    power *= 10;
  return power;
}

// The double the reader makes of significand * 10^exponent: one conversion, then one
// multiplication or division by the power of ten (each literal is exact up to 1e22).
double read_as_reader_does(bool negative, std::uint64_t significand, int exponent) {
  constexpr double powers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  double value = static_cast<double>(significand);
  value = exponent < 0 ? value / powers[-exponent] : value * powers[exponent];
  return negative ? -value : value;
}

std::string short_decimal_text(bool negative, std::uint64_t significand, int exponent) {
  char out[float_text_room];
  return std::string(out, put_short_decimal_text(negative, significand, exponent, out));
}

struct Case {
  bool negative;
  std::uint64_t significand;
  int exponent;
  std::string_view text;
};

// Expected texts by the layout rules: positional for a first-digit exponent E of -5 to 15
// (integral values end in ".0"), otherwise d.ddd and "e", the sign and E without leading zeros.
TEST(ShortDecimalText, LaysOutTheDigitsByTheFloatTextRules) {
  const Case cases[] = {
      {true, 3831610, -5, "-38.3161"},
      {false, 15, 2, "1500.0"},
      {false, 120, 0, "120.0"},
      {false, 1000, -3, "1.0"},
      {false, 100000000000000, -14, "1.0"},
      {true, 25, -1, "-2.5"},
      {false, 123456, -3, "123.456"},
      {false, 1500, -5, "0.015"},
      {false, 123, -6, "0.000123"},
      // E = -5 is the last positional exponent below zero, E = -6 the first exponential one.
      {false, 1, -5, "0.00001"},
      {false, 15, -6, "0.000015"},
      {false, 1, -6, "1e-6"},
      {false, 100, -8, "1e-6"},
      {false, 435, -8, "4.35e-6"},
      {true, 1, -7, "-1e-7"},
      {false, 12345, -20, "1.2345e-16"},
      {false, 123456789012345, -22, "1.23456789012345e-8"},
      {false, 1, -22, "1e-22"},
      // E = 15 is the last positional exponent, E = 16 the first exponential one.
      {false, 1, 15, "1000000000000000.0"},
      {false, 999999999999999, 1, "9999999999999990.0"},
      {false, 123456789012345, -1, "12345678901234.5"},
      {false, 1, 16, "1e+16"},
      {false, 10, 15, "1e+16"},
      {false, 11, 15, "1.1e+16"},
      {false, 999999999999999, 2, "9.99999999999999e+16"},
      {false, 5, 22, "5e+22"},
      {true, 999999999999999, 22, "-9.99999999999999e+36"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(short_decimal_text(c.negative, c.significand, c.exponent), c.text)
        << c.significand << "e" << c.exponent;
  }
}

// Every digit count, every exponent and both signs; significands at both ends of their length
// and random ones with random trailing zeros. The first digit's exponent E then runs from -22 to
// 36, across both layout thresholds.
TEST(ShortDecimalText, WritesTheFloatTextOfTheReadDouble) {
  std::mt19937_64 random{20240612};
  std::size_t failures = 0;
  auto check = [&failures](bool negative, std::uint64_t significand, int exponent) {
    std::array<char, float_text_room + 16> written;
    written.fill('#');
    const std::size_t size =
        put_short_decimal_text(negative, significand, exponent, written.data());
    char expected[float_text_room];
    const std::size_t expected_size =
        put_float_text(read_as_reader_does(negative, significand, exponent), expected);
    const std::string_view text(written.data(), size);
    const bool room_kept =
        std::string_view(written.data() + float_text_room, 16).find_first_not_of('#') ==
        std::string_view::npos;
    if ((text != std::string_view(expected, expected_size) || !room_kept) && failures++ < 20) {
      ADD_FAILURE() << (negative ? "-" : "") << significand << "e" << exponent << ": wrote " << text
                    << ", expected " << std::string_view(expected, expected_size)
                    << (room_kept ? "" : ", and wrote beyond the room");
    }
  };
  for (int digits = 1; digits <= 15; ++digits) {
    const std::uint64_t lowest = power_of_ten(digits - 1);
    for (int exponent = -22; exponent <= 22; ++exponent) {
      for (const bool negative : {false, true}) {
        check(negative, lowest, exponent);
        check(negative, lowest * 10 - 1, exponent);
        for (int i = 0; i < 2500; ++i) {
          std::uint64_t significand = lowest + random() % (lowest * 9);
          const std::uint64_t zeros = power_of_ten(static_cast<int>(random() % digits));
          significand = significand / zeros * zeros;
          check(negative, significand, exponent);
        }
      }
    }
  }
  EXPECT_EQ(failures, 0u);
}

TEST(ShortDecimalText, HoldsOnlyForNonZeroSignificandsBelowTenToFifteenAndSmallExponents) {
  constexpr std::uint64_t ten_to_15 = 1000000000000000u;
  EXPECT_TRUE(is_short_decimal(1, 0));
  EXPECT_TRUE(is_short_decimal(ten_to_15 - 1, -22));
  EXPECT_TRUE(is_short_decimal(ten_to_15 - 1, 22));
  EXPECT_FALSE(is_short_decimal(0, 0));
  EXPECT_FALSE(is_short_decimal(ten_to_15, 0));
  EXPECT_FALSE(is_short_decimal(std::numeric_limits<std::uint64_t>::max(), 0));
  EXPECT_FALSE(is_short_decimal(1, 23));
  EXPECT_FALSE(is_short_decimal(1, -23));
  EXPECT_FALSE(is_short_decimal(1, std::numeric_limits<std::int64_t>::min()));
  EXPECT_FALSE(is_short_decimal(1, std::int64_t{1} << 32));
}

}  // namespace
}  // namespace json
