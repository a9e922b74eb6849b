#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/parse_error.hpp"
#include "json/scan.hpp"
#include "json/value.hpp"

namespace json {

class TextBuffer;

// The reader's working memory (reader_buffers.hpp) and the records of a copy (reader_copy.cpp).
struct ReaderBuffers;
struct CopiedMember;
struct MemberRecord;
struct MemberReorderMark;

// How a walk over the grammar differs by purpose (see walker.hpp). Reading and copying take
// the defaults; checking a value (skipping it) takes the other side of each.
struct WalkOptions {
  // Each bracket takes a level of the remaining depth; else the depth is not limited.
  bool depth_limited = true;
  // After a ",", a closing bracket is a "trailing comma" and the end of the text an
  // unfinished value; else what the grammar wants next is looked for, a value or a key.
  bool comma_checks_close = true;
  // Numbers are converted, and may be out of range; else their text is only matched.
  bool converts_numbers = true;
  // A number cut short by the end of the text is an unfinished value; else an invalid number.
  bool number_cut_short_is_eof = true;
  // Escapes are decoded, a "\u" surrogate needing its pair; else only checked, "\u" taking
  // any four hex digits.
  bool decodes_escapes = true;
  // A control byte in a string is consumed before it is reported; else reported where it is.
  bool consumes_control_byte = true;
};

inline constexpr WalkOptions checking_walk{
    .depth_limited = false,
    .comma_checks_close = false,
    .converts_numbers = false,
    .number_cut_short_is_eof = false,
    .decodes_escapes = false,
    .consumes_control_byte = false,
};

// Reads one JSON text (held in memory, valid UTF-8) step by step. Besides reading a whole value
// it offers the smaller steps a record decoder combines: white space, strings, the brackets of
// arrays and objects, skipping a value without building it, and errors positioned at the
// cursor or at the next byte. Every step may fail; after a failure the reading is abandoned.
class JsonReader {
 public:
  // The remaining depth a reader starts with. Opening a bracket takes one level and fails when
  // only one is left, so at most initial_depth - 1 (127) arrays and objects are open at once,
  // counting those a caller opened with enter_nested; the 128th opening bracket fails.
  static constexpr std::uint8_t initial_depth = 128;

  explicit JsonReader(std::string_view text) noexcept : text_(text) {}
  ~JsonReader() {
    if (buffers_ != nullptr) return_buffers();
  }
  JsonReader(JsonReader&& other) noexcept
      : text_(other.text_),
        cursor_(other.cursor_),
        remaining_depth_(other.remaining_depth_),
        borrowed_(other.borrowed_),
        buffers_(std::exchange(other.buffers_, nullptr)),
        failure_message_(other.failure_message_),
        failure_position_(other.failure_position_),
        orderings_(other.orderings_) {}
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;
  JsonReader& operator=(JsonReader&&) = delete;

  std::size_t cursor() const noexcept { return cursor_; }
  bool at_end() const noexcept { return cursor_ >= text_.size(); }
  // Consumes the next byte, which the caller has looked at (an opening bracket, say).
  void consume_byte() noexcept { ++cursor_; }

  // Consumes the given bytes when the text at the cursor starts with them; otherwise consumes
  // nothing and gives false. For a decoder that expects one exact spelling before it falls back
  // to reading step by step.
  bool consume_exact(std::string_view bytes) noexcept {
    if (text_.size() - cursor_ < bytes.size() ||
        std::memcmp(text_.data() + cursor_, bytes.data(), bytes.size()) != 0) {
      return false;
    }
    cursor_ += bytes.size();
    return true;
  }

  // Consumes JSON white space; gives the next byte without consuming it, or -1 at the end.
  int skip_whitespace() noexcept {
    // Every white space byte is at most ' ', so most calls end at the first byte, here.
    if (cursor_ < text_.size() && static_cast<unsigned char>(text_[cursor_]) > ' ') {
      return static_cast<unsigned char>(text_[cursor_]);
    }
    return skip_whitespace_run();
  }

  // Skips white space and reads exactly one value, leaving the cursor right after it.
  Parsed<JsonValue> read_value();

  // Reads one value as read_value does, but instead of building it appends its written form to
  // `out`: the bytes that write_json_value writes for the value that read_value gives. Declines
  // (false) exactly where read_value fails, with no error of its own: a caller that wants the
  // error reads the text again with read_value. After declining, `out` holds part of a text, to
  // be thrown away, and the reader is not to be used further.
  [[nodiscard]] bool copy_value(TextBuffer& out);

  // Called with the cursor just after an opening quote: reads through the closing quote and
  // gives the decoded text. The view is valid until the next step of this reader.
  Parsed<std::string_view> read_string() {
    std::string_view text;
    if (!scan_string(text)) return take_failure();
    return text;
  }

  // Take and give back one level of the remaining depth; enter_nested fails at the bracket
  // when the limit is reached. Call before consuming the opening bracket.
  Status enter_nested();
  void leave_nested() noexcept { ++remaining_depth_; }

  // After "[" and after each element: whether an element follows (consuming its ",").
  Parsed<bool> next_array_element();
  // Consumes the "]" of an array whose elements the caller stopped reading.
  Status close_array();
  // After "{" and after each member: whether a key follows (consuming its "," and opening
  // quote; the caller then reads the key with read_string).
  Parsed<bool> next_object_key();
  // Consumes the ":" after a key.
  Status read_colon();
  // Consumes the "}" of an object whose members the caller has read.
  Status close_object();
  // Only white space may remain.
  Status expect_end();

  // Consumes exactly one value without building it: grammar checks only, no depth limit.
  Status skip_value();

  // For a caller that wanted another kind of value: reads the literal, number or string at
  // the cursor (a bracket is not consumed) and gives the "invalid type" error, stamped at the
  // cursor; or the error met while reading that value; or "expected value".
  JsonParseError invalid_type_at_cursor(std::string_view expected);

  // Errors positioned at the next byte (cursor + 1, at most the text's length) or at the cursor.
  JsonParseError error_at_next_byte(std::string message) const;
  JsonParseError error_at_cursor(std::string message) const;
  // Gives an unpositioned error the cursor position; a positioned one is returned unchanged.
  JsonParseError stamp_position(JsonParseError error) const;

 private:
  JsonParseError error_at(std::size_t position, std::string message) const;

  // The engine makes a fresh reader for every line. So that the buffers are not allocated
  // anew each time, a reader borrows the thread's set when it first needs buffers and returns
  // it when it ends (see reader_buffers.cpp).
  ReaderBuffers& buffers() {
    if (buffers_ == nullptr) acquire_buffers();
    return *buffers_;
  }
  void acquire_buffers();
  void return_buffers() noexcept;

  // The working steps behind the public ones. They report a failure by returning false after
  // noting its message and position (see fail_at), so that reading a deep value costs no
  // error object per level; take_failure turns the note into the error.
  enum class Step : std::uint8_t { failed, done, more };
  int skip_whitespace_run() noexcept;

  // What follows a member's value, as a consumer of a walk sees it (see walker.hpp).
  enum class Member : std::uint8_t { failed, next, object_closed };
  template <class Consumer>
  bool walk(Consumer& consumer);
  template <class Consumer, bool>
  friend class OpenBrackets;
  // The consumers: building a value (reader.cpp), copying its text (reader_copy.cpp),
  // checking it (skip.cpp) and describing it (shape_errors.cpp).
  struct Building;
  struct Copying;
  struct Skipping;
  struct Describing;  // the value at the cursor, for an "invalid type" error (shape_errors.cpp)

  // With the cursor after an opening quote: the string's text, a view of the text itself when
  // it holds no escape, else assembled in the scratch buffer by scan_escaped_string.
  bool scan_string(std::string_view& out) {
    const std::size_t at = find_string_special(text_.data(), text_.size(), cursor_);
    if (at < text_.size() && text_[at] == '"') {
      out = std::string_view(text_.data() + cursor_, at - cursor_);
      cursor_ = at + 1;
      return true;
    }
    return scan_escaped_string(at, out);
  }
  bool scan_escaped_string(std::size_t at, std::string_view& out);
  // With the cursor after an opening quote: through the closing quote, the text only checked.
  bool check_string();
  // The one loop over a string with escapes (reader_string.cpp); `at` is where its first plain
  // run ends, and the sink takes the runs and the escapes.
  template <WalkOptions options, class Sink>
  bool walk_escaped_string(std::size_t at, Sink& sink);
  // The copying steps (reader_copy.cpp).
  bool short_plain_string(std::size_t quote, std::size_t& size) const noexcept;
  bool copy_string_value(TextBuffer& out);
  bool copy_key_text(TextBuffer& out, std::string_view& text);
  bool copy_escaped_string(std::size_t at, TextBuffer& out);
  bool copy_number(TextBuffer& out);
  bool copy_converted_number(TextBuffer& out);
  bool copy_key(TextBuffer& out, CopiedMember& member);
  bool copy_member(TextBuffer& out, CopiedMember& member);
  bool copy_long_object(std::size_t object_at, std::size_t first, std::size_t keys_mark,
                        std::size_t body_start, bool linear, TextBuffer& out);
  // How a long object goes on after its first members (see review_count in reader_copy.cpp).
  enum class Review : std::uint8_t { keep_listing, drop, compact };
  Review review_members(std::size_t first, std::size_t object_at);
  bool list_dropped_members(std::size_t object_at, std::size_t dropped, std::size_t body_start,
                            const CopiedMember& current, TextBuffer& out);
  bool fits_compact(std::size_t object_at) const noexcept;
  std::string_view recorded_key(std::size_t object_at, const MemberRecord& record) const noexcept;
  bool wants_two_passes(std::size_t first, std::size_t object_at, std::size_t body_start,
                        std::size_t body_end, std::optional<bool> all_linear) const noexcept;
  void record_listed_members(std::size_t first, std::size_t object_at, std::size_t body_start,
                             TextBuffer& out);
  bool write_members_in_order(std::size_t object_at, std::size_t body_start, TextBuffer& out);
  bool write_recorded_members(std::size_t object_at, std::size_t body_start, CopiedMember& current,
                              const MemberReorderMark& reorder_mark, TextBuffer& out);
  std::string_view copied_key(const CopiedMember& member) const noexcept;
  int compare_copied_keys(const CopiedMember& a, const CopiedMember& b) const noexcept;
  void order_members(std::size_t first, std::size_t body_start, TextBuffer& out);
  void note_member_order(std::size_t first, std::size_t body_start, std::size_t body_end);
  bool scan_number(JsonNumber& out);
  // A number's digits as read, before they become one of the three forms: the digits that fit
  // in 64 bits, the decimal exponent that scales them, the sign, and whether the text has a
  // fraction, an exponent or integer digits beyond 64 bits.
  struct NumberParts {
    std::uint64_t significand;
    std::int64_t exponent;
    bool negative;
    bool is_float;
  };
  // The one scanner of the number grammar (reader_number.cpp); a walk that does not convert
  // numbers only matches their text and leaves `out` unset.
  template <WalkOptions options = WalkOptions{}>
  bool scan_number_parts(NumberParts& out);
  bool number_from_parts(const NumberParts& parts, JsonNumber& out);
  // The literals are four or five bytes long: their first and last four bytes, compared as
  // words, cover them.
  [[gnu::always_inline]] bool scan_literal(std::string_view literal) {
    if (text_.size() - cursor_ >= literal.size()) {
      const auto load_four = [](const char* bytes) {
        std::uint32_t word;
        std::memcpy(&word, bytes, 4);
        return word;
      };
      const char* at = text_.data() + cursor_;
      const std::size_t last = literal.size() - 4;
      if (load_four(at) == load_four(literal.data()) &&
          load_four(at + last) == load_four(literal.data() + last)) {
        cursor_ += literal.size();
        return true;
      }
    }
    return scan_literal_by_bytes(literal);
  }
  bool scan_literal_by_bytes(std::string_view literal);
  bool take_depth();
  // The grammar of brackets, shared by every walk and the caller's steps (reader_steps.hpp):
  // after "[" or an element, after "{" or a member, and the ":" after a key.
  template <bool comma_checks_close = true>
  Step array_step(bool first);
  template <bool comma_checks_close = true>
  Step object_step(bool first);
  bool scan_colon();
  template <char closing>
  bool comma_before_close(int& next);
  template <char closing>
  Status close_bracket(std::string_view eof_message);
  bool follows_opening(char bracket) const noexcept;

  bool fail_at(std::size_t position, std::string_view message) noexcept {
    failure_position_ = position;
    failure_message_ = message;
    return false;
  }
  bool fail_at_cursor(std::string_view message) noexcept { return fail_at(cursor_, message); }
  bool fail_at_next_byte(std::string_view message) noexcept {
    return fail_at(cursor_ < text_.size() ? cursor_ + 1 : text_.size(), message);
  }
  // The steps fail at the byte they could not accept, which they have not consumed.
  Step step_failure(std::string_view message) noexcept {
    fail_at_next_byte(message);
    return Step::failed;
  }
  JsonParseError take_failure() const;

  std::string_view text_;
  std::size_t cursor_ = 0;
  std::uint8_t remaining_depth_ = initial_depth;
  bool borrowed_ = false;             // buffers_ is the thread's set, not the reader's own
  ReaderBuffers* buffers_ = nullptr;  // none until needed
  std::string_view failure_message_;
  std::size_t failure_position_ = 0;
  std::size_t orderings_ = 0;  // objects put in key order by copying so far
};

// Reads a whole text as one value: read_value, then expect_end.
Parsed<JsonValue> parse_json_value(std::string_view text);

}  // namespace json
