#pragma once

// The one walk over a JSON value. It owns the grammar of values: what each first byte starts
// (value_start), the literals, and the brackets of arrays and objects with their steps
// (reader_steps.hpp). It hands each part to a consumer, a type fixed at compile time, so that no
// call is dispatched per token: reading builds a value, copying writes its text, skipping only
// checks it, and the "invalid type" error describes a scalar. Strings and numbers are scanned by
// the consumer with the one scanner of each (walk_escaped_string, scan_number_parts), which take
// the same options.
//
// A consumer has `static constexpr WalkOptions options`, a `Level` type for its state in each
// open bracket, and these members:
//   bool string();           the cursor at the opening quote; through the closing quote
//   bool number();           the cursor at the number's first byte
//   void literal(ValueStart) the literal just consumed
//   void open_array(Level&)  / void open_object(Level&)   the bracket just consumed
//   void element(Level&, bool first)                      before each element
//   void member(Level&, bool first)                       before each member's key
//   bool key(Level&)         the cursor after the key's opening quote; through its closing quote
//   Member end_member(Level&) after a member's value
//   bool close_array(Level&) / bool close_object(Level&)  the cursor at the closing bracket
// A consumer may walk a value of its own from within a member (see reader_copy.cpp); the depth
// it takes counts against the same limit.
//
// Included only by the reader's own files.

#include <cstddef>
#include <cstdint>
#include <string>

#include "json/grammar.hpp"
#include "json/reader.hpp"
#include "json/reader_buffers.hpp"
#include "json/reader_messages.hpp"
#include "json/reader_steps.hpp"

namespace json {

// The open brackets of a walk, innermost on top, each with its consumer's Level. A walk with a
// depth limit keeps them in a fixed array; one without keeps only the bracket bytes, one each, in
// the scratch buffer (its consumer's Level must then be empty).
template <class Consumer, bool depth_limited = Consumer::options.depth_limited>
class OpenBrackets {
 public:
  struct Frame {
    char bracket;
    typename Consumer::Level level;
  };
  explicit OpenBrackets(JsonReader&) noexcept {}
  bool empty() const noexcept { return size_ == 0; }
  Frame& top() noexcept { return frames_[size_ - 1]; }
  Frame& push(char bracket) noexcept {
    Frame& frame = frames_[size_++];
    frame.bracket = bracket;
    return frame;
  }
  void pop() noexcept { --size_; }

 private:
  // Left uninitialised: each frame is set when pushed.
  Frame frames_[JsonReader::initial_depth];
  std::size_t size_ = 0;
};

template <class Consumer>
class OpenBrackets<Consumer, false> {
 public:
  struct Frame {
    char bracket;
    typename Consumer::Level level;
  };
  explicit OpenBrackets(JsonReader& reader) : brackets_(reader.buffers().scratch) {
    brackets_.clear();
  }
  bool empty() const noexcept { return brackets_.empty(); }
  Frame& top() noexcept {
    top_.bracket = brackets_.back();
    return top_;
  }
  Frame& push(char bracket) {
    brackets_.push_back(bracket);
    top_.bracket = bracket;
    return top_;
  }
  void pop() noexcept { brackets_.pop_back(); }

 private:
  std::string& brackets_;
  Frame top_{};
};

// The walk is a loop over four states, written with labels: a value is due; a value has ended;
// an item is due in the innermost bracket; and the innermost bracket is closing.
template <class Consumer>
bool JsonReader::walk(Consumer& consumer) {
  constexpr WalkOptions options = Consumer::options;
  OpenBrackets<Consumer> open(*this);
  int next = skip_whitespace();
  // The innermost open bracket, or 0; kept at hand, as the walk asks for it after every value.
  char innermost = 0;
  const auto close_innermost = [&] {
    open.pop();
    innermost = open.empty() ? 0 : open.top().bracket;
  };
  Step step;
  ValueStart start;

value:
  // A value is due, and `next` is its first byte.
  switch (start = value_start(next)) {
    case ValueStart::string:
      if (!consumer.string()) return false;
      goto value_ended;
    case ValueStart::number:
    number:
      if (!consumer.number()) return false;
      goto value_ended;
    case ValueStart::true_literal:
    case ValueStart::false_literal:
    case ValueStart::null_literal:
      if (!scan_literal(literal_text(start))) return false;
      consumer.literal(start);
      goto value_ended;
    case ValueStart::array:
      if constexpr (options.depth_limited) {
        if (!take_depth()) return false;
      }
      ++cursor_;
      innermost = '[';
      consumer.open_array(open.push('[').level);
      step = array_step<options.comma_checks_close>(true);
      if (step != Step::more) goto closing;
      consumer.element(open.top().level, true);
      goto element;
    case ValueStart::object:
      if constexpr (options.depth_limited) {
        if (!take_depth()) return false;
      }
      ++cursor_;
      innermost = '{';
      consumer.open_object(open.push('{').level);
      step = object_step<options.comma_checks_close>(true);
      if (step != Step::more) goto closing;
      consumer.member(open.top().level, true);
      goto key;
    case ValueStart::end:
      return fail_at_next_byte(messages::eof_value);
    case ValueStart::none:
      return fail_at_next_byte(messages::expected_value);
  }

value_ended:
  if (innermost == '[') {
    step = array_step<options.comma_checks_close>(false);
    if (step != Step::more) goto closing;
    consumer.element(open.top().level, false);
    goto element;
  }
  if (innermost == 0) return true;
  switch (consumer.end_member(open.top().level)) {
    case Member::failed:
      return false;
    case Member::object_closed:
      // The consumer read the rest of the object itself.
      close_innermost();
      goto value_ended;
    case Member::next:
      break;
  }
  step = object_step<options.comma_checks_close>(false);
  if (step != Step::more) goto closing;
  consumer.member(open.top().level, false);

key:
  // The cursor is after a key's opening quote.
  if (!consumer.key(open.top().level) || !scan_colon()) return false;
  next = skip_whitespace();
  goto value;

element:
  // An array's step stops at the element's first byte, unless it leaves what follows a "," to
  // the value due.
  next =
      options.comma_checks_close ? static_cast<unsigned char>(text_[cursor_]) : skip_whitespace();
  // Numbers, the most common elements of long arrays, without the dispatch.
  if (value_start(next) == ValueStart::number) goto number;
  goto value;

closing:
  // The innermost bracket closes here (`done`, with the cursor at it), or its step failed.
  if (step == Step::failed) return false;
  if (innermost == '[' ? !consumer.close_array(open.top().level)
                       : !consumer.close_object(open.top().level)) {
    return false;
  }
  ++cursor_;
  if constexpr (options.depth_limited) leave_nested();
  close_innermost();
  goto value_ended;
}

}  // namespace json
