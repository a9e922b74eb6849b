#pragma once

#include <cstddef>

namespace json {

// The room put_float_text needs at `out`: the longest text and the bytes stored beyond it.
inline constexpr std::size_t float_text_room = 48;

// Writes the text of a finite double at `out` (the text of format_json_float); gives its length.
std::size_t put_float_text(double value, char* out) noexcept;

}  // namespace json
