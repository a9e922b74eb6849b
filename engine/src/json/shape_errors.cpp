// The wording of the data-shape errors, and the reader step that describes the value at its
// cursor for an "invalid type" error without reading it whole.

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "json/shape_errors.hpp"

#include "json/debug_form.hpp"
#include "json/float_text.hpp"
#include "json/grammar.hpp"
#include "json/reader.hpp"
#include "json/reader_messages.hpp"
#include "json/walker.hpp"

namespace json {
namespace {

template <class Integer>
void append_decimal(std::string& out, Integer value) {
  char digits[std::numeric_limits<Integer>::digits10 + 2];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void append_number_wording(std::string& out, JsonNumber number) {
  switch (number.form()) {
    case JsonNumber::Form::unsigned_integer:
      out += messages::found_integer;
      append_decimal(out, number.unsigned_value());
      break;
    case JsonNumber::Form::negative_integer:
      out += messages::found_integer;
      append_decimal(out, number.negative_value());
      break;
    case JsonNumber::Form::floating:
      out += messages::found_float;
      out += format_json_float(number.float_value()).view();
      break;
  }
  out += '`';
}

// How an "invalid type" message names the value that was found.
void append_unexpected_wording(std::string& out, const UnexpectedValue& unexpected) {
  switch (unexpected.kind) {
    case UnexpectedValue::Kind::null:
      out += messages::found_null;
      break;
    case UnexpectedValue::Kind::boolean:
      out += unexpected.boolean ? messages::found_true : messages::found_false;
      break;
    case UnexpectedValue::Kind::number:
      append_number_wording(out, unexpected.number);
      break;
    case UnexpectedValue::Kind::string:
      out += messages::found_string;
      out += debug_form(unexpected.string);
      break;
    case UnexpectedValue::Kind::sequence:
      out += messages::found_sequence;
      break;
    case UnexpectedValue::Kind::map:
      out += messages::found_map;
      break;
  }
}

std::string name_in_backticks(std::string_view words, std::string_view name) {
  std::string message;
  message.reserve(words.size() + name.size() + 2);
  message += words;
  message += '`';
  message += name;
  message += '`';
  return message;
}

UnexpectedValue unexpected_of_kind(UnexpectedValue::Kind kind) noexcept {
  UnexpectedValue unexpected;
  unexpected.kind = kind;
  return unexpected;
}

}  // namespace

UnexpectedValue UnexpectedValue::of(const JsonValue& value) noexcept {
  UnexpectedValue unexpected;
  switch (value.kind()) {
    case JsonKind::null:
      unexpected.kind = Kind::null;
      break;
    case JsonKind::boolean:
      unexpected.kind = Kind::boolean;
      unexpected.boolean = value.as_bool();
      break;
    case JsonKind::number:
      unexpected.kind = Kind::number;
      unexpected.number = value.as_number();
      break;
    case JsonKind::string:
      unexpected.kind = Kind::string;
      unexpected.string = value.as_string();
      break;
    case JsonKind::array:
      unexpected.kind = Kind::sequence;
      break;
    case JsonKind::object:
      unexpected.kind = Kind::map;
      break;
  }
  return unexpected;
}

JsonParseError invalid_type_error(const UnexpectedValue& unexpected, std::string_view expected) {
  std::string message(messages::invalid_type);
  append_unexpected_wording(message, unexpected);
  message += messages::expected;
  message += expected;
  return JsonParseError{std::move(message)};
}

JsonParseError invalid_length_error(std::uint64_t count, std::string_view expected) {
  std::string message(messages::invalid_length);
  append_decimal(message, count);
  message += messages::expected;
  message += expected;
  return JsonParseError{std::move(message)};
}

JsonParseError missing_field_error(std::string_view name) {
  return JsonParseError{name_in_backticks(messages::missing_field, name)};
}

JsonParseError duplicate_field_error(std::string_view name) {
  return JsonParseError{name_in_backticks(messages::duplicate_field, name)};
}

// Describing the value at the cursor for an "invalid type" error: a consumer of the walk over a
// value (walker.hpp) that is only ever handed a literal, number or string, which it reads whole so
// that the message can quote it and the error lands on its last byte. A bracket is not walked: it
// is named without being consumed, so the error lands just before it.
struct JsonReader::Describing {
  static constexpr WalkOptions options{};
  struct Level {};

  bool string() {
    ++reader.cursor_;
    std::string_view text;
    if (!reader.scan_string(text)) return false;
    unexpected = unexpected_of_kind(UnexpectedValue::Kind::string);
    unexpected.string = text;  // quoted by invalid_type_error before the reader moves on
    return true;
  }
  bool number() {
    JsonNumber number;
    if (!reader.scan_number(number)) return false;
    unexpected = unexpected_of_kind(UnexpectedValue::Kind::number);
    unexpected.number = number;
    return true;
  }
  void literal(ValueStart literal) {
    if (literal == ValueStart::null_literal) {
      unexpected = unexpected_of_kind(UnexpectedValue::Kind::null);
    } else {
      unexpected = unexpected_of_kind(UnexpectedValue::Kind::boolean);
      unexpected.boolean = literal == ValueStart::true_literal;
    }
  }
  // Never reached: brackets are named before the walk.
  void open_array(Level&) noexcept {}
  void element(Level&, bool) noexcept {}
  bool close_array(Level&) noexcept { return true; }
  void open_object(Level&) noexcept {}
  void member(Level&, bool) noexcept {}
  bool key(Level&) noexcept { return true; }
  Member end_member(Level&) noexcept { return Member::next; }
  bool close_object(Level&) noexcept { return true; }

  JsonReader& reader;
  UnexpectedValue& unexpected;
};

JsonParseError JsonReader::invalid_type_at_cursor(std::string_view expected) {
  UnexpectedValue unexpected;
  switch (value_start(skip_whitespace())) {
    case ValueStart::array:
      unexpected = unexpected_of_kind(UnexpectedValue::Kind::sequence);
      break;
    case ValueStart::object:
      unexpected = unexpected_of_kind(UnexpectedValue::Kind::map);
      break;
    default: {
      Describing describing{*this, unexpected};
      if (!walk(describing)) return take_failure();
      break;
    }
  }
  return stamp_position(invalid_type_error(unexpected, expected));
}

}  // namespace json
