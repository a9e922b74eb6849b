#pragma once

// The one walk over a JSON value. It owns the grammar of values: what each first byte starts
// (value_start), the literals, and the brackets of arrays and objects with their steps
// (reader_steps.hpp). It hands each part to a consumer, a type fixed at compile time, so that no
// call is dispatched per token: reading builds a value, copying writes its text, skipping only
// checks it. Strings and numbers are scanned by the consumer with the one scanner of each
// (walk_escaped_string, scan_number_parts), which take the same options.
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

template <class Consumer>
bool JsonReader::walk(Consumer& consumer) {
  constexpr WalkOptions options = Consumer::options;
  OpenBrackets<Consumer> open(*this);
  int next = skip_whitespace();
  for (;;) {
    // A value is due, and `next` is its first byte. Whether a bracket was just opened:
    bool opened = false;
    switch (const ValueStart start = value_start(next)) {
      case ValueStart::string:
        if (!consumer.string()) return false;
        break;
      case ValueStart::number:
        if (!consumer.number()) return false;
        break;
      case ValueStart::true_literal:
      case ValueStart::false_literal:
      case ValueStart::null_literal:
        if (!scan_literal(literal_text(start))) return false;
        consumer.literal(start);
        break;
      case ValueStart::array:
      case ValueStart::object: {
        if constexpr (options.depth_limited) {
          if (!take_depth()) return false;
        }
        ++cursor_;
        const char bracket = static_cast<char>(next);
        auto& frame = open.push(bracket);
        if (start == ValueStart::array) {
          consumer.open_array(frame.level);
        } else {
          consumer.open_object(frame.level);
        }
        opened = true;
        break;
      }
      case ValueStart::end:
        return fail_at_next_byte(messages::eof_value);
      case ValueStart::none:
        return fail_at_next_byte(messages::expected_value);
    }

    // After a value, or after an opening bracket: closes the brackets that end here, until an
    // item is due or no bracket is open.
    for (;;) {
      if (open.empty()) return true;
      auto& frame = open.top();
      if (frame.bracket == '[') {
        const Step step = array_step<options.comma_checks_close>(opened);
        if (step == Step::more) {
          consumer.element(frame.level, opened);
          break;
        }
        if (step == Step::failed || !consumer.close_array(frame.level)) return false;
      } else {
        if (!opened) {
          const Member member = consumer.end_member(frame.level);
          if (member == Member::failed) return false;
          if (member == Member::object_closed) {
            // The consumer read the rest of the object itself.
            open.pop();
            continue;
          }
        }
        const Step step = object_step<options.comma_checks_close>(opened);
        if (step == Step::more) {
          consumer.member(frame.level, opened);
          if (!consumer.key(frame.level) || !scan_colon()) return false;
          break;
        }
        if (step == Step::failed || !consumer.close_object(frame.level)) return false;
      }
      ++cursor_;  // the closing bracket
      if constexpr (options.depth_limited) leave_nested();
      open.pop();
      opened = false;
    }
    next = skip_whitespace();
  }
}

}  // namespace json
