// Random values written and read back give the same value.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "json/reader.hpp"
#include "json/string_sink.hpp"

namespace json {
namespace {

class RandomValues {
 public:
  explicit RandomValues(std::uint64_t seed) : random_(seed) {}

  JsonValue value(int depth) {
    switch (below(depth > 0 ? 6 : 4)) {
      case 0:
        return below(3) == 0 ? JsonValue(nullptr) : JsonValue(below(2) == 0);
      case 1:
        return number();
      case 2:
      case 3:
        return JsonValue(JsonString(text()));
      case 4:
        return array(depth);
      default:
        return object(depth);
    }
  }

 private:
  std::uint64_t below(std::uint64_t bound) { return random_() % bound; }

  JsonValue number() {
    switch (below(4)) {
      case 0:
        return JsonNumber::from_unsigned(edge_or_random());
      case 1: {
        std::uint64_t magnitude = edge_or_random() >> 1;
        if (below(8) == 0) return JsonNumber::from_signed(std::numeric_limits<std::int64_t>::min());
        return JsonNumber::from_signed(-static_cast<std::int64_t>(magnitude | 1));
      }
      default:
        return JsonNumber::from_float(exactly_readable_float());
    }
  }

  std::uint64_t edge_or_random() {
    switch (below(4)) {
      case 0:
        return below(3) == 0 ? 0 : std::numeric_limits<std::uint64_t>::max() - below(2);
      case 1:
        return below(1000);
      default:
        return random_() >> below(64);
    }
  }

  // The reader gathers the digits of a float's text into an integer s (the ".0" of an integral
  // value and the zeros before it included) and a power of ten e, and computes s * 10^e or
  // s / 10^-e in one double operation. That is correctly rounded, and gives back the written
  // float, only when s <= 2^53 and |e| <= 22; other texts ("1e-23", "9007199254740993.0") can
  // come back as a neighbouring float. So only floats whose text has that shape are drawn:
  // m / 10^k with 10 * m below 2^53 and k <= 22 (one correctly rounded division), and exact
  // products m * 10^k that are written either as "ddd.0" within 2^53 or as "d.ddde+N" below
  // 10^23. The float text property test covers arbitrary floats.
  double exactly_readable_float() {
    constexpr double integral_limit = 9007199254740992.0 / 10;
    double sign = below(2) == 0 ? 1.0 : -1.0;
    if (below(20) == 0) return sign * 0.0;
    double mantissa = static_cast<double>((random_() >> (11 + below(53))) / 10);
    double power = std::pow(10.0, static_cast<double>(below(23)));
    if (below(2) == 0) return sign * (mantissa / power);
    double product = mantissa * power;
    bool exact = std::fma(mantissa, power, -product) == 0;
    bool readable = product <= integral_limit || (product >= 1e16 && product < 1e23);
    return sign * (exact && readable ? product : mantissa);
  }

  // Valid UTF-8: ASCII with control bytes, quotes and backslashes, and two-, three- and
  // four-byte characters (never a surrogate).
  std::string text() {
    std::string result;
    std::size_t length = below(4) == 0 ? 0 : below(24);
    for (std::size_t i = 0; i < length; ++i)
      append_character(result);
    return result;
  }

  void append_character(std::string& out) {
    static constexpr char specials[] = "\"\\/\x7f\x00\x1f\n\r\t";
    std::uint32_t code = 0;
    switch (below(6)) {
      case 0:
        code = static_cast<unsigned char>(specials[below(sizeof specials)]);
        break;
      case 1:
        code = static_cast<std::uint32_t>(below(0x20));
        break;
      case 2:
        code = static_cast<std::uint32_t>(0x80 + below(0x780));
        break;
      case 3:
        code = static_cast<std::uint32_t>(0x800 + below(0xF800));
        if (code >= 0xD800 && code <= 0xDFFF) code = 0x2028;
        break;
      case 4:
        code = static_cast<std::uint32_t>(0x10000 + below(0x100000));
        break;
      default:
        code = static_cast<std::uint32_t>(0x20 + below(0x60));
    }
    append_utf8(out, code);
  }

  static void append_utf8(std::string& out, std::uint32_t code) {
    auto byte = [&](std::uint32_t b) { out += static_cast<char>(b); };
    if (code < 0x80) {
      byte(code);
    } else if (code < 0x800) {
      byte(0xC0 | code >> 6);
      byte(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      byte(0xE0 | code >> 12);
      byte(0x80 | (code >> 6 & 0x3F));
      byte(0x80 | (code & 0x3F));
    } else {
      byte(0xF0 | code >> 18);
      byte(0x80 | (code >> 12 & 0x3F));
      byte(0x80 | (code >> 6 & 0x3F));
      byte(0x80 | (code & 0x3F));
    }
  }

  JsonValue array(int depth) {
    JsonArray elements;
    for (std::uint64_t n = below(6); n > 0; --n)
      elements.push_back(value(depth - 1));
    return elements;
  }

  JsonValue object(int depth) {
    JsonObject members;
    for (std::uint64_t n = below(6); n > 0; --n) {
      members.insert(below(3) == 0 ? std::string(1, static_cast<char>('a' + below(3))) : text(),
                     value(depth - 1));
    }
    return members;
  }

  std::mt19937_64 random_;
};

TEST(WriteThenRead, GivesTheSameValue) {
  RandomValues values(915);
  for (int round = 0; round < 50000; ++round) {
    JsonValue original = values.value(static_cast<int>(round % 7));
    StringSink sink;
    ASSERT_TRUE(write_json_value(original, sink));
    ASSERT_EQ(sink.text.find_first_of("\r\n"), std::string::npos) << sink.text;
    Parsed<JsonValue> read = parse_json_value(sink.text);
    ASSERT_TRUE(read.has_value()) << sink.text << "\n" << read.error().text();
    ASSERT_TRUE(read.value() == original) << "round " << round << ": " << sink.text;
  }
}

}  // namespace
}  // namespace json
