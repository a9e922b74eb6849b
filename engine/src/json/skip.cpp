#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "json/escape_reading.hpp"
#include "json/grammar.hpp"
#include "json/reader.hpp"
#include "json/reader_buffers.hpp"
#include "json/reader_messages.hpp"
#include "json/scan.hpp"

// Skipping checks a value against the grammar and consumes it without building anything. It
// keeps the open brackets on a stack in the scratch buffer, one byte each, instead of
// recursing, so it has no depth limit. Where it differs from reading: numbers are matched but
// never converted (so no "out of range"), a number cut short by the end of the text is an
// "invalid number", \u escapes take any four hex digits, a control byte in a string is
// reported before it is consumed, and a "," is followed by what the grammar wants next (a
// value, or a key) rather than checked for a closing bracket.

namespace json {
namespace {

// The outcome of skipping a string or a number: true on success; else the failure's message
// and the offset it is positioned at. Kept to two words so that success costs nothing.
struct Skipped {
  std::string_view failure_message;
  std::size_t position = 0;

  explicit operator bool() const noexcept { return failure_message.empty(); }
};

Skipped fail_at(std::size_t position, std::string_view message) noexcept {
  return {message, position};
}

Skipped fail_at_next_byte(std::string_view text, std::size_t cursor,
                          std::string_view message) noexcept {
  return {message, cursor < text.size() ? cursor + 1 : text.size()};
}

bool digit_at(std::string_view text, std::size_t at) noexcept {
  return at < text.size() && is_digit(static_cast<unsigned char>(text[at]));
}

void skip_digits(std::string_view text, std::size_t& cursor) noexcept {
  while (digit_at(text, cursor))
    ++cursor;
}

// After a backslash (consumed). The four digits of \u are checked but not decoded.
Skipped skip_escape(std::string_view text, std::size_t& cursor) noexcept {
  EscapeReading reading{text.data(), text.size(), cursor};
  const std::string_view failure = reading.check_escape();
  cursor = reading.at;
  if (!failure.empty()) return fail_at(cursor, failure);
  return {};
}

// From just after the opening quote through the closing quote.
Skipped skip_string(std::string_view text, std::size_t& cursor) noexcept {
  for (;;) {
    cursor = find_string_special(text.data(), text.size(), cursor);
    if (cursor == text.size()) return fail_at(cursor, messages::eof_string);
    const char byte = text[cursor];
    if (byte == '"') {
      ++cursor;
      return {};
    }
    if (is_control_byte(static_cast<unsigned char>(byte))) {
      return fail_at(cursor, messages::control_character);  // not consumed
    }
    ++cursor;  // the backslash (see scan.hpp)
    if (Skipped escape = skip_escape(text, cursor); !escape) return escape;
  }
}

// After "e" or "E" (consumed): an optional sign and at least one digit.
Skipped skip_exponent(std::string_view text, std::size_t& cursor) noexcept {
  if (cursor < text.size() && (text[cursor] == '+' || text[cursor] == '-')) ++cursor;
  if (cursor == text.size()) return fail_at(cursor, messages::invalid_number);
  if (!digit_at(text, cursor)) return fail_at(++cursor, messages::invalid_number);
  skip_digits(text, cursor);
  return {};
}

// From the "-" or first digit to the first byte that cannot continue the number.
Skipped skip_number(std::string_view text, std::size_t& cursor) noexcept {
  if (text[cursor] == '-') {
    ++cursor;
    if (cursor == text.size()) return fail_at(cursor, messages::invalid_number);
    if (!digit_at(text, cursor)) return fail_at(++cursor, messages::invalid_number);
  }
  if (text[cursor++] == '0') {
    if (digit_at(text, cursor)) return fail_at_next_byte(text, cursor, messages::invalid_number);
  } else {
    skip_digits(text, cursor);
  }
  if (cursor < text.size() && text[cursor] == '.') {
    ++cursor;
    if (cursor == text.size()) return fail_at(cursor, messages::invalid_number);
    if (!digit_at(text, cursor)) return fail_at_next_byte(text, cursor, messages::invalid_number);
    skip_digits(text, cursor);
  }
  if (cursor < text.size() && (text[cursor] == 'e' || text[cursor] == 'E')) {
    ++cursor;
    return skip_exponent(text, cursor);
  }
  return {};
}

constexpr char open_array = '[';
constexpr char open_object = '{';

}  // namespace

Status JsonReader::skip_value() {
  std::string& open_brackets = buffers().scratch;
  open_brackets.clear();
  const auto failed = [this](Skipped skipped) {
    return error_at(skipped.position, std::string(skipped.failure_message));
  };
  const auto fail_at_next = [this](std::string_view message) {
    return error_at_next_byte(std::string(message));
  };
  // Consumes the opening quote of a key, the key and the colon after it.
  const auto skip_key_and_colon = [&]() -> Status {
    ++cursor_;
    if (Skipped string = skip_string(text_, cursor_); !string) return failed(string);
    return read_colon();
  };

  // Skips a scalar or an empty container (false), or opens a bracket whose first item is
  // then due (true).
  const auto start_value = [&]() -> Parsed<bool> {
    const int next = skip_whitespace();
    switch (next) {
      case -1:
        return fail_at_next(messages::eof_value);
      case '"':
        ++cursor_;
        if (Skipped string = skip_string(text_, cursor_); !string) return failed(string);
        return false;
      case 'n':
      case 't':
      case 'f': {
        Status literal = read_literal(next == 'n' ? "null" : next == 't' ? "true" : "false");
        if (!literal) return std::move(literal).error();
        return false;
      }
      case open_array:
        ++cursor_;
        switch (skip_whitespace()) {
          case -1:
            return fail_at_next(messages::eof_list);
          case ']':
            ++cursor_;
            return false;
        }
        open_brackets.push_back(open_array);
        return true;
      case open_object:
        ++cursor_;
        switch (skip_whitespace()) {
          case -1:
            return fail_at_next(messages::eof_object);
          case '}':
            ++cursor_;
            return false;
          case '"':
            break;
          default:
            return fail_at_next(messages::key_must_be_a_string);
        }
        open_brackets.push_back(open_object);
        if (Status key = skip_key_and_colon(); !key) return std::move(key).error();
        return true;
      default:
        if (next != '-' && !is_digit(static_cast<unsigned char>(next))) {
          return fail_at_next(messages::expected_value);
        }
        if (Skipped number = skip_number(text_, cursor_); !number) return failed(number);
        return false;
    }
  };

  // After an item of the innermost open bracket: consumes the "," before the next item (true:
  // its value is due), or the closing bracket (false).
  const auto follow_item = [&]() -> Parsed<bool> {
    const int next = skip_whitespace();
    if (open_brackets.back() == open_array) {
      if (next == -1) return fail_at_next(messages::eof_list);
      if (next != ',' && next != ']') return fail_at_next(messages::expected_list_comma);
    } else {
      if (next == -1) return fail_at_next(messages::eof_object);
      if (next != ',' && next != '}') return fail_at_next(messages::expected_object_comma);
    }
    ++cursor_;
    if (next != ',') {
      open_brackets.pop_back();
      return false;
    }
    if (open_brackets.back() == open_array) return true;
    switch (skip_whitespace()) {
      case -1:
        return fail_at_next(messages::eof_object);
      case '"':
        break;
      default:
        return fail_at_next(messages::key_must_be_a_string);
    }
    if (Status key = skip_key_and_colon(); !key) return std::move(key).error();
    return true;
  };

  bool value_due = true;
  for (;;) {
    if (value_due) {
      Parsed<bool> opened = start_value();
      if (!opened) return std::move(opened).error();
      if (*opened) continue;
    }
    if (open_brackets.empty()) return {};
    Parsed<bool> more = follow_item();
    if (!more) return std::move(more).error();
    value_due = *more;
  }
}

}  // namespace json
