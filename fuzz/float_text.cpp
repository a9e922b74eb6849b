// Any finite double (the input's 8 bytes, and doubles near a short decimal made from them): its
// text reads back (through the C library's correctly rounded strtod) as the same bits, has the
// fewest significant digits that do so (the nearest such, ties to an even last digit), and
// follows the layout: positional for decimal exponents -5 to 15, with ".0" on integral values,
// exponent form otherwise; at most 17 digits and 24 bytes.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json/float_text.hpp"
#include "json/writer.hpp"

namespace {

// d1.d2...dn times ten to the exponent, with no leading or trailing zero digits (empty for 0).
struct Decimal {
  std::string digits;
  int exponent = 0;

  friend bool operator==(const Decimal&, const Decimal&) = default;
};

Decimal normalized(std::string digits, int exponent_of_first) {
  std::size_t leading = digits.find_first_not_of('0');
  if (leading == std::string::npos) return {};
  std::size_t trailing = digits.find_last_not_of('0');
  return {digits.substr(leading, trailing - leading + 1),
          exponent_of_first - static_cast<int>(leading)};
}

// Reads a decimal text of the forms "123.45", "0.001" and "1.5e+07" (sign already removed).
Decimal parse_decimal(std::string_view text) {
  int exponent = 0;
  std::size_t e = text.find('e');
  if (e != std::string_view::npos) {
    exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    text = text.substr(0, e);
  }
  std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string digits(whole);
  if (point != std::string_view::npos) digits += text.substr(point + 1);
  return normalized(digits, exponent + static_cast<int>(whole.size()) - 1);
}

// The text the layout rules give for a non-zero decimal.
std::string laid_out(const Decimal& d) {
  const int n = static_cast<int>(d.digits.size());
  const int e = d.exponent;
  if (e >= -5 && e <= 15) {
    if (e < 0) return "0." + std::string(static_cast<std::size_t>(-e - 1), '0') + d.digits;
    if (e < n - 1) return d.digits.substr(0, e + 1) + "." + d.digits.substr(e + 1);
    return d.digits + std::string(static_cast<std::size_t>(e - n + 1), '0') + ".0";
  }
  std::string text = d.digits.substr(0, 1);
  if (n > 1) text += "." + d.digits.substr(1);
  return text + (e < 0 ? "e-" : "e+") + std::to_string(std::abs(e));
}

double read_back(const Decimal& d) {
  std::string text =
      d.digits + "e" + std::to_string(d.exponent - static_cast<int>(d.digits.size()) + 1);
  return std::strtod(text.c_str(), nullptr);
}

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The decimal of `count` significant digits nearest to x (ties to even), exactly as the C
// library prints it, with its digits kept as printed (trailing zeros included).
struct Printed {
  std::string digits;
  int exponent = 0;
};
Printed nearest_with_digits(double x, int count) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*e", count - 1, x);
  std::string_view text(buffer);
  std::size_t e = text.find('e');
  Printed printed;
  printed.exponent = std::atoi(buffer + e + 1);
  for (char c : text.substr(0, e)) {
    if (c != '.') printed.digits += c;
  }
  return printed;
}

// The decimal one unit of the last printed digit above or below.
Decimal neighbour(const Printed& printed, bool above) {
  std::string digits = "0" + printed.digits;  // room for a carry
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (above) {
      if (digits[i] != '9') {
        ++digits[i];
        break;
      }
      digits[i] = '0';
    } else {
      if (digits[i] != '0') {
        --digits[i];
        break;
      }
      digits[i] = '9';
    }
  }
  return normalized(digits, printed.exponent + 1);
}

// The chosen digits: the least count that reads back as x; of those the nearest to x, and of two
// equally near the one with an even last digit.
void check_digits(double x, const Decimal& chosen, std::string_view text) {
  const int n = static_cast<int>(chosen.digits.size());
  if (n > 1) {
    // With one digit fewer, neither the nearest decimal nor the one on the other side of x
    // reads back as x.
    Printed shorter = nearest_with_digits(x, n - 1);
    Decimal near = normalized(shorter.digits, shorter.exponent);
    double near_value = read_back(near);
    FUZZ_CHECK(!same_bits(near_value, x), text);
    FUZZ_CHECK(!same_bits(read_back(neighbour(shorter, near_value < x)), x), text);
  }
  Printed same = nearest_with_digits(x, n);
  Decimal nearest = normalized(same.digits, same.exponent);
  double nearest_value = read_back(nearest);
  if (same_bits(nearest_value, x)) {
    FUZZ_CHECK(chosen == nearest, text);
  } else {
    // The nearest lies outside the narrow lower half of x's interval; the next one up is it.
    FUZZ_CHECK(chosen == neighbour(same, nearest_value < x), text);
  }
}

// Every property of one finite double's text.
void check_float(double value) {
  json::FloatText formatted = json::format_json_float(value);
  FUZZ_CHECK(formatted.size >= 3 && formatted.size <= json::max_float_text, "length");
  const std::string text(formatted.view());

  FUZZ_CHECK(same_bits(std::strtod(text.c_str(), nullptr), value), text);

  std::string_view unsigned_text = text;
  FUZZ_CHECK(std::signbit(value) == (text[0] == '-'), text);
  if (std::signbit(value)) unsigned_text.remove_prefix(1);
  const double magnitude = std::fabs(value);
  if (magnitude == 0) {
    FUZZ_CHECK(unsigned_text == "0.0", text);
    return;
  }
  Decimal decimal = parse_decimal(unsigned_text);
  FUZZ_CHECK(!decimal.digits.empty() && decimal.digits.size() <= 17, text);
  FUZZ_CHECK(laid_out(decimal) == unsigned_text, text);
  check_digits(magnitude, decimal, text);
}

// The double nearest to a decimal of 1 to 17 digits, with a decimal exponent from -340 to 310,
// both taken from the bits. Random bits almost never give a double with few digits; these do,
// and so do their neighbours one step away, whose interval ends lie close to a short decimal.
double short_decimal(std::uint64_t bits) {
  std::uint64_t limit = 10;
  for (unsigned digits = 1 + static_cast<unsigned>(bits >> 59) % 17; digits > 1; --digits)
    limit *= 10;
  std::uint64_t significand = (bits & 0x00FFFFFFFFFFFFFFull) % limit;
  int exponent = static_cast<int>((bits >> 40) % 651) - 340;
  std::string text = std::to_string(significand) + "e" + std::to_string(exponent);
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t bits = 0;
  if (size > 0) std::memcpy(&bits, data, size < sizeof bits ? size : sizeof bits);
  const double value = std::bit_cast<double>(bits);
  if (std::isfinite(value)) check_float(value);

  const double near_short = short_decimal(bits);
  if (!std::isfinite(near_short)) return 0;
  check_float(near_short);
  const double step = std::nextafter(near_short, (bits & 1) ? HUGE_VAL : -HUGE_VAL);
  if (std::isfinite(step)) check_float(step);
  return 0;
}
