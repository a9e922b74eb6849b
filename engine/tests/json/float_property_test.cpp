// Float texts checked against an independent oracle: the C library's correctly rounded
// "%.*e" conversion gives the nearest decimal with a given number of digits, and strtod
// (correctly rounded, ties to even) tells whether a decimal lies in a float's rounding interval.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "json/float_text.hpp"
#include "json/writer.hpp"

namespace json {
namespace {

// m x 10^scale.
struct Decimal {
  std::uint64_t mantissa;
  int scale;
};

bool reads_back_as(const Decimal& decimal, double x) {
  char text[48];
  std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(decimal.mantissa),
                decimal.scale);
  return std::bit_cast<std::uint64_t>(std::strtod(text, nullptr)) ==
         std::bit_cast<std::uint64_t>(x);
}

// The decimal with `digits` significant digits nearest to the positive x (ties to even).
Decimal nearest_decimal(double x, int digits) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*e", digits - 1, x);
  Decimal decimal{0, 0};
  const char* at = text;
  for (; *at != 'e'; ++at) {
    if (*at != '.') decimal.mantissa = decimal.mantissa * 10 + static_cast<unsigned>(*at - '0');
  }
  decimal.scale = std::atoi(at + 1) - (digits - 1);
  return decimal;
}

std::uint64_t power_of_ten(int exponent) {
  std::uint64_t power = 1;
  while (exponent-- > 0)
    power *= 10;
  return power;
}

// The neighbour of `nearest` (a decimal of `digits` digits that is not x) on the other side of
// x, among decimals of at most that many digits.
Decimal other_side(const Decimal& nearest, int digits, double x) {
  char text[48];
  std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(nearest.mantissa),
                nearest.scale);
  bool above = std::strtod(text, nullptr) > x;
  if (!above) return Decimal{nearest.mantissa + 1, nearest.scale};
  if (nearest.mantissa == power_of_ten(digits - 1)) {
    return Decimal{power_of_ten(digits) - 1, nearest.scale - 1};
  }
  return Decimal{nearest.mantissa - 1, nearest.scale};
}

// Some decimal of `digits` significant digits reads back as x.
bool some_decimal_reads_back(double x, int digits) {
  Decimal nearest = nearest_decimal(x, digits);
  return reads_back_as(nearest, x) || reads_back_as(other_side(nearest, digits, x), x);
}

// The digits and exponent E of d1.d2...dn x 10^E, without trailing zeros.
struct Significant {
  std::string digits;
  int exponent;
};

Significant significant_of(Decimal decimal) {
  while (decimal.mantissa % 10 == 0) {
    decimal.mantissa /= 10;
    ++decimal.scale;
  }
  std::string digits = std::to_string(decimal.mantissa);
  return Significant{digits, decimal.scale + static_cast<int>(digits.size()) - 1};
}

// The layout: positional for E in -5..15 (integral values end in ".0"), else d.ddd and the
// signed exponent.
std::string laid_out(const Significant& s) {
  const int n = static_cast<int>(s.digits.size());
  const int e = s.exponent;
  if (e < -5 || e > 15) {
    std::string text = s.digits.substr(0, 1);
    if (n > 1) text += "." + s.digits.substr(1);
    return text + "e" + (e < 0 ? "-" : "+") + std::to_string(std::abs(e));
  }
  if (e < 0) return "0." + std::string(-e - 1, '0') + s.digits;
  if (e < n - 1) return s.digits.substr(0, e + 1) + "." + s.digits.substr(e + 1);
  return s.digits + std::string(e - n + 1, '0') + ".0";
}

// The number of significant digits in a written text.
int significant_digit_count(std::string_view text) {
  std::string digits;
  for (char c : text.substr(0, text.find('e'))) {
    if (c >= '0' && c <= '9') digits += c;
  }
  std::size_t first = digits.find_first_not_of('0');
  std::size_t last = digits.find_last_not_of('0');
  return first == std::string::npos ? 0 : static_cast<int>(last - first + 1);
}

// Checks everything about the text of one finite, nonzero x; gives the first fault found.
std::string fault_in_text_of(double x) {
  FloatText written = format_json_float(x);
  std::string text(written.view());
  if (text.size() > max_float_text) return "too long: " + text;
  if (std::bit_cast<std::uint64_t>(std::strtod(text.c_str(), nullptr)) !=
      std::bit_cast<std::uint64_t>(x)) {
    return "does not read back: " + text;
  }
  double magnitude = std::fabs(x);
  int n = significant_digit_count(text);
  if (n < 1 || n > 17) return "digit count: " + text;
  if (n > 1 && some_decimal_reads_back(magnitude, n - 1)) return "not the shortest: " + text;
  // Of the decimals with n digits that read back, the nearest to x.
  Decimal chosen = nearest_decimal(magnitude, n);
  if (!reads_back_as(chosen, magnitude)) chosen = other_side(chosen, n, magnitude);
  std::string expected = (std::signbit(x) ? "-" : "") + laid_out(significant_of(chosen));
  if (text != expected) return "wrote " + text + ", expected " + expected;
  return "";
}

class FloatTexts : public ::testing::Test {
 protected:
  void check(double x) {
    if (!std::isfinite(x) || x == 0) return;
    ++checked_;
    std::string fault = fault_in_text_of(x);
    if (!fault.empty() && failures_++ < 20) {
      ADD_FAILURE() << std::hexfloat << x << std::defaultfloat << ": " << fault;
    }
  }
  void TearDown() override { EXPECT_EQ(failures_, 0) << "of " << checked_; }

  std::mt19937_64 random_{20240611};
  std::size_t checked_ = 0;
  std::size_t failures_ = 0;
};

TEST_F(FloatTexts, RandomBitPatterns) {
  for (int i = 0; i < 600000; ++i)
    check(std::bit_cast<double>(random_()));
}

// Random bits almost always need 16 or 17 digits; decimals of few digits cover the short
// forms, the ties and every exponent.
TEST_F(FloatTexts, ShortDecimals) {
  for (int i = 0; i < 300000; ++i) {
    int digits = 1 + static_cast<int>(random_() % 17);
    std::uint64_t mantissa = random_() % power_of_ten(digits);
    int scale = static_cast<int>(random_() % 650) - 340;
    char text[48];
    std::snprintf(text, sizeof text, "%s%llue%d", random_() % 2 ? "-" : "",
                  static_cast<unsigned long long>(mantissa), scale);
    check(std::strtod(text, nullptr));
  }
}

// Values where the text switches between positional and exponent notation, and integers.
TEST_F(FloatTexts, AroundTheLayoutThresholds) {
  for (int i = 0; i < 100000; ++i) {
    double fraction = static_cast<double>(random_() >> 11) / 9007199254740992.0;
    check(std::ldexp(1.0 + fraction, static_cast<int>(random_() % 80) - 24));
    check(static_cast<double>(random_() >> (random_() % 64)));
  }
  for (double power = 1e-8; power < 1e18; power *= 10) {
    for (double x = power; x < power * 10; x = std::nextafter(x, 2 * x) + power / 7)
      check(x);
    check(std::nextafter(power, 0.0));
    check(std::nextafter(power, 2 * power));
  }
}

// From 2^50 up, a float, the ends of its rounding interval and the candidates between them can
// all be whole multiples of the smallest digit place that matters: exact ties between two
// candidates, and ends that fall right on one.
TEST_F(FloatTexts, EndsAndTiesOnWholeDigits) {
  for (int exponent = 50; exponent <= 66; ++exponent) {
    for (int i = 0; i < 5000; ++i) {
      double fraction = static_cast<double>(random_() >> 12) / 4503599627370496.0;
      check(std::ldexp(1.0 + fraction, exponent));
    }
  }
  // Significands c with 2c + 1 or 2c - 1 a multiple of a power of five.
  constexpr std::uint64_t two_to_53 = std::uint64_t{1} << 53;
  for (std::uint64_t five = 5; five < two_to_53 / 4; five *= 5) {
    std::uint64_t first = (two_to_53 / five) | 1;
    for (std::uint64_t odd = first; odd < first + 400; odd += 2) {
      for (std::uint64_t c : {(five * odd - 1) / 2, (five * odd + 1) / 2}) {
        for (int shift : {-3, -1, 0, 1, 4, 9, 17, 30})
          check(std::ldexp(static_cast<double>(c), shift));
      }
    }
  }
}

// At a power of two the interval is asymmetric; at the smallest normal it is not.
TEST_F(FloatTexts, PowersOfTwoAndTheirNeighbours) {
  for (int exponent = -1074; exponent <= 1023; ++exponent) {
    double power = std::ldexp(1.0, exponent);
    check(power);
    check(std::nextafter(power, 0.0));
    check(std::nextafter(power, INFINITY));
  }
  check(std::numeric_limits<double>::max());
  check(std::nextafter(std::numeric_limits<double>::max(), 0.0));
}

}  // namespace
}  // namespace json
