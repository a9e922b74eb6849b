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

namespace json {

namespace {

std::uint32_t load_four(const char* bytes) noexcept {
  std::uint32_t word;
  std::memcpy(&word, bytes, 4);
  return word;
}

}  // namespace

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

// Arrays and objects are built on stacks: each finished value is pushed onto the values stack
// (and each finished member onto the members stack), and an array or object, when it closes,
// moves its items off the stack into itself in one piece and takes their place. A reference
// into a stack does not survive reading a nested value, which pushes.

Parsed<JsonValue> JsonReader::read_value() {
  const int next = skip_whitespace();
  if (next != '[' && next != '{') {
    JsonValue value;
    if (!read_scalar(next, value)) return take_failure();
    return Parsed<JsonValue>(std::move(value));
  }
  ReaderBuffers& stacks = buffers();
  if (!push_value(next)) {
    // A failed reading leaves the unfinished levels behind; they are dropped whole.
    stacks.values.clear();
    stacks.members.clear();
    return take_failure();
  }
  JsonValue value = std::move(stacks.values.back());
  stacks.values.pop_back();
  return Parsed<JsonValue>(std::move(value));
}

// `next` is the byte at the cursor (white space skipped), or -1 at the end of the text; an
// opening bracket is for push_value.
bool JsonReader::read_scalar(int next, JsonValue& out) {
  switch (next) {
    case -1:
      return fail_at_next_byte(messages::eof_value);
    case '"': {
      ++cursor_;
      std::string_view text;
      if (!scan_string(text)) return false;
      out = JsonValue(JsonString(text));
      return true;
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      JsonNumber number;
      if (!scan_number(number)) return false;
      out = JsonValue(number);
      return true;
    }
    case 't':
      if (!scan_literal("true")) return false;
      out = JsonValue(true);
      return true;
    case 'f':
      if (!scan_literal("false")) return false;
      out = JsonValue(false);
      return true;
    case 'n':
      return scan_literal("null");
    default:
      return fail_at_next_byte(messages::expected_value);
  }
}

bool JsonReader::push_value(int next) {
  if (next == '[') return push_array();
  if (next == '{') return push_object();
  return read_scalar(next, buffers_->values.emplace_back());
}

bool JsonReader::push_array() {
  if (!take_depth()) return false;
  ++cursor_;  // the "["
  const std::size_t base = buffers_->values.size();
  for (Step step = array_step(true); step != Step::done; step = array_step(false)) {
    // The step leaves the cursor at the element's first byte.
    if (step == Step::failed || !push_value(static_cast<unsigned char>(text_[cursor_]))) {
      return false;
    }
  }
  ++cursor_;  // the "]"
  leave_nested();

  JsonArray array;
  const std::size_t count = buffers_->values.size() - base;
  if (count == 0) {
    buffers_->values.emplace_back(std::move(array));
    return true;
  }
  // The items move as bytes and leave empty values behind; the array takes the first slot.
  array.append_relocated(buffers_->values.data() + base, count);
  buffers_->values.resize(base + 1);
  buffers_->values[base] = JsonValue(std::move(array));
  return true;
}

bool JsonReader::push_object() {
  if (!take_depth()) return false;
  ++cursor_;  // the "{"
  const std::size_t base = buffers_->members.size();
  for (Step step = object_step(true); step != Step::done; step = object_step(false)) {
    if (step == Step::failed) return false;
    std::string_view key;
    if (!scan_string(key)) return false;
    // Copied now: the value's own strings may reuse the scratch buffer the key lives in.
    buffers_->members.push_back(JsonMember{JsonString(key), JsonValue()});
    const std::size_t member = buffers_->members.size() - 1;
    if (!scan_colon()) return false;
    const int next = skip_whitespace();
    if (next == '[' || next == '{') {
      if (!push_value(next)) return false;
      buffers_->members[member].value = std::move(buffers_->values.back());
      buffers_->values.pop_back();
    } else if (!read_scalar(next, buffers_->members[member].value)) {
      return false;
    }
  }
  ++cursor_;  // the "}"
  leave_nested();

  const std::size_t count = buffers_->members.size() - base;
  buffers_->values.emplace_back(JsonObject::from_members(buffers_->members.data() + base, count));
  buffers_->members.resize(base);
  return true;
}

Parsed<JsonValue> parse_json_value(std::string_view text) {
  JsonReader reader(text);
  Parsed<JsonValue> value = reader.read_value();
  if (!value) return value;
  if (Status end = reader.expect_end(); !end) return std::move(end).error();
  return value;
}

// ---- Literals ----

// The literals are four or five bytes long: their first and last four bytes, compared as
// words, cover them.
bool JsonReader::scan_literal(std::string_view literal) {
  const std::size_t size = text_.size();
  if (size - cursor_ >= literal.size()) {
    const char* at = text_.data() + cursor_;
    const std::size_t last = literal.size() - 4;
    if (load_four(at) == load_four(literal.data()) &&
        load_four(at + last) == load_four(literal.data() + last)) {
      cursor_ += literal.size();
      return true;
    }
  }
  // Byte by byte, so that the error lands on the first byte that differs.
  for (char expected : literal) {
    if (cursor_ == size) return fail_at_cursor(messages::eof_value);
    if (text_[cursor_++] != expected) return fail_at_cursor(messages::expected_ident);
  }
  return true;
}

Status JsonReader::read_literal(std::string_view literal) {
  if (!scan_literal(literal)) return take_failure();
  return {};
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
  const int next = skip_whitespace();
  if (next == ']') {
    ++cursor_;
    return {};
  }
  if (next == -1) return error_at_next_byte(std::string(messages::eof_list));
  if (next == ',') {
    ++cursor_;
    if (skip_whitespace() == ']') return error_at_next_byte(std::string(messages::trailing_comma));
  }
  return error_at_next_byte(std::string(messages::trailing_characters));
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
  // The white space stays consumed even when the object does not close here.
  switch (skip_whitespace()) {
    case '}':
      ++cursor_;
      return {};
    case -1:
      return error_at_next_byte(std::string(messages::eof_object));
    case ',':
      return error_at_next_byte(std::string(messages::trailing_comma));
    default:
      return error_at_next_byte(std::string(messages::trailing_characters));
  }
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
