#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "json/reader.hpp"

namespace json {
namespace {

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i)
    out += piece;
  return out;
}

// "ok" for success, otherwise the error's text.
std::string outcome(const Status& status) {
  return status ? "ok" : status.error().text();
}
template <class T>
std::string outcome(const Parsed<T>& parsed) {
  return parsed ? "ok" : parsed.error().text();
}

std::string skip_outcome(std::string_view text) {
  JsonReader reader(text);
  return outcome(reader.skip_value());
}

std::string read_outcome(std::string_view text) {
  JsonReader reader(text);
  return outcome(reader.read_value());
}

struct DifferenceCase {
  std::string text;
  std::string read;  // what reading the value gives
  std::string skip;  // what skipping it gives

  friend void PrintTo(const DifferenceCase& c, std::ostream* os) { *os << c.text.substr(0, 40); }
};

class SkipDiffersFromRead : public testing::TestWithParam<DifferenceCase> {};

TEST_P(SkipDiffersFromRead, AtTheSamePlace) {
  const DifferenceCase& c = GetParam();
  EXPECT_EQ(read_outcome(c.text), c.read);
  EXPECT_EQ(skip_outcome(c.text), c.skip);
}

INSTANTIATE_TEST_SUITE_P(
    Differences, SkipDiffersFromRead,
    testing::Values(
        DifferenceCase{"[1,]", "trailing comma at line 1 column 4",
                       "expected value at line 1 column 4"},
        DifferenceCase{"[1, ]", "trailing comma at line 1 column 5",
                       "expected value at line 1 column 5"},
        DifferenceCase{R"({"a":1,})", "trailing comma at line 1 column 8",
                       "key must be a string at line 1 column 8"},
        DifferenceCase{R"({"a":1,)", "EOF while parsing a value at line 1 column 7",
                       "EOF while parsing an object at line 1 column 7"},
        DifferenceCase{R"({"a":1, )", "EOF while parsing a value at line 1 column 8",
                       "EOF while parsing an object at line 1 column 8"},
        DifferenceCase{"-", "EOF while parsing a value at line 1 column 1",
                       "invalid number at line 1 column 1"},
        DifferenceCase{"[-", "EOF while parsing a value at line 1 column 2",
                       "invalid number at line 1 column 2"},
        DifferenceCase{"1.", "EOF while parsing a value at line 1 column 2",
                       "invalid number at line 1 column 2"},
        DifferenceCase{"1e", "EOF while parsing a value at line 1 column 2",
                       "invalid number at line 1 column 2"},
        DifferenceCase{"1.5E", "EOF while parsing a value at line 1 column 4",
                       "invalid number at line 1 column 4"},
        DifferenceCase{"1e+", "EOF while parsing a value at line 1 column 3",
                       "invalid number at line 1 column 3"},
        DifferenceCase{"-0.5e-", "EOF while parsing a value at line 1 column 6",
                       "invalid number at line 1 column 6"},
        DifferenceCase{"1e400", "number out of range at line 1 column 5", "ok"},
        DifferenceCase{"-1e99999999999", "number out of range at line 1 column 13", "ok"},
        DifferenceCase{"\"a\tb\"",
                       "control character (\\u0000-\\u001F) found while parsing a string at "
                       "line 1 column 3",
                       "control character (\\u0000-\\u001F) found while parsing a string at "
                       "line 1 column 2"},
        DifferenceCase{R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7",
                       "ok"},
        DifferenceCase{R"("\uD800")", "unexpected end of hex escape at line 1 column 8", "ok"},
        DifferenceCase{R"("\uD800\u0041")",
                       "lone leading surrogate in hex escape at line 1 column 13", "ok"},
        DifferenceCase{R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9", "ok"},
        DifferenceCase{repeated("[", 128) + repeated("]", 128),
                       "recursion limit exceeded at line 1 column 128", "ok"}));

// Texts on which skipping behaves exactly like reading: the same error at the same column.
class SkipAgreesWithReadOnErrors : public testing::TestWithParam<std::string> {};

TEST_P(SkipAgreesWithReadOnErrors, SameMessageAndColumn) {
  const std::string read = read_outcome(GetParam());
  ASSERT_NE(read, "ok");
  EXPECT_EQ(skip_outcome(GetParam()), read);
}

INSTANTIATE_TEST_SUITE_P(
    SharedErrors, SkipAgreesWithReadOnErrors,
    testing::Values("", "   ", "[", "[1,2", "[1 2]", "[,1]", "[1,", "[1,2 ", "[}", "{", "{ ",
                    R"({"a" 1})", "{1:2}", R"({"a")", R"({"a":1)", R"({"a":)", R"({"a":1 "b":2})",
                    R"({"a":1]})", R"({"a)", "[1}", "tru", "trUe", "nan", "NaN", "fals", "nul!",
                    "01", "-01", "-x", "-.5", "1.e5", "1.x", "1e+x", "1ex", "+1", ".5", "x",
                    "\xc2\xa0",
                    "\xef\xbb\xbf"
                    "1",
                    R"("abc)", R"("abc\)", R"("\u12")", R"("\u12G4")", R"("\x")", R"("\u)",
                    "[\"\xc3\xa9\",x", R"([{"k":[1,{"z":tru}]}])", R"({"a":[1,2,{"b":{"c":[}]}]})",
                    R"({"a":{"b":1} "c":2})", "[[[[[[[1]]]]]]}"));

// Skipping consumes exactly the value that reading would build, and leaves the rest.
class SkipAgreesWithReadOnValues : public testing::TestWithParam<std::string> {};

TEST_P(SkipAgreesWithReadOnValues, ConsumesTheSameBytes) {
  JsonReader reading(GetParam());
  ASSERT_EQ(outcome(reading.read_value()), "ok");
  JsonReader skipping(GetParam());
  ASSERT_EQ(outcome(skipping.skip_value()), "ok");
  EXPECT_EQ(skipping.cursor(), reading.cursor());
}

INSTANTIATE_TEST_SUITE_P(
    ValidValues, SkipAgreesWithReadOnValues,
    testing::Values("0", " \t\r\n 1 ", "-0", "-12.5e+3 rest", "1E5", "0.0e-0", "0x10", "1.5.3",
                    "truex", "false", "null,", "\"\"", R"("plain text longer than a word")",
                    R"("esc \" \\ \/ \b \f \n \r \t \u00e9 \uD83D\uDE00 end")",
                    "\"caf\xc3\xa9 \xf0\x9f\x98\x80 \x7f\"", "[]", "[ ]", "{}", "{ }",
                    "[1,[2,[3,[]]],{}] 7", R"({"a":1,"b":[true,false,null],"c":{"d":"e"}} x)",
                    R"( { "k" : [ 1 , { } ] , "j" : "v" } )", R"([{"a":[{"b":[]}]},[[{}]]])",
                    R"({"a":1,"a":2})", "[\"\",\"\\\"\"]"));

TEST(SkipValue, ControlByteIsReportedJustBeforeItWhereverItFallsInTheWords) {
  // Long runs push the control byte through every lane of the eight-byte scan.
  for (std::size_t run = 0; run < 24; ++run) {
    for (char control : {'\0', '\x01', '\t', '\x1f'}) {
      std::string text = "\"" + std::string(run, 'a') + control + "\"";
      SCOPED_TRACE(run);
      JsonReader reader(text);
      Status skipped = reader.skip_value();
      ASSERT_FALSE(skipped);
      EXPECT_EQ(skipped.error().column, run + 1);
      EXPECT_EQ(reader.cursor(), run + 1);
    }
  }
}

TEST(SkipValue, StringsEndAtTheirClosingQuoteWhateverTheBytesBeforeIt) {
  // Bytes at and above 0x80 and next to the special ones are plain content.
  const std::string fillers = " !#[]~\x7f\x80\xa2\xdc\xff";
  for (std::size_t run = 0; run < 20; ++run) {
    std::string body;
    for (std::size_t i = 0; i < run; ++i)
      body += fillers[i % fillers.size()];
    std::string text = "\"" + body + "\"" + ",1";
    SCOPED_TRACE(run);
    JsonReader reader(text);
    ASSERT_EQ(outcome(reader.skip_value()), "ok");
    EXPECT_EQ(reader.cursor(), run + 2);
  }
}

TEST(SkipValue, AMillionNestedArraysAreSkipped) {
  constexpr std::size_t depth = 1'000'000;
  const std::string text = repeated("[", depth) + repeated("]", depth);
  JsonReader reader(text);
  ASSERT_EQ(outcome(reader.skip_value()), "ok");
  EXPECT_EQ(reader.cursor(), text.size());
}

TEST(SkipValue, DeeplyNestedObjectsAndArraysAreSkipped) {
  constexpr std::size_t depth = 100'000;
  const std::string text = repeated(R"([{"k":)", depth) + "0" + repeated("}]", depth) + " tail";
  JsonReader reader(text);
  ASSERT_EQ(outcome(reader.skip_value()), "ok");
  EXPECT_EQ(reader.cursor(), text.size() - 5);
}

TEST(SkipValue, AnUnclosedDeepNestReportsTheEndOfTheText) {
  const std::string text = repeated("[", 1'000'000);
  EXPECT_EQ(skip_outcome(text), "EOF while parsing a list at line 1 column 1000000");
  EXPECT_EQ(skip_outcome(text + "{"), "EOF while parsing an object at line 1 column 1000001");
}

TEST(SkipValue, LeavesTheReaderReadyForStringsWithEscapes) {
  // The bracket stack shares the buffer in which escaped strings are assembled.
  const std::string text = R"([[{"x":[[[]]]}]] "a\nb\u00e9")";
  JsonReader reader(text);
  ASSERT_EQ(outcome(reader.skip_value()), "ok");
  ASSERT_EQ(reader.skip_whitespace(), '"');
  reader.consume_byte();
  Parsed<std::string_view> string = reader.read_string();
  ASSERT_EQ(outcome(string), "ok");
  EXPECT_EQ(*string, "a\nb\xc3\xa9");
  EXPECT_EQ(outcome(reader.expect_end()), "ok");
}

TEST(SkipValue, SkipsMembersBetweenTheStepsOfAnObject) {
  // The way a record decoder passes over members it has no use for.
  JsonReader reader(R"({"skip":[1,{"x":2}],"keep":"v","tail":{}})");
  ASSERT_EQ(reader.skip_whitespace(), '{');
  reader.consume_byte();
  std::string kept;
  for (;;) {
    Parsed<bool> key_follows = reader.next_object_key();
    ASSERT_EQ(outcome(key_follows), "ok");
    if (!*key_follows) break;
    Parsed<std::string_view> key = reader.read_string();
    ASSERT_EQ(outcome(key), "ok");
    const bool keep = *key == "keep";
    ASSERT_EQ(outcome(reader.read_colon()), "ok");
    if (keep) {
      Parsed<JsonValue> value = reader.read_value();
      ASSERT_EQ(outcome(value), "ok");
      kept = value->as_string();
    } else {
      ASSERT_EQ(outcome(reader.skip_value()), "ok");
    }
  }
  EXPECT_EQ(outcome(reader.close_object()), "ok");
  EXPECT_EQ(outcome(reader.expect_end()), "ok");
  EXPECT_EQ(kept, "v");
}

}  // namespace
}  // namespace json
