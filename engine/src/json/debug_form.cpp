#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/unicode_tables.hpp"

namespace json {
namespace {

// Printable ASCII that stands for itself: everything from the space to "~" but the quote and
// the backslash.
bool is_plain_ascii(unsigned char byte) noexcept {
  return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
}

// Characters that are not printable or that extend a grapheme (a combining mark shown on its
// own would attach itself to the quote before it).
bool is_escaped_code_point(std::uint32_t code_point) noexcept {
  using unicode_tables::CodePointRange;
  const CodePointRange* begin = unicode_tables::debug_escaped;
  const CodePointRange* end = begin + unicode_tables::debug_escaped_count;
  const CodePointRange* after = std::upper_bound(
      begin, end, code_point,
      [](std::uint32_t point, const CodePointRange& r) { return point < r.first; });
  return after != begin && code_point <= after[-1].last;
}

void append_code_point_escape(std::string& out, std::uint32_t code_point) {
  static constexpr char digits[] = "0123456789abcdef";
  char hex[8];
  std::size_t start = sizeof hex;
  do {
    hex[--start] = digits[code_point & 0xF];
    code_point >>= 4;
  } while (code_point != 0);
  out += "\\u{";
  out.append(hex + start, sizeof hex - start);
  out += '}';
}

void append_ascii_escape(std::string& out, unsigned char byte) {
  switch (byte) {
    case 0x00:
      out += "\\0";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '"':
      out += "\\\"";
      return;
    default:
      append_code_point_escape(out, byte);  // the other control characters and DEL
  }
}

struct DecodedChar {
  std::uint32_t code_point;
  std::size_t length;  // 0 when the bytes at this place are not a UTF-8 character
};

// Decodes the multi-byte character that starts at `at`.
DecodedChar decode_multibyte(std::string_view text, std::size_t at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  std::uint32_t code_point;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
  } else {
    return {0, 0};
  }
  if (text.size() - at < length) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  return {code_point, length};
}

}  // namespace

std::string debug_form(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t run_end = at;
    while (run_end < text.size() && is_plain_ascii(static_cast<unsigned char>(text[run_end]))) {
      ++run_end;
    }
    out.append(text, at, run_end - at);
    at = run_end;
    if (at == text.size()) break;

    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      append_ascii_escape(out, byte);
      ++at;
      continue;
    }
    const DecodedChar decoded = decode_multibyte(text, at);
    if (decoded.length == 0) {
      // Not UTF-8 (the reader never makes such strings): the byte is kept as it is.
      out += static_cast<char>(byte);
      ++at;
    } else if (is_escaped_code_point(decoded.code_point)) {
      append_code_point_escape(out, decoded.code_point);
      at += decoded.length;
    } else {
      out.append(text, at, decoded.length);
      at += decoded.length;
    }
  }
  out += '"';
  return out;
}

}  // namespace json
