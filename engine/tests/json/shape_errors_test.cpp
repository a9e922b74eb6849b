#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>

#include "json/debug_form.hpp"
#include "json/reader.hpp"
#include "json/shape_errors.hpp"
#include "json/unicode_tables.hpp"

namespace json {
namespace {

struct AtCursorCase {
  std::string text;
  std::string error;         // the error's full text
  std::size_t cursor_after;  // what the reading consumed

  friend void PrintTo(const AtCursorCase& c, std::ostream* os) { *os << c.text; }
};

class InvalidTypeAtCursor : public testing::TestWithParam<AtCursorCase> {};

TEST_P(InvalidTypeAtCursor, QuotesTheValueAndStampsItsPosition) {
  const AtCursorCase& c = GetParam();
  JsonReader reader(c.text);
  EXPECT_EQ(reader.invalid_type_at_cursor("struct Request").text(), c.error);
  EXPECT_EQ(reader.cursor(), c.cursor_after);
}

INSTANTIATE_TEST_SUITE_P(
    Wordings, InvalidTypeAtCursor,
    testing::Values(
        AtCursorCase{"5", "invalid type: integer `5`, expected struct Request at line 1 column 1",
                     1},
        AtCursorCase{"-5", "invalid type: integer `-5`, expected struct Request at line 1 column 2",
                     2},
        AtCursorCase{"18446744073709551615,",
                     "invalid type: integer `18446744073709551615`, expected struct Request at "
                     "line 1 column 20",
                     20},
        AtCursorCase{"-9223372036854775808",
                     "invalid type: integer `-9223372036854775808`, expected struct Request at "
                     "line 1 column 20",
                     20},
        AtCursorCase{
            "1.5", "invalid type: floating point `1.5`, expected struct Request at line 1 column 3",
            3},
        AtCursorCase{"1e2",
                     "invalid type: floating point `100.0`, expected struct Request at line 1 "
                     "column 3",
                     3},
        AtCursorCase{
            "-0", "invalid type: floating point `-0.0`, expected struct Request at line 1 column 2",
            2},
        AtCursorCase{"18446744073709551616 ",
                     "invalid type: floating point `1.8446744073709552e+19`, expected struct "
                     "Request at line 1 column 20",
                     20},
        AtCursorCase{"null", "invalid type: null, expected struct Request at line 1 column 4", 4},
        AtCursorCase{"true",
                     "invalid type: boolean `true`, expected struct Request at line 1 column 4", 4},
        AtCursorCase{"false]",
                     "invalid type: boolean `false`, expected struct Request at line 1 column 5",
                     5},
        AtCursorCase{R"("hi")",
                     R"(invalid type: string "hi", expected struct Request at line 1 column 4)", 4},
        AtCursorCase{R"("a\tb")",
                     R"(invalid type: string "a\tb", expected struct Request at line 1 column 6)",
                     6},
        AtCursorCase{
            R"("\u0301x")",
            R"(invalid type: string "\u{301}x", expected struct Request at line 1 column 9)", 9},
        AtCursorCase{"[1]", "invalid type: sequence, expected struct Request at line 1 column 0",
                     0},
        AtCursorCase{"{}", "invalid type: map, expected struct Request at line 1 column 0", 0},
        AtCursorCase{" \t{}", "invalid type: map, expected struct Request at line 1 column 2", 2}));

// Where the value cannot be read, its reading error is given instead.
INSTANTIATE_TEST_SUITE_P(
    ReadingErrors, InvalidTypeAtCursor,
    testing::Values(AtCursorCase{"tru", "EOF while parsing a value at line 1 column 3", 3},
                    AtCursorCase{"nul!", "expected ident at line 1 column 4", 4},
                    AtCursorCase{"1e400", "number out of range at line 1 column 5", 5},
                    AtCursorCase{"-x", "invalid number at line 1 column 2", 2},
                    AtCursorCase{"\"a\tb\"",
                                 "control character (\\u0000-\\u001F) found while parsing a string "
                                 "at line 1 column 3",
                                 3},
                    AtCursorCase{R"("\uDC00")",
                                 "lone leading surrogate in hex escape at line 1 column 7", 7},
                    AtCursorCase{R"("open)", "EOF while parsing a string at line 1 column 5", 5},
                    AtCursorCase{"x", "expected value at line 1 column 1", 0},
                    AtCursorCase{"", "EOF while parsing a value at line 1 column 0", 0},
                    AtCursorCase{"]", "expected value at line 1 column 1", 0}));

TEST(InvalidTypeAtCursor, ArrayInsideAnObjectIsPlacedJustBeforeItsBracket) {
  // The "[" is the fifteenth byte.
  JsonReader reader(R"({"id":1,"cmd":[1]})");
  ASSERT_EQ(reader.skip_whitespace(), '{');
  reader.consume_byte();
  for (std::string_view wanted : {"id", "cmd"}) {
    Parsed<bool> key_follows = reader.next_object_key();
    ASSERT_TRUE(key_follows && *key_follows);
    Parsed<std::string_view> key = reader.read_string();
    ASSERT_TRUE(key);
    ASSERT_EQ(*key, wanted);
    ASSERT_TRUE(reader.read_colon());
    if (wanted == "id") {
      ASSERT_TRUE(reader.skip_value());
    }
  }
  ASSERT_EQ(reader.skip_whitespace(), '[');
  const JsonParseError error = reader.invalid_type_at_cursor("a string");
  EXPECT_EQ(error.text(), "invalid type: sequence, expected a string at line 1 column 14");
}

struct UnexpectedCase {
  JsonValue value;
  std::string wording;

  friend void PrintTo(const UnexpectedCase& c, std::ostream* os) { *os << c.wording; }
};

class InvalidTypeError : public testing::TestWithParam<UnexpectedCase> {};

TEST_P(InvalidTypeError, WordsEveryKindOfValueAndHasNoPosition) {
  const JsonParseError error =
      invalid_type_error(UnexpectedValue::of(GetParam().value), "a string");
  EXPECT_EQ(error.message, "invalid type: " + GetParam().wording + ", expected a string");
  EXPECT_EQ(error.line, 0u);
  EXPECT_EQ(error.text(), error.message);
}

JsonValue array_of_one() {
  JsonArray array;
  array.push_back(JsonValue(nullptr));
  return JsonValue(std::move(array));
}

JsonValue object_of_one() {
  JsonObject object;
  object.insert("k", JsonValue(true));
  return JsonValue(std::move(object));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, InvalidTypeError,
    testing::Values(UnexpectedCase{JsonValue(nullptr), "null"},
                    UnexpectedCase{JsonValue(true), "boolean `true`"},
                    UnexpectedCase{JsonValue(false), "boolean `false`"},
                    UnexpectedCase{JsonNumber::from_unsigned(0), "integer `0`"},
                    UnexpectedCase{JsonNumber::from_unsigned(18446744073709551615u),
                                   "integer `18446744073709551615`"},
                    UnexpectedCase{JsonNumber::from_signed(-5), "integer `-5`"},
                    UnexpectedCase{
                        JsonNumber::from_signed(std::numeric_limits<std::int64_t>::min()),
                        "integer `-9223372036854775808`"},
                    UnexpectedCase{JsonNumber::from_float(1.5), "floating point `1.5`"},
                    UnexpectedCase{JsonNumber::from_float(1.0), "floating point `1.0`"},
                    UnexpectedCase{JsonNumber::from_float(1e16), "floating point `1e+16`"},
                    UnexpectedCase{JsonValue("it's \"x\""), R"(string "it's \"x\"")"},
                    UnexpectedCase{JsonValue(""), R"(string "")"},
                    UnexpectedCase{JsonValue(JsonArray()), "sequence"},
                    UnexpectedCase{array_of_one(), "sequence"},
                    UnexpectedCase{JsonValue(JsonObject()), "map"},
                    UnexpectedCase{object_of_one(), "map"}));

TEST(ShapeErrors, LengthAndFieldTexts) {
  EXPECT_EQ(invalid_length_error(2, "struct Request with 3 elements").message,
            "invalid length 2, expected struct Request with 3 elements");
  EXPECT_EQ(invalid_length_error(0, "x").message, "invalid length 0, expected x");
  EXPECT_EQ(invalid_length_error(std::numeric_limits<std::uint64_t>::max(), "x").message,
            "invalid length 18446744073709551615, expected x");
  EXPECT_EQ(missing_field_error("cmd").message, "missing field `cmd`");
  EXPECT_EQ(duplicate_field_error("id").message, "duplicate field `id`");
  EXPECT_EQ(missing_field_error("").message, "missing field ``");
  for (const JsonParseError& error :
       {invalid_length_error(1, "x"), missing_field_error("id"), duplicate_field_error("id")}) {
    EXPECT_EQ(error.line, 0u);
    EXPECT_EQ(error.text(), error.message);
  }
}

TEST(ShapeErrors, StampingGivesTheCursorPositionOnlyOnce) {
  JsonReader reader(R"(["a","b"])");
  ASSERT_TRUE(reader.skip_value());
  const JsonParseError stamped = reader.stamp_position(invalid_length_error(2, "3 elements"));
  EXPECT_EQ(stamped.text(), "invalid length 2, expected 3 elements at line 1 column 9");

  JsonReader later(R"(["a","b"])");
  later.consume_byte();
  EXPECT_EQ(later.stamp_position(stamped), stamped);
}

struct DebugFormCase {
  std::string text;
  std::string form;

  friend void PrintTo(const DebugFormCase& c, std::ostream* os) { *os << c.form; }
};

class DebugForm : public testing::TestWithParam<DebugFormCase> {};

TEST_P(DebugForm, EscapesOnlyWhatIsNotPrintable) {
  EXPECT_EQ(debug_form(GetParam().text), GetParam().form);
}

INSTANTIATE_TEST_SUITE_P(
    Ascii, DebugForm,
    testing::Values(DebugFormCase{"", R"("")"}, DebugFormCase{"hi", R"("hi")"},
                    DebugFormCase{"a\tb", R"("a\tb")"},
                    DebugFormCase{std::string("\0x\0", 3), R"("\0x\0")"},
                    DebugFormCase{"\n\r", R"("\n\r")"}, DebugFormCase{"\\", R"("\\")"},
                    DebugFormCase{"\"", R"("\"")"}, DebugFormCase{"it's", R"("it's")"},
                    DebugFormCase{" ~/{}", R"(" ~/{}")"}, DebugFormCase{"\x08", R"("\u{8}")"},
                    DebugFormCase{"\x0c\x0b", R"("\u{c}\u{b}")"},
                    DebugFormCase{"\x1b[0m", R"("\u{1b}[0m")"},
                    DebugFormCase{"\x1f", R"("\u{1f}")"}, DebugFormCase{"\x7f", R"("\u{7f}")"}));

INSTANTIATE_TEST_SUITE_P(
    NonAscii, DebugForm,
    testing::Values(
        DebugFormCase{"\xc2\x80", R"("\u{80}")"},                   // C1 control
        DebugFormCase{"\xc2\xa0", R"("\u{a0}")"},                   // no-break space, Zs
        DebugFormCase{"\xc2\xad", R"("\u{ad}")"},                   // soft hyphen, Cf
        DebugFormCase{"\xc2\xa1", "\"\xc2\xa1\""},                  // inverted exclamation mark
        DebugFormCase{"e\xcc\x81", R"("e\u{301}")"},                // combining acute accent
        DebugFormCase{"\xcd\xaf\xcd\xb0", "\"\\u{36f}\xcd\xb0\""},  // end of the combining block
        DebugFormCase{"\xcd\xb8", R"("\u{378}")"},                  // unassigned
        DebugFormCase{"\xe0\xa6\xbe", R"("\u{9be}")"},         // spacing mark extending a grapheme
        DebugFormCase{"\xe2\x80\x8b", R"("\u{200b}")"},        // zero width space, Cf
        DebugFormCase{"\xe2\x80\xa8", R"("\u{2028}")"},        // line separator, Zl
        DebugFormCase{"\xe2\x80\xa9", R"("\u{2029}")"},        // paragraph separator, Zp
        DebugFormCase{"\xe3\x80\x80", R"("\u{3000}")"},        // ideographic space, Zs
        DebugFormCase{"\xee\x80\x80", R"("\u{e000}")"},        // private use, Co
        DebugFormCase{"\xef\xbb\xbf", R"("\u{feff}")"},        // byte order mark, Cf
        DebugFormCase{"\xef\xbe\x9e", R"("\u{ff9e}")"},        // halfwidth sound mark, extends
        DebugFormCase{"\xef\xbf\xbf", R"("\u{ffff}")"},        // noncharacter, unassigned
        DebugFormCase{"\xf3\xa0\x84\x80", R"("\u{e0100}")"},   // variation selector, Mn
        DebugFormCase{"\xf4\x8f\xbf\xbd", R"("\u{10fffd}")"},  // plane 16 private use
        DebugFormCase{"\xf4\x8f\xbf\xbf", R"("\u{10ffff}")"},  // the last code point
        DebugFormCase{"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        DebugFormCase{"\xe4\xb8\x80", "\"\xe4\xb8\x80\""},          // CJK ideograph
        DebugFormCase{"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji
        DebugFormCase{"\xf0\xb2\x8e\xaf", "\"\xf0\xb2\x8e\xaf\""},  // last ideograph of its range
        // Bytes that are not UTF-8 never come from the reader; they are kept as they are.
        DebugFormCase{"a\xe2\x80", "\"a\xe2\x80\""}, DebugFormCase{"\xff", "\"\xff\""}));

TEST(UnicodeTables, RangesAreSortedDisjointAndSeparated) {
  // The lookup is a binary search over these ranges.
  const auto* ranges = unicode_tables::debug_escaped;
  ASSERT_GT(unicode_tables::debug_escaped_count, 0u);
  for (std::size_t i = 0; i < unicode_tables::debug_escaped_count; ++i) {
    EXPECT_LE(ranges[i].first, ranges[i].last);
    EXPECT_LE(ranges[i].last, 0x10FFFFu);
    if (i > 0) {
      EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1) << i;
    }
  }
}

}  // namespace
}  // namespace json
