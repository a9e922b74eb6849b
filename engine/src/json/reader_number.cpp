#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "json/digit_words.hpp"
#include "json/grammar.hpp"

#include "json/reader.hpp"
#include "json/reader_messages.hpp"

namespace json {

namespace {

// The doubles nearest to 10^0 .. 10^308 (the compiler rounds each literal correctly).
constexpr double float_powers_of_ten[309] = {
    1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,
    1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,
    1e26,  1e27,  1e28,  1e29,  1e30,  1e31,  1e32,  1e33,  1e34,  1e35,  1e36,  1e37,  1e38,
    1e39,  1e40,  1e41,  1e42,  1e43,  1e44,  1e45,  1e46,  1e47,  1e48,  1e49,  1e50,  1e51,
    1e52,  1e53,  1e54,  1e55,  1e56,  1e57,  1e58,  1e59,  1e60,  1e61,  1e62,  1e63,  1e64,
    1e65,  1e66,  1e67,  1e68,  1e69,  1e70,  1e71,  1e72,  1e73,  1e74,  1e75,  1e76,  1e77,
    1e78,  1e79,  1e80,  1e81,  1e82,  1e83,  1e84,  1e85,  1e86,  1e87,  1e88,  1e89,  1e90,
    1e91,  1e92,  1e93,  1e94,  1e95,  1e96,  1e97,  1e98,  1e99,  1e100, 1e101, 1e102, 1e103,
    1e104, 1e105, 1e106, 1e107, 1e108, 1e109, 1e110, 1e111, 1e112, 1e113, 1e114, 1e115, 1e116,
    1e117, 1e118, 1e119, 1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127, 1e128, 1e129,
    1e130, 1e131, 1e132, 1e133, 1e134, 1e135, 1e136, 1e137, 1e138, 1e139, 1e140, 1e141, 1e142,
    1e143, 1e144, 1e145, 1e146, 1e147, 1e148, 1e149, 1e150, 1e151, 1e152, 1e153, 1e154, 1e155,
    1e156, 1e157, 1e158, 1e159, 1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166, 1e167, 1e168,
    1e169, 1e170, 1e171, 1e172, 1e173, 1e174, 1e175, 1e176, 1e177, 1e178, 1e179, 1e180, 1e181,
    1e182, 1e183, 1e184, 1e185, 1e186, 1e187, 1e188, 1e189, 1e190, 1e191, 1e192, 1e193, 1e194,
    1e195, 1e196, 1e197, 1e198, 1e199, 1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206, 1e207,
    1e208, 1e209, 1e210, 1e211, 1e212, 1e213, 1e214, 1e215, 1e216, 1e217, 1e218, 1e219, 1e220,
    1e221, 1e222, 1e223, 1e224, 1e225, 1e226, 1e227, 1e228, 1e229, 1e230, 1e231, 1e232, 1e233,
    1e234, 1e235, 1e236, 1e237, 1e238, 1e239, 1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246,
    1e247, 1e248, 1e249, 1e250, 1e251, 1e252, 1e253, 1e254, 1e255, 1e256, 1e257, 1e258, 1e259,
    1e260, 1e261, 1e262, 1e263, 1e264, 1e265, 1e266, 1e267, 1e268, 1e269, 1e270, 1e271, 1e272,
    1e273, 1e274, 1e275, 1e276, 1e277, 1e278, 1e279, 1e280, 1e281, 1e282, 1e283, 1e284, 1e285,
    1e286, 1e287, 1e288, 1e289, 1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296, 1e297, 1e298,
    1e299, 1e300, 1e301, 1e302, 1e303, 1e304, 1e305, 1e306, 1e307, 1e308,
};
constexpr int max_table_exponent = 308;

// Any 19 decimal digits make a number below 10^19, which 64 bits hold; only from the 20th digit
// on does appending need the overflow test.
constexpr int always_fitting_digits = std::numeric_limits<std::uint64_t>::digits10;
static_assert(always_fitting_digits == 19);

// Whether significand * 10 + digit still fits in 64 bits.
constexpr bool fits_another_digit(std::uint64_t significand, unsigned digit) noexcept {
  constexpr std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  return significand < limit / 10 || (significand == limit / 10 && digit <= limit % 10);
}

// Appends the digits from `p` on to the significand, but none at or past `limit`, which the
// caller sets where digits may still be appended without the overflow test. Gives the position
// after the last digit appended. Eight digits at a time, and a shorter run in one step too,
// where the limit leaves a whole word of text.
const char* append_unchecked_digits(const char* p, const char* limit,
                                    std::uint64_t& significand) noexcept {
  static constexpr std::uint64_t powers[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  while (limit - p >= 8) {
    std::uint64_t text;
    std::memcpy(&text, p, 8);
    const std::uint64_t flags = non_digit_flags(text);
    if (flags == 0) {
      significand = significand * 100000000 + eight_digit_value(text);
      p += 8;
      continue;
    }
    const int count = std::countr_zero(flags) / 8;
    if (count == 0) return p;
    significand = significand * powers[count] + leading_digits_value(text, count);
    return p + count;
  }
  for (; p < limit; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
    if (digit > 9) break;
    significand = significand * 10 + digit;
  }
  return p;
}

// A float from a significand and a decimal exponent: one conversion and one multiplication or
// division, with further divisions by 1e308 for exponents below -308. False when the value is
// too large for a double.
bool decimal_to_double(std::uint64_t significand, std::int64_t exponent, double& out) noexcept {
  double value = static_cast<double>(significand);
  for (;;) {
    if (exponent >= -max_table_exponent && exponent <= max_table_exponent) {
      if (exponent >= 0) {
        value *= float_powers_of_ten[exponent];
        if (std::isinf(value)) return false;
      } else {
        value /= float_powers_of_ten[-exponent];
      }
      break;
    }
    if (value == 0.0) break;
    if (exponent > 0) return false;
    value /= 1e308;
    exponent += max_table_exponent;
  }
  out = value;
  return true;
}

// The integer forms, or nothing when the value only fits the float form.
bool integer_form(bool negative, std::uint64_t magnitude, JsonNumber& out) noexcept {
  constexpr std::uint64_t most_negative_magnitude = std::uint64_t{1} << 63;
  if (!negative) {
    out = JsonNumber::from_unsigned(magnitude);
  } else if (magnitude == 0) {
    out = JsonNumber::from_float(-0.0);
  } else if (magnitude <= most_negative_magnitude) {
    out = JsonNumber::from_signed(static_cast<std::int64_t>(0 - magnitude));
  } else {
    return false;
  }
  return true;
}

}  // namespace

// The number grammar: an optional "-", then "0" or a digit run not starting with "0", then an
// optional fraction and an optional exponent, each with at least one digit. When numbers are
// converted, digits go into a 64-bit significand and a decimal exponent: integer digits that no
// longer fit are dropped and raise the exponent; fraction digits that no longer fit are
// dropped. The first 19 digits, integer and fraction together, are appended without the test.
// Otherwise the digits are only passed over.
template <WalkOptions options>
bool JsonReader::scan_number_parts(NumberParts& out) {
  constexpr bool converts = options.converts_numbers;
  // A number cut short by the end of the text.
  constexpr std::string_view cut_short =
      options.number_cut_short_is_eof ? messages::eof_value : messages::invalid_number;
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* p = begin + cursor_;
  auto has_digit_at = [end](const char* q) {
    return q < end && is_digit(static_cast<unsigned char>(*q));
  };
  auto digit_at = [](const char* q) { return static_cast<unsigned>(*q - '0'); };
  auto skip_digits = [&](const char* q) {
    while (has_digit_at(q))
      ++q;
    return q;
  };
  // The digits that may still be appended without the overflow test end at or before `end`.
  auto unchecked_limit = [end](const char* from, std::ptrdiff_t digits) {
    return end - from > digits ? from + digits : end;
  };

  const bool negative = *p == '-';
  if (negative && ++p == end) {
    cursor_ = text_.size();
    return fail_at_cursor(cut_short);
  }

  std::uint64_t significand = 0;
  std::int64_t exponent = 0;
  bool is_float = false;
  std::ptrdiff_t budget = always_fitting_digits;
  if (*p == '0') {
    ++p;
    if (has_digit_at(p)) {
      cursor_ = static_cast<std::size_t>(p - begin);
      return fail_at_next_byte(messages::invalid_number);
    }
  } else if (!is_digit(static_cast<unsigned char>(*p))) {
    cursor_ = static_cast<std::size_t>(p + 1 - begin);
    return fail_at_cursor(messages::invalid_number);
  } else if constexpr (!converts) {
    p = skip_digits(p);
  } else {
    const char* const digits = p;
    const char* const limit = unchecked_limit(p, budget);
    p = append_unchecked_digits(p, limit, significand);
    budget -= p - digits;
    if (p == limit) {
      for (; has_digit_at(p); ++p) {
        const unsigned digit = digit_at(p);
        if (!fits_another_digit(significand, digit)) break;
        significand = significand * 10 + digit;
      }
      for (; has_digit_at(p); ++p)
        ++exponent;
      is_float = exponent != 0;
    }
  }

  if (p < end && *p == '.') {
    ++p;
    if (!has_digit_at(p)) {
      cursor_ = static_cast<std::size_t>(p - begin);
      return fail_at_next_byte(p == end ? cut_short : messages::invalid_number);
    }
    is_float = true;
    if constexpr (!converts) {
      p = skip_digits(p);
    } else {
      const char* const digits = p;
      const char* const limit = unchecked_limit(p, budget);
      p = append_unchecked_digits(p, limit, significand);
      exponent -= p - digits;
      if (p == limit) {
        for (; has_digit_at(p); ++p) {
          const unsigned digit = digit_at(p);
          if (!fits_another_digit(significand, digit)) break;
          significand = significand * 10 + digit;
          --exponent;
        }
        p = skip_digits(p);
      }
    }
  }

  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    is_float = true;
    const bool negative_exponent = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end) {
      cursor_ = text_.size();
      return fail_at_cursor(cut_short);
    }
    if (!has_digit_at(p)) {
      cursor_ = static_cast<std::size_t>(p + 1 - begin);
      return fail_at_cursor(messages::invalid_number);
    }
    if constexpr (!converts) {
      p = skip_digits(p);
    } else {
      constexpr std::int64_t exponent_limit = std::numeric_limits<std::int32_t>::max();
      std::int64_t written = 0;
      for (; has_digit_at(p); ++p) {
        written = written * 10 + digit_at(p);
        if (written <= exponent_limit) continue;
        // The written exponent does not fit 32 bits: too large unless the value is zero anyway.
        ++p;
        cursor_ = static_cast<std::size_t>(p - begin);
        if (significand != 0 && !negative_exponent) {
          return fail_at_cursor(messages::number_out_of_range);
        }
        cursor_ = static_cast<std::size_t>(skip_digits(p) - begin);
        out = NumberParts{0, 0, negative, true};  // zero, keeping the sign
        return true;
      }
      exponent += negative_exponent ? -written : written;
    }
  }
  cursor_ = static_cast<std::size_t>(p - begin);
  if constexpr (converts) {
    out = NumberParts{significand,
                      std::clamp<std::int64_t>(exponent, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()),
                      negative, is_float};
  }
  return true;
}

template bool JsonReader::scan_number_parts<WalkOptions{}>(NumberParts&);
template bool JsonReader::scan_number_parts<checking_walk>(NumberParts&);

bool JsonReader::number_from_parts(const NumberParts& parts, JsonNumber& out) {
  if (!parts.is_float && integer_form(parts.negative, parts.significand, out)) return true;
  double value;
  if (!decimal_to_double(parts.significand, parts.exponent, value)) {
    return fail_at_cursor(messages::number_out_of_range);
  }
  out = JsonNumber::from_float(parts.negative ? -value : value);
  return true;
}

bool JsonReader::scan_number(JsonNumber& out) {
  NumberParts parts;
  return scan_number_parts(parts) && number_from_parts(parts, out);
}

}  // namespace json
