#include "json/reader.hpp"
#include "json/grammar.hpp"
#include "json/reader_buffers.hpp"

#include <string.h>  // memrchr
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "json/reader_messages.hpp"
#include "json/reader_steps.hpp"
#include "json/walker.hpp"

namespace json {

int JsonReader::skip_whitespace_run() noexcept {
  const char* data = text_.data();
  const std::size_t size = text_.size();
  std::size_t at = cursor_;
  while (at < size) {
    const auto byte = static_cast<unsigned char>(data[at]);
    if (!is_whitespace(byte)) {
      cursor_ = at;
      return byte;
    }
    ++at;
  }
  cursor_ = size;
  return -1;
}

// ---- Whole values ----

// Building a value as the walk goes (see walker.hpp). Arrays and objects are built on stacks:
// each element is read into a slot on the values stack (each member onto the members stack),
// and an array or object, when it closes, moves its items off the stack into itself in one
// piece and goes into the slot it was read for. A reference into a stack does not survive
// reading a nested value, which pushes: a bracket notes its slot by index.
struct JsonReader::Building {
  static constexpr WalkOptions options{};
  // Where a value goes: the result, an element on the values stack, or the value of a member on
  // the members stack.
  enum class Place : std::uint8_t { result, element, member };
  struct Level {
    Place place;
    std::size_t index;  // of the slot on its stack
    std::size_t base;   // the first item of this level on the stack
  };

  explicit Building(JsonReader& reader) noexcept : reader(reader) {}

  bool string() {
    ++reader.cursor_;
    std::string_view text;
    if (!reader.scan_string(text)) return false;
    *slot = JsonValue(JsonString(text));
    return true;
  }
  bool number() {
    JsonNumber number;
    if (!reader.scan_number(number)) return false;
    *slot = JsonValue(number);
    return true;
  }
  void literal(ValueStart literal) {
    // A slot starts as null.
    if (literal != ValueStart::null_literal) *slot = JsonValue(literal == ValueStart::true_literal);
  }

  void open_array(Level& level) { level = Level{place, index, reader.buffers().values.size()}; }
  void element(Level&, bool) {
    std::vector<JsonValue>& values = reader.buffers_->values;
    slot = &values.emplace_back();
    place = Place::element;
    index = values.size() - 1;
  }
  bool close_array(const Level& level) {
    std::vector<JsonValue>& values = reader.buffers_->values;
    JsonArray array;
    // The items move as bytes and leave empty values behind.
    if (const std::size_t count = values.size() - level.base; count != 0) {
      array.append_relocated(values.data() + level.base, count);
    }
    values.resize(level.base);
    slot_of(level) = JsonValue(std::move(array));
    return true;
  }

  void open_object(Level& level) { level = Level{place, index, reader.buffers().members.size()}; }
  void member(Level&, bool) {}
  bool key(Level&) {
    std::string_view key;
    if (!reader.scan_string(key)) return false;
    // Copied now: the value's own strings may reuse the scratch buffer the key lives in.
    std::vector<JsonMember>& members = reader.buffers_->members;
    members.push_back(JsonMember{JsonString(key), JsonValue()});
    slot = &members.back().value;
    place = Place::member;
    index = members.size() - 1;
    return true;
  }
  Member end_member(Level&) noexcept { return Member::next; }
  bool close_object(const Level& level) {
    std::vector<JsonMember>& members = reader.buffers_->members;
    JsonValue object(
        JsonObject::from_members(members.data() + level.base, members.size() - level.base));
    members.resize(level.base);
    slot_of(level) = std::move(object);
    return true;
  }

  JsonValue& slot_of(const Level& level) {
    switch (level.place) {
      case Place::element:
        return reader.buffers_->values[level.index];
      case Place::member:
        return reader.buffers_->members[level.index].value;
      case Place::result:
        break;
    }
    return result;
  }

  JsonReader& reader;
  JsonValue result;
  // Where the value being read goes; a pointer valid until the next push, and its place.
  JsonValue* slot = &result;
  Place place = Place::result;
  std::size_t index = 0;
};

Parsed<JsonValue> JsonReader::read_value() {
  Building building(*this);
  if (!walk(building)) {
    if (buffers_ != nullptr) {
      // A failed reading leaves the unfinished levels behind; they are dropped whole.
      buffers_->values.clear();
      buffers_->members.clear();
    }
    return take_failure();
  }
  return Parsed<JsonValue>(std::move(building.result));
}

Parsed<JsonValue> parse_json_value(std::string_view text) {
  JsonReader reader(text);
  Parsed<JsonValue> value = reader.read_value();
  if (!value) return value;
  if (Status end = reader.expect_end(); !end) return std::move(end).error();
  return value;
}

// ---- Literals ----

// Byte by byte, so that the error lands on the first byte that differs (see scan_literal).
bool JsonReader::scan_literal_by_bytes(std::string_view literal) {
  const std::size_t size = text_.size();
  for (char expected : literal) {
    if (cursor_ == size) return fail_at_cursor(messages::eof_value);
    if (text_[cursor_++] != expected) return fail_at_cursor(messages::expected_ident);
  }
  return true;
}

// ---- Nesting ----

Status JsonReader::enter_nested() {
  if (!take_depth()) return take_failure();
  return {};
}

// ---- Arrays ----

// Whether the last byte before the cursor, white space aside, is the given opening bracket.
// Every value ends in a byte that is not a bracket opening, so this tells whether the caller
// is still before the first element or key.
bool JsonReader::follows_opening(char bracket) const noexcept {
  for (std::size_t at = cursor_; at > 0; --at) {
    const auto byte = static_cast<unsigned char>(text_[at - 1]);
    if (!is_whitespace(byte)) return byte == static_cast<unsigned char>(bracket);
  }
  return false;
}

Parsed<bool> JsonReader::next_array_element() {
  switch (array_step(follows_opening('['))) {
    case Step::failed:
      return take_failure();
    case Step::done:
      return false;
    case Step::more:
      break;
  }
  return true;
}

Status JsonReader::close_array() {
  return close_bracket<']'>(messages::eof_list);
}

// ---- Objects ----

Parsed<bool> JsonReader::next_object_key() {
  switch (object_step(follows_opening('{'))) {
    case Step::failed:
      return take_failure();
    case Step::done:
      return false;
    case Step::more:
      break;
  }
  return true;
}

Status JsonReader::read_colon() {
  if (!scan_colon()) return take_failure();
  return {};
}

Status JsonReader::close_object() {
  return close_bracket<'}'>(messages::eof_object);
}

// ---- End of text ----

Status JsonReader::expect_end() {
  if (skip_whitespace() == -1) return {};
  return error_at_next_byte(std::string(messages::trailing_characters));
}

// ---- Error positions ----

JsonParseError JsonReader::error_at(std::size_t position, std::string message) const {
  // The C library's backward search: a failure at the end of a long line looks through it all.
  const char* data = text_.data();
  const void* last_newline = position == 0 ? nullptr : ::memrchr(data, '\n', position);
  const std::size_t line_start =
      last_newline == nullptr
          ? 0
          : static_cast<std::size_t>(static_cast<const char*>(last_newline) - data) + 1;
  const auto newlines = std::count(data, data + line_start, '\n');
  return JsonParseError{std::move(message), 1 + static_cast<std::uint64_t>(newlines),
                        position - line_start};
}

JsonParseError JsonReader::error_at_next_byte(std::string message) const {
  return error_at(cursor_ < text_.size() ? cursor_ + 1 : text_.size(), std::move(message));
}

JsonParseError JsonReader::error_at_cursor(std::string message) const {
  return error_at(cursor_, std::move(message));
}

JsonParseError JsonReader::stamp_position(JsonParseError error) const {
  if (error.line != 0) return error;
  return error_at_cursor(std::move(error.message));
}

JsonParseError JsonReader::take_failure() const {
  return error_at(failure_position_, std::string(failure_message_));
}

}  // namespace json
