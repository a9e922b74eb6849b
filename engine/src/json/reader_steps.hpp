#pragma once

// The grammar of arrays and objects in one place: which byte may follow "[", "{", an element, a
// member or a key, and the error, with its position, when another one does. The walk over a
// value (walker.hpp) and a caller reading a record step by step (next_array_element,
// next_object_key, read_colon) take these steps. Included only by the
// reader's own files, so that each walker has them inline.

#include "json/reader.hpp"
#include "json/reader_messages.hpp"

namespace json {

[[gnu::always_inline]] inline bool JsonReader::take_depth() {
  // Checked before taking the level, so the count can never wrap below zero.
  if (remaining_depth_ <= 1) return fail_at_next_byte(messages::recursion_limit_exceeded);
  --remaining_depth_;
  return true;
}

// The trailing comma: with the cursor at a ",", consumes it and the white space after it, and
// gives whether the closing bracket comes next. `next` is then the byte there, or -1.
template <char closing>
[[gnu::always_inline]] inline bool JsonReader::comma_before_close(int& next) {
  ++cursor_;
  next = skip_whitespace();
  return next == closing;
}

// With the cursor after "[" (`first`) or after an element: `more` when an element follows, with
// the "," before it consumed and the cursor at the element's first byte (or at what stands there
// in its place: without comma_checks_close the value due finds it wrong); `done` at the "]",
// which is not consumed. The "," between elements is looked for first, as the most common byte.
template <bool comma_checks_close>
[[gnu::always_inline]] inline JsonReader::Step JsonReader::array_step(bool first) {
  int next = skip_whitespace();
  if (!first && next == ',') {
    if constexpr (comma_checks_close) {
      if (comma_before_close<']'>(next)) return step_failure(messages::trailing_comma);
      if (next == -1) return step_failure(messages::eof_value);
    } else {
      ++cursor_;
    }
    return Step::more;
  }
  if (next == ']') return Step::done;
  if (next == -1) return step_failure(messages::eof_list);
  if (first) return Step::more;
  return step_failure(messages::expected_list_comma);
}

// With the cursor after "{" (`first`) or after a member: `more` when a key follows, with the ","
// before it and its opening quote consumed; `done` at the "}", which is not consumed.
template <bool comma_checks_close>
[[gnu::always_inline]] inline JsonReader::Step JsonReader::object_step(bool first) {
  int next = skip_whitespace();
  if (!first && next == ',') {
    const bool trailing = comma_before_close<'}'>(next);
    if constexpr (comma_checks_close) {
      if (trailing) return step_failure(messages::trailing_comma);
      if (next == -1) return step_failure(messages::eof_value);
    } else if (next == -1) {
      return step_failure(messages::eof_object);
    }
  } else {
    if (next == '}') return Step::done;
    if (next == -1) return step_failure(messages::eof_object);
    if (!first) return step_failure(messages::expected_object_comma);
  }
  if (next != '"') return step_failure(messages::key_must_be_a_string);
  ++cursor_;
  return Step::more;
}

// For a caller that stops reading items early: consumes the closing bracket, or fails on what
// stands before it.
template <char closing>
Status JsonReader::close_bracket(std::string_view eof_message) {
  // The white space stays consumed even when the bracket does not close here.
  int next = skip_whitespace();
  if (next == closing) {
    ++cursor_;
    return {};
  }
  if (next == -1) return error_at_next_byte(std::string(eof_message));
  if (next == ',' && comma_before_close<closing>(next)) {
    return error_at_next_byte(std::string(messages::trailing_comma));
  }
  return error_at_next_byte(std::string(messages::trailing_characters));
}

// The ":" after a key.
[[gnu::always_inline]] inline bool JsonReader::scan_colon() {
  const int next = skip_whitespace();
  if (next == ':') {
    ++cursor_;
    return true;
  }
  return fail_at_next_byte(next == -1 ? messages::eof_object : messages::expected_colon);
}

}  // namespace json
