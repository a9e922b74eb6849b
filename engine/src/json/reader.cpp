#include "json/reader.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "json/reader_messages.hpp"

namespace json {

namespace {

constexpr bool is_whitespace(unsigned char byte) noexcept {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

// The buffers of the last reader on this thread, kept for the next one: the engine makes a
// fresh reader for every line, and would otherwise allocate them anew each time. A reader
// takes them when it first needs them; one that grew beyond max_kept_bytes for a huge text is
// let go.
struct SpareBuffers {
  std::string scratch;
  std::vector<JsonValue> values;
  std::vector<JsonMember> members;
  ~SpareBuffers();
};
thread_local SpareBuffers spare_buffers;
// Set once the thread's spare buffers are destroyed, for a reader that outlives them.
thread_local bool spare_buffers_gone = false;
SpareBuffers::~SpareBuffers() {
  spare_buffers_gone = true;
}
constexpr std::size_t max_kept_bytes = std::size_t{1} << 20;

// Empties the buffer and keeps it as the spare if it is larger than the spare.
template <class Buffer>
void give_back(Buffer& mine, Buffer& spare) noexcept {
  mine.clear();
  const std::size_t bytes = mine.capacity() * sizeof(typename Buffer::value_type);
  if (bytes <= max_kept_bytes && mine.capacity() > spare.capacity()) mine.swap(spare);
}

}  // namespace

void JsonReader::give_back_buffers() noexcept {
  if (spare_buffers_gone) return;
  SpareBuffers& spare = spare_buffers;
  give_back(scratch_, spare.scratch);
  give_back(pending_values_, spare.values);
  give_back(pending_members_, spare.members);
}

void JsonReader::take_spare_stacks() noexcept {
  if (spare_buffers_gone) return;
  SpareBuffers& spare = spare_buffers;
  if (spare.values.capacity() > pending_values_.capacity()) pending_values_.swap(spare.values);
  if (spare.members.capacity() > pending_members_.capacity()) {
    pending_members_.swap(spare.members);
  }
}

void JsonReader::take_spare_scratch() noexcept {
  if (spare_buffers_gone) return;
  SpareBuffers& spare = spare_buffers;
  if (spare.scratch.capacity() > scratch_.capacity()) scratch_.swap(spare.scratch);
}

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

Parsed<JsonValue> JsonReader::read_value() {
  JsonValue value;
  if (read_into(value)) return Parsed<JsonValue>(std::move(value));
  // A failed reading leaves the unfinished levels behind; they are dropped whole.
  pending_values_.clear();
  pending_members_.clear();
  return take_failure();
}

bool JsonReader::read_into(JsonValue& out) {
  switch (skip_whitespace()) {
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
      if (!scan_literal("null")) return false;
      out = JsonValue();
      return true;
    case '[':
      return read_array_into(out);
    case '{':
      return read_object_into(out);
    default:
      return fail_at_next_byte(messages::expected_value);
  }
}

// Elements are read into a local and then pushed: the nested levels push onto the same
// stack, so a reference into it would not survive reading the element.
bool JsonReader::read_array_into(JsonValue& out) {
  if (!take_depth()) return false;
  if (pending_values_.capacity() == 0) take_spare_stacks();
  ++cursor_;  // the "["
  const std::size_t base = pending_values_.size();
  Step step = array_step(true);
  while (step == Step::more) {
    JsonValue element;
    if (!read_into(element)) return false;
    pending_values_.push_back(std::move(element));
    step = array_step(false);
  }
  if (step == Step::failed) return false;
  ++cursor_;  // the "]" that array_step found
  leave_nested();

  JsonArray array;
  const std::size_t count = pending_values_.size() - base;
  if (count != 0) {
    array.reserve(count);
    for (std::size_t i = base; i < pending_values_.size(); ++i) {
      array.push_back(std::move(pending_values_[i]));
    }
    pending_values_.resize(base);
  }
  out = JsonValue(std::move(array));
  return true;
}

bool JsonReader::read_object_into(JsonValue& out) {
  if (!take_depth()) return false;
  if (pending_members_.capacity() == 0) take_spare_stacks();
  ++cursor_;  // the "{"
  const std::size_t base = pending_members_.size();
  Step step = object_step(true);
  while (step == Step::more) {
    std::string_view key_text;
    if (!scan_string(key_text)) return false;
    // Copied now: the value's own strings may reuse the scratch buffer the key lives in.
    JsonString key(key_text);
    if (!colon_step()) return false;
    JsonValue value;
    if (!read_into(value)) return false;
    pending_members_.push_back(JsonMember{std::move(key), std::move(value)});
    step = object_step(false);
  }
  if (step == Step::failed) return false;
  ++cursor_;  // the "}" that object_step found
  leave_nested();

  const std::size_t count = pending_members_.size() - base;
  out = JsonValue(JsonObject::from_members(pending_members_.data() + base, count));
  pending_members_.resize(base);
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

bool JsonReader::scan_literal(std::string_view literal) {
  const std::size_t size = text_.size();
  if (size - cursor_ >= literal.size() && text_.compare(cursor_, literal.size(), literal) == 0) {
    cursor_ += literal.size();
    return true;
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

bool JsonReader::take_depth() {
  // Checked before taking the level, so the count can never wrap below zero.
  if (remaining_depth_ <= 1) return fail_at_next_byte(messages::recursion_limit_exceeded);
  --remaining_depth_;
  return true;
}

Status JsonReader::enter_nested() {
  if (!take_depth()) return take_failure();
  return {};
}

// ---- Arrays ----

JsonReader::Step JsonReader::array_step(bool first) {
  const int next = skip_whitespace();
  if (next == -1) return step_failure(messages::eof_list);
  if (next == ']') return Step::done;
  if (first) return Step::more;
  if (next != ',') return step_failure(messages::expected_list_comma);
  ++cursor_;
  switch (skip_whitespace()) {
    case ']':
      return step_failure(messages::trailing_comma);
    case -1:
      return step_failure(messages::eof_value);
    default:
      return Step::more;
  }
}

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

JsonReader::Step JsonReader::object_step(bool first) {
  int next = skip_whitespace();
  if (next == -1) return step_failure(messages::eof_object);
  if (next == '}') return Step::done;
  if (!first) {
    if (next != ',') return step_failure(messages::expected_object_comma);
    ++cursor_;
    next = skip_whitespace();
    if (next == '}') return step_failure(messages::trailing_comma);
    if (next == -1) return step_failure(messages::eof_value);
  }
  if (next != '"') return step_failure(messages::key_must_be_a_string);
  ++cursor_;
  return Step::more;
}

bool JsonReader::colon_step() {
  const int next = skip_whitespace();
  if (next == ':') {
    ++cursor_;
    return true;
  }
  if (next == -1) return fail_at_next_byte(messages::eof_object);
  return fail_at_next_byte(messages::expected_colon);
}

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
  if (!colon_step()) return take_failure();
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
  const std::string_view before = text_.substr(0, position);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const auto newlines = std::count(before.begin(), before.begin() + line_start, '\n');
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
