#pragma once

// The readable UTF-8 decoder, the rule of what well-formed UTF-8 is: the shortest form, no
// surrogates and nothing above U+10FFFF. The blank test, the lossy text of C library messages
// and the debug form of strings decode characters with it. The line check runs the fast twin of
// this rule, the automaton of utf8_automaton.hpp, which an exhaustive test in lines_test.cpp
// holds to this decoder.

#include <cstddef>
#include <string>
#include <string_view>

namespace json {

struct Utf8Char {
  char32_t code_point = 0;
  // The sequence's length; 0 when the bytes there are not a well-formed character. Then
  // `invalid_length` is the length of the longest prefix that could have started one (the
  // bytes a single U+FFFD stands for).
  std::size_t length = 0;
  std::size_t invalid_length = 0;
};

// Decodes the character at the start of `bytes`, which must not be empty.
inline Utf8Char decode_utf8(std::string_view bytes) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, 0};
  std::size_t length;
  char32_t code_point;
  // The range of the second byte; it is narrower than 80..BF after some leads, which is how
  // overlong forms, surrogates and code points above U+10FFFF are refused.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 0, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size() || byte(i) < low || byte(i) > high) return {0, 0, i};
    code_point = (code_point << 6) | (byte(i) & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {code_point, length, 0};
}

// Appends the bytes to `out` as UTF-8, each invalid sequence replaced by U+FFFD.
inline void append_utf8_lossy(std::string& out, std::string_view bytes) {
  while (!bytes.empty()) {
    const Utf8Char c = decode_utf8(bytes);
    if (c.length != 0) {
      out.append(bytes.substr(0, c.length));
      bytes.remove_prefix(c.length);
    } else {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(c.invalid_length);
    }
  }
}

}  // namespace json
