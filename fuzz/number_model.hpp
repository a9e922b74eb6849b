#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace fuzz {

// Whether the whole text is one JSON number: an optional "-", "0" or a digit 1-9 and more
// digits, then optionally "." and digits, then optionally "e"/"E", a sign and digits.
inline bool is_number_text(std::string_view text) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      ++i;
    return i > start;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

// The double nearest to 10^k, 0 <= k <= 308, from the C library's correctly rounded strtod.
inline double power_of_ten(int k) {
  static const auto table = [] {
    struct Table {
      double values[309];
    } t;
    for (int i = 0; i <= 308; ++i) {
      char text[8];
      std::snprintf(text, sizeof text, "1e%d", i);
      t.values[i] = std::strtod(text, nullptr);
    }
    return t;
  }();
  return table.values[k];
}

// What a number text (already known to match the grammar) reads as, worked out from the reading
// rules on their own terms: the integer forms where the text has no fraction or exponent and
// fits; else a 64-bit significand and a decimal exponent turned into a double by one conversion
// and one multiplication or division (more divisions below 1e-308). Nothing when it is out of
// range.
inline std::optional<json::JsonNumber> modelled_number(std::string_view text) {
  constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();
  std::size_t i = 0;
  const bool negative = text[0] == '-';
  if (negative) ++i;

  std::uint64_t s = 0;
  std::int64_t e = 0;
  bool integer_full = true;  // every integer digit went into s
  bool dropping = false;
  auto appends = [&](unsigned d) { return s <= (max_u64 - d) / 10; };
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    unsigned d = static_cast<unsigned>(text[i] - '0');
    if (!dropping && appends(d)) {
      s = s * 10 + d;
    } else {
      dropping = true;
      integer_full = false;
      ++e;
    }
  }
  bool has_fraction = i < text.size() && text[i] == '.';
  if (has_fraction) {
    ++i;
    bool dropping_fraction = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      unsigned d = static_cast<unsigned>(text[i] - '0');
      if (!dropping_fraction && appends(d)) {
        s = s * 10 + d;
        --e;
      } else {
        dropping_fraction = true;
      }
    }
  }
  bool has_exponent = i < text.size();
  if (has_exponent) {
    ++i;  // "e" or "E"
    bool negative_exponent = text[i] == '-';
    if (text[i] == '+' || text[i] == '-') ++i;
    std::int64_t x = 0;
    for (; i < text.size(); ++i) {
      x = x * 10 + (text[i] - '0');
      if (x > std::numeric_limits<std::int32_t>::max()) {
        if (s != 0 && !negative_exponent) return std::nullopt;
        return json::JsonNumber::from_float(negative ? -0.0 : 0.0);
      }
    }
    e = negative_exponent ? e - x : e + x;
    if (e > std::numeric_limits<std::int32_t>::max()) e = std::numeric_limits<std::int32_t>::max();
    if (e < std::numeric_limits<std::int32_t>::min()) e = std::numeric_limits<std::int32_t>::min();
  }

  if (!has_fraction && !has_exponent && integer_full) {
    if (!negative) return json::JsonNumber::from_unsigned(s);
    if (s == 0) return json::JsonNumber::from_float(-0.0);
    if (s <= (std::uint64_t{1} << 63)) {
      return json::JsonNumber::from_bits(json::JsonNumber::Form::negative_integer, 0 - s);
    }
  }

  double f = static_cast<double>(s);
  for (;;) {
    if (e >= -308 && e <= 308) {
      if (e >= 0) {
        f *= power_of_ten(static_cast<int>(e));
        if (std::isinf(f)) return std::nullopt;
      } else {
        f /= power_of_ten(static_cast<int>(-e));
      }
      break;
    }
    if (f == 0) break;
    if (e >= 0) return std::nullopt;
    f /= power_of_ten(308);
    e += 308;
  }
  return json::JsonNumber::from_float(negative ? -f : f);
}

}  // namespace fuzz
