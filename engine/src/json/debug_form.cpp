// The debug form of strings: printable text as it stands, everything else escaped, so that an
// error message shows exactly which characters a string held.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/debug_form.hpp"
#include "json/unicode_tables.hpp"
#include "json/utf8.hpp"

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
    const Utf8Char decoded = decode_utf8(text.substr(at));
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
