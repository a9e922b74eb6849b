#pragma once

// Fixed texts joined at compile time from the named pieces they are made of, so that a quick
// path's spelling is built from the same names as the general path's and still compares as a
// constant.

#include <array>
#include <cstddef>
#include <string_view>

namespace engine::quick {

template <const std::string_view&... parts>
struct Joined {
  static constexpr std::size_t size = (parts.size() + ... + 0);
  static constexpr std::array<char, size> chars = [] {
    std::array<char, size> out{};
    std::size_t at = 0;
    ((parts.copy(out.data() + at, parts.size()), at += parts.size()), ...);
    return out;
  }();
  static constexpr std::string_view text{chars.data(), size};
};

// The pieces one after another; each piece is a string_view with static storage.
template <const std::string_view&... parts>
inline constexpr const std::string_view& joined = Joined<parts...>::text;

// JSON punctuation, as pieces.
inline constexpr std::string_view open_object = "{";
inline constexpr std::string_view close_object = "}";
inline constexpr std::string_view open_array = "[";
inline constexpr std::string_view close_array = "]";
inline constexpr std::string_view quote = "\"";
inline constexpr std::string_view colon = ":";
inline constexpr std::string_view comma = ",";

}  // namespace engine::quick
