#pragma once

// The text of a float: the shortest digits that read back to the same double, laid out
// positionally for decimal exponents -5 to 15 and with an exponent otherwise.

#include <cstddef>
#include <string_view>

namespace json {

// The longest float text, "-1.2345678901234567e-308".
inline constexpr std::size_t max_float_text = 24;

// A float's text, built in place.
struct FloatText {
  char bytes[max_float_text];
  std::size_t size;

  std::string_view view() const noexcept { return {bytes, size}; }
};

// The text of a finite double.
FloatText format_json_float(double value) noexcept;

// The room put_float_text needs at `out`: the longest text and the bytes stored beyond it.
inline constexpr std::size_t float_text_room = 48;

// Writes the text of a finite double at `out` (the text of format_json_float); gives its length.
std::size_t put_float_text(double value, char* out) noexcept;

}  // namespace json
