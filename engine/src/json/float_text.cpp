#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "json/exponent_texts.hpp"
#include "json/writer.hpp"

namespace json {
namespace {

constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;

// Room for the library's text (at most 24 bytes) and for 16-byte copies from any digit in it.
constexpr std::size_t scratch_size = 48;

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
// last digit. It comes as "d.ddde+XX" (just "de+XX" for one digit; two or three exponent
// digits) in `text`, which the result points into.
ShortestDecimal shortest_decimal(double magnitude, char (&text)[scratch_size]) noexcept {
  const char* end = std::to_chars(text, text + 32, magnitude, std::chars_format::scientific).ptr;
  int exponent = (end[-2] - '0') * 10 + (end[-1] - '0');
  const char* exponent_mark = end - 4;
  if (*exponent_mark != 'e') {
    exponent += (end[-3] - '0') * 100;
    --exponent_mark;
  }
  if (exponent_mark[1] == '-') exponent = -exponent;
  int rest_count = exponent_mark == text + 1 ? 0 : static_cast<int>(exponent_mark - (text + 2));
  return ShortestDecimal{text[0], text + 2, rest_count, exponent};
}

// The text is laid out with fixed-size copies, which compile to a few moves: each copies 16
// bytes (at most 16 digits or 15 zeros are wanted) and the output advances by the wanted count.
// The scratch and output buffers have room for the bytes copied beyond.
char* put_16(char* out, const char* bytes, int count) noexcept {
  std::memcpy(out, bytes, 16);
  return out + count;
}

constexpr char sixteen_zeros[17] = "0000000000000000";

// Exponents -5 to 15: plain decimal notation; an integral value ends in ".0".
char* put_positional(const ShortestDecimal& decimal, char* out) noexcept {
  int exponent = decimal.exponent;
  if (exponent < 0) {
    std::memcpy(out, "0.0000", 6);  // "0." and up to four zeros
    out += 1 - exponent;
    *out++ = decimal.first;
    return put_16(out, decimal.rest, decimal.rest_count);
  }
  *out++ = decimal.first;
  if (exponent < decimal.rest_count) {
    out = put_16(out, decimal.rest, exponent);
    *out++ = '.';
    return put_16(out, decimal.rest + exponent, decimal.rest_count - exponent);
  }
  out = put_16(out, decimal.rest, decimal.rest_count);
  out = put_16(out, sixteen_zeros, exponent - decimal.rest_count);
  std::memcpy(out, ".0", 2);
  return out + 2;
}

// Other exponents: "d", or "d.ddd", then the exponent text ("e+16", "e-7").
char* put_exponential(const ShortestDecimal& decimal, char* out) noexcept {
  *out++ = decimal.first;
  if (decimal.rest_count > 0) {
    *out++ = '.';
    out = put_16(out, decimal.rest, decimal.rest_count);
  }
  const ExponentText& exponent = exponent_text(decimal.exponent);
  std::memcpy(out, exponent.bytes, sizeof exponent.bytes);
  return out + exponent.size;
}

}  // namespace

FloatText format_json_float(double value) noexcept {
  char buffer[48];  // the longest text and the bytes copied beyond it
  char* out = buffer;
  std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  *out = '-';
  out += bits >> 63;
  double magnitude = std::bit_cast<double>(bits & ~sign_bit);
  if (magnitude == 0) {
    std::memcpy(out, "0.0", 3);
    out += 3;
  } else {
    char scratch[scratch_size];
    ShortestDecimal decimal = shortest_decimal(magnitude, scratch);
    bool positional = decimal.exponent >= -5 && decimal.exponent <= 15;
    out = positional ? put_positional(decimal, out) : put_exponential(decimal, out);
  }
  FloatText text;
  std::memcpy(text.bytes, buffer, max_float_text);
  text.size = static_cast<std::size_t>(out - buffer);
  return text;
}

}  // namespace json
