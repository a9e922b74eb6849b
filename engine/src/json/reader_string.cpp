#include <cstdint>

#include "json/reader.hpp"
#include "json/reader_messages.hpp"
#include "json/scan.hpp"

namespace json {

namespace {

// The value of a hex digit in any case, or -1.
constexpr int hex_digit_value(unsigned char byte) noexcept {
  if (byte >= '0' && byte <= '9') return byte - '0';
  const unsigned char lower = byte | 0x20;
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

constexpr bool is_trailing_surrogate(std::uint32_t unit) noexcept {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}
constexpr bool is_leading_surrogate(std::uint32_t unit) noexcept {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (code_point >> 6)),
                          static_cast<char>(0x80 | (code_point & 0x3F))};
    out.append(bytes, 2);
  } else if (code_point < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (code_point >> 12)),
                          static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (code_point & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {static_cast<char>(0xF0 | (code_point >> 18)),
                          static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)),
                          static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (code_point & 0x3F))};
    out.append(bytes, 4);
  }
}

}  // namespace

// A string without escapes is handed out as a view of the text itself; only a string with
// escapes is assembled in the scratch buffer.
bool JsonReader::scan_string(std::string_view& out) {
  const char* data = text_.data();
  const std::size_t size = text_.size();
  std::size_t run_start = cursor_;
  std::size_t at = find_string_special(data, size, run_start);
  if (at < size && data[at] == '"') {
    out = std::string_view(data + run_start, at - run_start);
    cursor_ = at + 1;
    return true;
  }

  if (!has_own_scratch()) take_spare_scratch();
  scratch_.clear();
  for (;;) {
    if (at == size) {
      cursor_ = size;
      return fail_at_cursor(messages::eof_string);
    }
    const auto byte = static_cast<unsigned char>(data[at]);
    cursor_ = at + 1;
    if (byte < 0x20) return fail_at_cursor(messages::control_character);
    scratch_.append(data + run_start, at - run_start);
    if (byte == '"') {
      out = scratch_;
      return true;
    }
    if (!scan_escape()) return false;
    run_start = cursor_;
    at = find_string_special(data, size, run_start);
  }
}

Parsed<std::string_view> JsonReader::read_string() {
  std::string_view text;
  if (!scan_string(text)) return take_failure();
  return text;
}

// The cursor is just after the backslash.
bool JsonReader::scan_escape() {
  if (cursor_ == text_.size()) return fail_at_cursor(messages::eof_string);
  char decoded;
  switch (text_[cursor_++]) {
    case '"':
      decoded = '"';
      break;
    case '\\':
      decoded = '\\';
      break;
    case '/':
      decoded = '/';
      break;
    case 'b':
      decoded = '\b';
      break;
    case 'f':
      decoded = '\f';
      break;
    case 'n':
      decoded = '\n';
      break;
    case 'r':
      decoded = '\r';
      break;
    case 't':
      decoded = '\t';
      break;
    case 'u':
      return scan_unicode_escape();
    default:
      return fail_at_cursor(messages::invalid_escape);
  }
  scratch_.push_back(decoded);
  return true;
}

// The cursor is just after "\u". A leading surrogate must be followed at once by a second
// escape holding its trailing half; the pair becomes one character.
bool JsonReader::scan_unicode_escape() {
  std::uint32_t unit;
  if (!scan_hex_unit(unit)) return false;
  if (is_trailing_surrogate(unit)) return fail_at_cursor(messages::lone_leading_surrogate);
  if (!is_leading_surrogate(unit)) {
    append_utf8(scratch_, unit);
    return true;
  }

  for (char expected : {'\\', 'u'}) {
    if (cursor_ == text_.size()) return fail_at_cursor(messages::eof_string);
    if (text_[cursor_++] != expected) return fail_at_cursor(messages::unexpected_end_of_hex_escape);
  }
  std::uint32_t trailing;
  if (!scan_hex_unit(trailing)) return false;
  if (!is_trailing_surrogate(trailing)) return fail_at_cursor(messages::lone_leading_surrogate);
  append_utf8(scratch_, 0x10000 + ((unit - 0xD800) << 10) + (trailing - 0xDC00));
  return true;
}

// Four hex digits; all four are consumed before any of them is judged.
bool JsonReader::scan_hex_unit(std::uint32_t& unit) {
  if (text_.size() - cursor_ < 4) {
    cursor_ = text_.size();
    return fail_at_cursor(messages::eof_string);
  }
  std::uint32_t value = 0;
  bool all_hex = true;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_digit_value(static_cast<unsigned char>(text_[cursor_ + i]));
    all_hex = all_hex && digit >= 0;
    value = value * 16 + static_cast<std::uint32_t>(digit & 0xF);
  }
  cursor_ += 4;
  if (!all_hex) return fail_at_cursor(messages::invalid_escape);
  unit = value;
  return true;
}

}  // namespace json
