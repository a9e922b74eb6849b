// Reading, copying and skipping are one walk over the grammar with different options: reading and
// copying take the defaults, skipping takes checking_walk. On every short text over the bytes that
// matter to the grammar, alone or inside brackets already open, copying declines exactly where
// reading fails (and otherwise writes what reading and writing give), and skipping gives
// reading's error, message and column, except where an option of checking_walk differs from the
// default: each difference is expected from that option's own value, so these tests check that
// the options do what they say.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "json/reader_messages.hpp"
#include "json/string_sink.hpp"
#include "json/text_buffer.hpp"
#include "json/writer.hpp"

namespace json {
namespace {

constexpr std::string_view alphabet = "[]{}\",:10-.e\\ut ";

// The innermost bracket open at the end of a text that reading consumed to its end, or 0.
char innermost_open(std::string_view text) {
  std::string open;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char byte = text[i];
    if (in_string) {
      if (byte == '\\') {
        ++i;
      } else if (byte == '"') {
        in_string = false;
      }
    } else if (byte == '"') {
      in_string = true;
    } else if (byte == '[' || byte == '{') {
      open.push_back(byte);
    } else if ((byte == ']' || byte == '}') && !open.empty()) {
      open.pop_back();
    }
  }
  return open.empty() ? 0 : open.back();
}

char last_non_space(std::string_view text) {
  const std::size_t at = text.find_last_not_of(" ");
  return at == std::string_view::npos ? 0 : text[at];
}

struct Outcome {
  std::string message;  // empty on success
  std::size_t column = 0;
  std::size_t end = 0;

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << (o.message.empty() ? "ok" : o.message) << " column " << o.column << " end " << o.end;
}

template <class Result>
Outcome outcome_of(const Result& result, const JsonReader& reader) {
  if (result) return {"", 0, reader.cursor()};
  return {result.error().message, static_cast<std::size_t>(result.error().column), 0};
}

constexpr WalkOptions reading_walk{};

// What skipping gives where reading gives `read`, option by option.
Outcome expected_skip(std::string_view text, Outcome read) {
  const std::size_t size = text.size();
  const bool ends_text = read.message == messages::eof_value && read.column == size;
  if (checking_walk.comma_checks_close != reading_walk.comma_checks_close) {
    // After a ",", what is due next is looked for: a value in an array, a key in an object.
    if (read.message == messages::trailing_comma) {
      read.message =
          text[read.column - 1] == ']' ? messages::expected_value : messages::key_must_be_a_string;
      return read;
    }
    if (ends_text && last_non_space(text) == ',' && innermost_open(text) == '{') {
      read.message = messages::eof_object;
      return read;
    }
  }
  if (checking_walk.number_cut_short_is_eof != reading_walk.number_cut_short_is_eof && ends_text &&
      std::string_view("-.eE+").find(text.back()) != std::string_view::npos) {
    read.message = messages::invalid_number;
  }
  return read;
}

void check(std::string_view text) {
  JsonReader reading(text);
  const Parsed<JsonValue> value = reading.read_value();
  const Outcome read = outcome_of(value, reading);

  JsonReader copying(text);
  TextBuffer copy;
  const bool copied = copying.copy_value(copy);
  ASSERT_EQ(copied, read.message.empty()) << '"' << text << '"';
  if (copied) {
    StringSink written;
    write_json_value(*value, written);
    ASSERT_EQ(copy.view(), written.text) << '"' << text << '"';
    ASSERT_EQ(copying.cursor(), reading.cursor()) << '"' << text << '"';
  }

  // Only a walk that converts numbers finds one out of range.
  if (read.message == messages::number_out_of_range && !checking_walk.converts_numbers) return;
  JsonReader skipping(text);
  const Status skipped = skipping.skip_value();
  ASSERT_EQ(outcome_of(skipped, skipping), expected_skip(text, read)) << '"' << text << '"';
}

// Every text of up to `longest` bytes over the alphabet after `prefix`, as a counter.
void check_every_text_after(std::string_view prefix, std::size_t longest) {
  std::string text;
  for (std::size_t size = 0; size <= longest; ++size) {
    std::vector<std::size_t> digits(size, 0);
    for (;;) {
      text.assign(prefix);
      for (std::size_t digit : digits)
        text += alphabet[digit];
      check(text);
      if (testing::Test::HasFatalFailure()) return;
      std::size_t at = 0;
      while (at < size && ++digits[at] == alphabet.size())
        digits[at++] = 0;
      if (at == size) break;
    }
  }
}

TEST(GrammarWalkers, AgreeOnEveryShortText) {
  check_every_text_after("", 5);
}

// Shorter texts inside an array or object already open, after an element or a member.
TEST(GrammarWalkers, AgreeOnEveryShortTextInsideBrackets) {
  for (std::string_view prefix : {"[0", "[0,", "{\"\":0", "{\"\":", "[{\"\":[", "{\"a\":{\"\":0"}) {
    SCOPED_TRACE(prefix);
    check_every_text_after(prefix, 4);
    if (HasFatalFailure()) return;
  }
}

// The options the alphabet above does not reach: control bytes, surrogate escapes and depth.
TEST(GrammarWalkers, CheckingOptionsOnStringsAndDepth) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    std::string text;
    bool option_is_default;  // the option of checking_walk that decides the case
    Outcome different;       // what skipping gives when it is not
  };
  const Case cases[] = {
      // A control byte is reported where it stands, not after it.
      {std::string("\"a\x01b\"", 5),
       checking_walk.consumes_control_byte == reading_walk.consumes_control_byte,
       {std::string(messages::control_character), 2, 0}},
      // "\u" takes any four hex digits: a lone surrogate passes.
      {R"("\udc00")", checking_walk.decodes_escapes == reading_walk.decodes_escapes, {"", 0, 8}},
      {R"("\ud800x")", checking_walk.decodes_escapes == reading_walk.decodes_escapes, {"", 0, 9}},
      // No depth limit.
      {deep, checking_walk.depth_limited == reading_walk.depth_limited, {"", 0, deep.size()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonReader reading(c.text);
    const Outcome read = outcome_of(reading.read_value(), reading);
    ASSERT_FALSE(read.message.empty());  // each case is one that reading refuses
    JsonReader skipping(c.text);
    const Status skipped = skipping.skip_value();
    EXPECT_EQ(outcome_of(skipped, skipping), c.option_is_default ? read : c.different);
  }
}

}  // namespace
}  // namespace json
