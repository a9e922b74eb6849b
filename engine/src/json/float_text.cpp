#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "json/exponent_texts.hpp"
#include "json/writer.hpp"

namespace json {
namespace {

constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;

// The shortest decimal form of a positive finite double: n significant digits d1 ... dn (d1
// and dn never zero) worth d1.d2...dn x 10^exponent. d1 is `first`; d2 to dn are `rest`.
struct ShortestDecimal {
  char first;
  const char* rest;
  int rest_count;
  int exponent;
};

// The standard library's shortest scientific form holds exactly these digits: the fewest that
// read back as the same double, the nearest of those to it, and on a tie the one with an even
// last digit. It comes as "d.ddde+XX" (just "de+XX" for one digit, two or three exponent
// digits) in `text`, which the result points into.
ShortestDecimal shortest_decimal(double magnitude, char (&text)[32]) noexcept {
  const char* end =
      std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific).ptr;
  const char* exponent_mark = end[-4] == 'e' ? end - 4 : end - 5;
  int exponent = 0;
  for (const char* digit = exponent_mark + 2; digit < end; ++digit) {
    exponent = exponent * 10 + (*digit - '0');
  }
  if (exponent_mark[1] == '-') exponent = -exponent;
  int rest_count = exponent_mark == text + 1 ? 0 : static_cast<int>(exponent_mark - (text + 2));
  return ShortestDecimal{text[0], text + 2, rest_count, exponent};
}

char* put(char* out, const char* bytes, int count) noexcept {
  std::memcpy(out, bytes, static_cast<std::size_t>(count));
  return out + count;
}

char* put_zeros(char* out, int count) noexcept {
  std::memset(out, '0', static_cast<std::size_t>(count));
  return out + count;
}

// Exponents -5 to 15: plain decimal notation; an integral value ends in ".0".
char* put_positional(const ShortestDecimal& decimal, char* out) noexcept {
  int exponent = decimal.exponent;
  if (exponent < 0) {
    out = put(out, "0.", 2);
    out = put_zeros(out, -exponent - 1);
    *out++ = decimal.first;
    return put(out, decimal.rest, decimal.rest_count);
  }
  *out++ = decimal.first;
  if (exponent < decimal.rest_count) {
    out = put(out, decimal.rest, exponent);
    *out++ = '.';
    return put(out, decimal.rest + exponent, decimal.rest_count - exponent);
  }
  out = put(out, decimal.rest, decimal.rest_count);
  out = put_zeros(out, exponent - decimal.rest_count);
  return put(out, ".0", 2);
}

// Other exponents: "d", or "d.ddd", then the exponent text ("e+16", "e-7").
char* put_exponential(const ShortestDecimal& decimal, char* out) noexcept {
  *out++ = decimal.first;
  if (decimal.rest_count > 0) {
    *out++ = '.';
    out = put(out, decimal.rest, decimal.rest_count);
  }
  const ExponentText& exponent = exponent_text(decimal.exponent);
  return put(out, exponent.bytes, exponent.size);
}

}  // namespace

FloatText format_json_float(double value) noexcept {
  FloatText text;
  char* out = text.bytes;
  std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  if (bits & sign_bit) *out++ = '-';
  double magnitude = std::bit_cast<double>(bits & ~sign_bit);
  if (magnitude == 0) {
    out = put(out, "0.0", 3);
  } else {
    char scratch[32];
    ShortestDecimal decimal = shortest_decimal(magnitude, scratch);
    bool positional = decimal.exponent >= -5 && decimal.exponent <= 15;
    out = positional ? put_positional(decimal, out) : put_exponential(decimal, out);
  }
  text.size = static_cast<std::size_t>(out - text.bytes);
  return text;
}

}  // namespace json
