/*
 * Checks the JSON reader in two ways: whole texts through parse_json_value, and JsonReader's step
 * methods called one at a time, in the order a record decoder chains them. Parameterized suites
 * pair each text with an expected outcome. For errors that is a message and a one-based column,
 * which is the offending byte or the text's length at the end. For numbers it is a JsonNumber form
 * and its bits; for strings it is the decoded bytes. Other tests sweep run lengths and byte
 * offsets with a seeded generator, so every run sees the same inputs. Several tests keep a string
 * view from one reader alive while other readers work, to show that each reader keeps its own
 * scratch buffers.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Joins `times` copies of piece; zero copies give the empty string, which the offset sweeps rely
// on for their zero-length runs.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

// Returns a sentinel instead of failing, so that when a text parses by mistake, EXPECT_EQ against
// the expected message prints both texts side by side.
std::string error_text(std::string_view text) {
  Parsed<JsonValue> parsed = parse_json_value(text);
  if (parsed) return "(no error)";
  return parsed.error().text();
}

std::string at_column(std::string_view message, std::uint64_t column) {
  return std::string(message) + " at line 1 column " + std::to_string(column);
}

// Records a nonfatal failure and hands back a default JsonValue (the null, as the nested-array
// expectation below shows), so the calling test keeps going and fails on its own checks.
JsonValue parse_ok(std::string_view text) {
  Parsed<JsonValue> parsed = parse_json_value(text);
  if (!parsed) {
    ADD_FAILURE() << "reading " << text << " failed: " << parsed.error().text();
    return JsonValue();
  }
  return std::move(parsed).value();
}

// Takes the vector by value so that braced lists of temporaries can be passed; each item is moved
// into the JsonArray in order.
JsonValue array_of(std::vector<JsonValue> items) {
  JsonArray array;
  for (JsonValue& item : items)
    array.push_back(std::move(item));
  return JsonValue(std::move(array));
}

// ---- Syntax errors: every message with its column ----

struct ErrorCase {
  std::string_view text;
  std::string_view message;
  // One-based column of the byte the error names, or the text's length when input ran out; ""
  // gives 0 because nothing was read.
  std::uint64_t column;
};

// Google Test finds this overload by argument-dependent lookup and uses it to name a parameter in
// failure output, so a failing case shows its input text.
void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << '\'' << c.text << '\'';
}

// The fixture is shared by the Structure, Literals, Numbers and Strings instantiations below, each
// of which supplies its own cases.
class SyntaxError : public testing::TestWithParam<ErrorCase> {};

TEST_P(SyntaxError, HasItsMessageAndColumn) {
  const ErrorCase& c = GetParam();
  Parsed<JsonValue> parsed = parse_json_value(c.text);
  ASSERT_FALSE(parsed);
  // Message, line and column are compared separately, and then the combined text() is compared
  // too, so the "<message> at line L column C" format is pinned as well.
  EXPECT_EQ(parsed.error().message, c.message);
  EXPECT_EQ(parsed.error().line, 1u);
  EXPECT_EQ(parsed.error().column, c.column);
  EXPECT_EQ(parsed.error().text(), at_column(c.message, c.column));
}

// Columns count bytes, not characters: in the case with the two-byte é, the x is the seventh byte.
// A space, tab or CR counts as whitespace, as " \t\r" reaching column 3 shows. A no-break space, a
// byte order mark, \f and \v are not whitespace: at the start they fail as "expected value", and
// after a value as trailing characters.
INSTANTIATE_TEST_SUITE_P(
    Structure, SyntaxError,
    testing::Values(
        ErrorCase{"", "EOF while parsing a value", 0},
        ErrorCase{" \t\r", "EOF while parsing a value", 3},
        ErrorCase{"[", "EOF while parsing a list", 1},
        ErrorCase{"[1,2", "EOF while parsing a list", 4},
        ErrorCase{"[1,", "EOF while parsing a value", 3}, ErrorCase{"[1,]", "trailing comma", 4},
        ErrorCase{"[1, \t]", "trailing comma", 6}, ErrorCase{"[1 2]", "expected `,` or `]`", 4},
        ErrorCase{"[1}", "expected `,` or `]`", 3}, ErrorCase{"[,1]", "expected value", 2},
        ErrorCase{"{", "EOF while parsing an object", 1},
        ErrorCase{"{\"a\"", "EOF while parsing an object", 4},
        ErrorCase{"{\"a\":1", "EOF while parsing an object", 6},
        ErrorCase{"{\"a\":", "EOF while parsing a value", 5},
        ErrorCase{"{\"a\":1,", "EOF while parsing a value", 7},
        ErrorCase{"{\"a\":1,}", "trailing comma", 8}, ErrorCase{"{\"a\" 1}", "expected `:`", 6},
        ErrorCase{"{\"a\":1 \"b\":2}", "expected `,` or `}`", 8},
        ErrorCase{"{1:2}", "key must be a string", 2},
        ErrorCase{"{\"a\":1,2:3}", "key must be a string", 8},
        ErrorCase{"{\"a\":1]", "expected `,` or `}`", 7},
        ErrorCase{"1 2", "trailing characters", 3}, ErrorCase{"{}{}", "trailing characters", 3},
        ErrorCase{"[\"\xc3\xa9\",x]", "expected value", 7},
        ErrorCase{"\xc2\xa0"
                  "1",
                  "expected value", 1},
        ErrorCase{"\xef\xbb\xbf"
                  "1",
                  "expected value", 1},
        ErrorCase{"\f1", "expected value", 1}, ErrorCase{"1\v", "trailing characters", 2},
        ErrorCase{"[1]x", "trailing characters", 4}));

// Once the first byte has chosen a literal ('t', 'f' or 'n'), the first byte that departs from it
// gives "expected ident"; "nan" fails at its 'a', column 2. An uppercase first byte starts no
// value at all. A cut-off literal is an EOF at the text's length.
INSTANTIATE_TEST_SUITE_P(Literals, SyntaxError,
                         testing::Values(ErrorCase{"tru", "EOF while parsing a value", 3},
                                         ErrorCase{"[nul", "EOF while parsing a value", 4},
                                         ErrorCase{"trUe", "expected ident", 3},
                                         ErrorCase{"nan", "expected ident", 2},
                                         ErrorCase{"falsy", "expected ident", 5},
                                         ErrorCase{"NaN", "expected value", 1},
                                         ErrorCase{"True", "expected value", 1},
                                         ErrorCase{"truex", "trailing characters", 5}));

// A number that is cut off at the end is an EOF, but the same number followed by another byte is
// "invalid number" at that byte, as with "1." and "[1.]". "0x10" reads 0 and then meets the x as
// trailing. Values above the largest double, such as "1.8e308" and "1000e306", fail at their last
// digit.
INSTANTIATE_TEST_SUITE_P(
    Numbers, SyntaxError,
    testing::Values(
        ErrorCase{"01", "invalid number", 2}, ErrorCase{"-01", "invalid number", 3},
        ErrorCase{"-", "EOF while parsing a value", 1}, ErrorCase{"-x", "invalid number", 2},
        ErrorCase{"[-]", "invalid number", 3}, ErrorCase{"1.", "EOF while parsing a value", 2},
        ErrorCase{"1.e5", "invalid number", 3}, ErrorCase{"[1.]", "invalid number", 4},
        ErrorCase{"1e", "EOF while parsing a value", 2},
        ErrorCase{"1E-", "EOF while parsing a value", 3}, ErrorCase{"1e+x", "invalid number", 4},
        ErrorCase{"1ex", "invalid number", 3}, ErrorCase{"+1", "expected value", 1},
        ErrorCase{".5", "expected value", 1}, ErrorCase{"1.5.3", "trailing characters", 4},
        ErrorCase{"0x10", "trailing characters", 2}, ErrorCase{"1e309", "number out of range", 5},
        ErrorCase{"-1e309", "number out of range", 6},
        ErrorCase{"[1e400]", "number out of range", 6},
        ErrorCase{"1.8e308", "number out of range", 7},
        ErrorCase{"1000e306", "number out of range", 8},
        ErrorCase{"1e99999999999", "number out of range", 12},
        ErrorCase{"[1e+99999999999]", "number out of range", 14},
        ErrorCase{"1e2147483648", "number out of range", 12},
        // Fails at the first exponent digit past 2147483647, not at the end.
        ErrorCase{"1e21474836480", "number out of range", 12},
        // A digit dropped from the significand still counts towards the exponent.
        ErrorCase{"18446744073709551616e289", "number out of range", 24}));

INSTANTIATE_TEST_SUITE_P(
    Strings, SyntaxError,
    testing::Values(
        ErrorCase{"\"abc", "EOF while parsing a string", 4},
        ErrorCase{"\"0123456789abcdef", "EOF while parsing a string", 17},
        ErrorCase{"\"\\", "EOF while parsing a string", 2},
        ErrorCase{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string",
                  3},
        ErrorCase{"\"a\0b\""sv, "control character (\\u0000-\\u001F) found while parsing a string",
                  3},
        ErrorCase{"\"0123456789abc\x1f\"",
                  "control character (\\u0000-\\u001F) found while parsing a string", 15},
        ErrorCase{"\"\\u00e9\x01\"",
                  "control character (\\u0000-\\u001F) found while parsing a string", 8},
        ErrorCase{"\"\\x\"", "invalid escape", 3}, ErrorCase{"\"\\U0041\"", "invalid escape", 3},
        ErrorCase{"\"\\u12\"", "EOF while parsing a string", 6},
        ErrorCase{"\"\\u12G4\"", "invalid escape", 7},
        ErrorCase{"\"\\uG123\"", "invalid escape", 7},
        ErrorCase{"\"\\uDC00\"", "lone leading surrogate in hex escape", 7},
        ErrorCase{"\"\\uDFFF\"", "lone leading surrogate in hex escape", 7},
        ErrorCase{"\"\\uD800\"", "unexpected end of hex escape", 8},
        ErrorCase{"\"\\uD800x\"", "unexpected end of hex escape", 8},
        ErrorCase{"\"\\uD800\\n\"", "unexpected end of hex escape", 9},
        ErrorCase{"\"\\uD800", "EOF while parsing a string", 7},
        ErrorCase{"\"\\uD800\\", "EOF while parsing a string", 8},
        ErrorCase{"\"\\uD800\\u12\"", "EOF while parsing a string", 12},
        ErrorCase{"\"\\uD800\\uZZZZ\"", "invalid escape", 13},
        ErrorCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape", 13},
        ErrorCase{"\"\\uDBFF\\uD800\"", "lone leading surrogate in hex escape", 13},
        ErrorCase{"{\"a\\q\":1}", "invalid escape", 5}));

TEST(ReaderPositions, LineAndColumnCountFromTheLastLineFeed) {
  Parsed<JsonValue> parsed = parse_json_value("[\n1,\n x]");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().text(), "expected value at line 3 column 2");

  // At the end of a text that ends in a line feed the column is 0.
  parsed = parse_json_value("[1\n");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().text(), "EOF while parsing a list at line 2 column 0");
}

// An error built from a message alone has no position, and text() then leaves out the " at line
// ... column ..." part.
TEST(ReaderPositions, ErrorWithoutPositionIsJustItsMessage) {
  JsonParseError error{"missing field `id`"};
  EXPECT_EQ(error.text(), "missing field `id`");
}

TEST(ReaderPositions, StampingPositionsOnlyUnpositionedErrors) {
  JsonReader reader("[1, 2]");
  // enter_nested comes before the bracket is consumed, the same order the array and object helpers
  // below use.
  ASSERT_TRUE(reader.enter_nested());
  reader.consume_byte();
  // stamp_position gives an unpositioned error the reader's position: after one byte, column 1. An
  // error that already has a position comes back equal to itself.
  EXPECT_EQ(reader.stamp_position(JsonParseError{"shape"}).text(), "shape at line 1 column 1");
  JsonParseError positioned{"kept", 1, 9};
  EXPECT_EQ(reader.stamp_position(positioned), positioned);
  // error_at_cursor reports the count of bytes consumed so far, and error_at_next_byte the column
  // of the byte after them.
  EXPECT_EQ(reader.error_at_cursor("here").column, 1u);
  EXPECT_EQ(reader.error_at_next_byte("next").column, 2u);
}

// At the end of "ab" there is no next byte, so error_at_next_byte falls back to the length, 2, the
// same as error_at_cursor.
TEST(ReaderPositions, BothRulesGiveTheLengthAtTheEnd) {
  JsonReader reader("ab");
  // skip_whitespace returns the byte it stops at without taking it; the two consume_byte calls
  // then take 'a' and 'b'.
  EXPECT_EQ(reader.skip_whitespace(), 'a');
  reader.consume_byte();
  reader.consume_byte();
  EXPECT_EQ(reader.error_at_next_byte("x").column, 2u);
  EXPECT_EQ(reader.error_at_cursor("x").column, 2u);
}

// ---- Numbers ----

struct NumberCase {
  std::string_view text;
  // Only its form and bits are compared, so any builder below can state the expected result.
  JsonNumber expected;
};

void PrintTo(const NumberCase& c, std::ostream* out) {
  *out << '\'' << c.text << '\'';
}

class NumberReading : public testing::TestWithParam<NumberCase> {};

// Floats compare by their bits, so -0.0 differs from 0.0 and every rounding step shows.
TEST_P(NumberReading, GivesTheFormAndValue) {
  const NumberCase& c = GetParam();
  JsonValue value = parse_ok(c.text);
  ASSERT_TRUE(value.is_number());
  const JsonNumber number = value.as_number();
  // The form tells the unsigned, signed and float results apart, so u(1) and f(1.0) count as
  // different results.
  EXPECT_EQ(number.form(), c.expected.form());
  EXPECT_EQ(number.bits(), c.expected.bits())
      << "float read: " << number.float_value() << ", expected " << c.expected.float_value();
}

// Short builders that keep the case lists readable: u for values read as unsigned, i for signed, f
// for floats.
JsonNumber u(std::uint64_t value) {
  return JsonNumber::from_unsigned(value);
}
JsonNumber i(std::int64_t value) {
  return JsonNumber::from_signed(value);
}
JsonNumber f(double value) {
  return JsonNumber::from_float(value);
}

// Non-negative integers up to 2^64-1 stay unsigned, and negative ones down to INT64_MIN are
// signed. One past either end becomes a float. "-0" becomes float -0.0 because no integer form
// holds a negative zero.
INSTANTIATE_TEST_SUITE_P(
    Integers, NumberReading,
    testing::Values(NumberCase{"0", u(0)}, NumberCase{"7", u(7)},
                    NumberCase{"18446744073709551615", u(18446744073709551615u)},
                    NumberCase{"18446744073709551616", f(1.8446744073709552e19)},
                    NumberCase{"-1", i(-1)}, NumberCase{"-9223372036854775808", i(INT64_MIN)},
                    NumberCase{"-9223372036854775809", f(-9223372036854775808.0)},
                    NumberCase{"-18446744073709551616", f(-1.8446744073709552e19)},
                    NumberCase{"-0", f(-0.0)}, NumberCase{" 42 ", u(42)},
                    NumberCase{"123456789012345678901234567890", f(1.2345678901234568e29)}));

// A decimal point or an exponent always gives a float, even for an integral value such as "1e2".
// Several cases here expect a neighbour of the nearest double, as the comments inside the list
// explain.
INSTANTIATE_TEST_SUITE_P(
    Floats, NumberReading,
    testing::Values(NumberCase{"1.0", f(1.0)}, NumberCase{"1e0", f(1.0)},
                    NumberCase{"1e2", f(100.0)}, NumberCase{"1E+2", f(100.0)},
                    NumberCase{"100e-2", f(1.0)}, NumberCase{"0.0", f(0.0)},
                    NumberCase{"-0.0", f(-0.0)}, NumberCase{"-1.5", f(-1.5)},
                    NumberCase{"0.1", f(0.1)}, NumberCase{"1e23", f(1e23)},
                    NumberCase{"5e-324", f(5e-324)},
                    NumberCase{"1.7976931348623157e308", f(1.7976931348623157e308)},
                    // One rounding step per multiplication or division, not the nearest double.
                    NumberCase{"1e-23", f(1.0000000000000001e-23)},
                    NumberCase{"1e-30", f(9.999999999999999e-31)},
                    NumberCase{"9007199254740993.0", f(9007199254740994.0)},
                    // Below -308 the value is first divided by 1e308.
                    NumberCase{"1e-320", f(1e-320)},
                    NumberCase{"31949134404696253e-312", f(3.194913440469625e-296)},
                    NumberCase{"1e-400", f(0.0)}, NumberCase{"-1e-400", f(-0.0)},
                    // Fraction digits beyond the 64-bit significand are dropped.
                    NumberCase{"0.12345678901234567890123456789", f(0.12345678901234568)},
                    // Exponents past 32 bits: zero unless the value would be too large.
                    NumberCase{"0e99999999999", f(0.0)}, NumberCase{"1e-99999999999", f(0.0)},
                    NumberCase{"-1e-99999999999", f(-0.0)}, NumberCase{"0e400", f(0.0)},
                    NumberCase{"1e-2147483647", f(0.0)}));

// The twentieth significant digit is appended only when it still fits 64 bits, in the
// fraction as in the integer part; zeros before the first nonzero digit always fit.
INSTANTIATE_TEST_SUITE_P(
    TwentiethDigit, NumberReading,
    testing::Values(NumberCase{"9999999999999999999", u(9999999999999999999u)},
                    NumberCase{"0.18446744073709551615", f(0.1844674407370955)},
                    NumberCase{"0.18446744073709551616", f(0.18446744073709553)},
                    NumberCase{"1.8446744073709551615", f(1.8446744073709551)},
                    NumberCase{"1.8446744073709551616", f(1.8446744073709553)},
                    NumberCase{"0.000000000000000000000000000001", f(9.999999999999999e-31)}));

// One 64-bit linear congruential step, then the high bits (the state shifted right by 33) reduced
// modulo bound; bound must be nonzero. Each caller keeps its own state, so its sequence depends
// only on its seed.
std::uint64_t random_below(std::uint64_t& state, std::uint64_t bound) {
  state = state * 6364136223846793005u + 1442695040888963407u;
  return (state >> 33) % bound;
}

// Digits are taken several at a time where the text allows, so runs of every length are read
// at every offset from the end of the text: integers against the C library, and fractions
// against the same digits written as an integer with a negative exponent, which gathers them
// by the other path (the drop rules make the two agree for any number of digits).
TEST(NumberReading, DigitRunsOfEveryLengthAgreeAcrossForms) {
  std::uint64_t state = 7;
  for (int round = 0; round < 40; ++round) {
    for (std::size_t length = 1; length <= 30; ++length) {
      // The first digit is 1 to 9, because a leading zero followed by more digits is "invalid
      // number".
      std::string digits(1, static_cast<char>('1' + random_below(state, 9)));
      while (digits.size() < length)
        digits.push_back(static_cast<char>('0' + random_below(state, 10)));
      // Zero to nine trailing spaces change how far the last digit sits from the end of the text.
      const std::string tail = repeat(" ", random_below(state, 10));
      // Any 19-digit string is below 2^64 (9999999999999999999 fits), so the reader and stoull
      // must agree; longer strings could overflow stoull.
      if (length <= 19) {
        const JsonValue integer = parse_ok(digits + tail);
        EXPECT_EQ(integer.as_u64(), std::stoull(digits)) << digits;
      }
      for (std::size_t point = 1; point < length; ++point) {
        const std::string fraction = digits.substr(0, point) + "." + digits.substr(point);
        // For digits "12345" and point 2, the text "12.345" is compared with "12345e-3".
        const std::string scaled = digits + "e-" + std::to_string(length - point);
        const JsonValue expected = parse_ok(scaled);
        EXPECT_EQ(parse_ok(fraction + tail), expected) << fraction << " vs " << scaled;
        // Inside brackets the number ends at ']' rather than at the end of the text, which is
        // another path through the same digits.
        EXPECT_EQ(parse_ok("[" + fraction + "]"), array_of({expected})) << fraction;
      }
    }
  }
}

// read_value leaves the cursor on the first byte that can't continue the number and does not skip
// the whitespace after it: "1.5.3" stops on its second '.', at 3, and "12 " stops at 2.
TEST(NumberReading, ReadNumberStopsAtTheFirstByteThatCannotContinueIt) {
  struct Case {
    std::string_view text;
    std::size_t cursor;
  };
  for (Case c :
       {Case{"1.5.3", 3}, Case{"0x10", 1}, Case{"-2]", 2}, Case{"1e5,", 3}, Case{"12 ", 2}}) {
    JsonReader reader(c.text);
    ASSERT_TRUE(reader.read_value()) << c.text;
    EXPECT_EQ(reader.cursor(), c.cursor) << c.text;
  }
}

// ---- Strings ----

struct StringCase {
  std::string_view text;
  // The decoded bytes; string_view literals with sv keep embedded NULs, which a plain literal
  // would cut off.
  std::string_view expected;
};

void PrintTo(const StringCase& c, std::ostream* out) {
  *out << '\'' << c.text << '\'';
}

class StringReading : public testing::TestWithParam<StringCase> {};

TEST_P(StringReading, DecodesTheText) {
  JsonValue value = parse_ok(GetParam().text);
  ASSERT_TRUE(value.is_string());
  EXPECT_EQ(value.as_string(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, StringReading,
    testing::Values(StringCase{"\"\"", ""}, StringCase{"\"abc\"", "abc"},
                    StringCase{R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
                    StringCase{R"("\u0000")", "\0"sv}, StringCase{R"("a\u0000b")", "a\0b"sv},
                    StringCase{R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
                    StringCase{R"("\uAbCd")", "\xea\xaf\x8d"},
                    StringCase{R"("\uffff")", "\xef\xbf\xbf"},
                    StringCase{R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},
                    StringCase{R"("\uDBFF\uDFFF")", "\xf4\x8f\xbf\xbf"},
                    StringCase{R"("\ud800\udc00x")", "\xf0\x90\x80\x80x"},
                    // Raw bytes other than the quote, the backslash and controls are content.
                    StringCase{"\"\x7f \xc3\xa9 \xf0\x9f\x98\x80\"",
                               "\x7f \xc3\xa9 \xf0\x9f\x98\x80"},
                    StringCase{R"("0123456789abcdef\n0123456789abcdef\t")",
                               "0123456789abcdef\n0123456789abcdef\t"}));

// The plain run is searched a word at a time; every offset of the first special byte, near
// and across word boundaries and in the tail, must be found.
TEST(StringReading, FindsTheSpecialByteAtEveryOffset) {
  for (std::size_t before = 0; before < 20; ++before) {
    for (std::size_t after = 0; after < 12; ++after) {
      const std::string plain = repeat("a", before);
      const std::string tail = repeat("b", after);
      EXPECT_EQ(parse_ok("\"" + plain + "\\n" + tail + "\"").as_string(), plain + "\n" + tail);
      EXPECT_EQ(parse_ok("\"" + plain + "\"").as_string(), plain);
      // The control byte sits after the opening quote and `before` letters, so its column is
      // before + 2. The unterminated string ends at its length, before + 1.
      EXPECT_EQ(error_text("\"" + plain + "\x1f" + tail + "\""),
                at_column("control character (\\u0000-\\u001F) found while parsing a string",
                          before + 2));
      EXPECT_EQ(error_text("\"" + plain), at_column("EOF while parsing a string", before + 1));
    }
  }
}

// Escaped strings are assembled in a buffer that grows as they go; runs between escapes are
// copied several bytes at a time, so runs of every length, up to the end of the text, count.
TEST(StringReading, LongEscapedStringsOfEveryRunLength) {
  // The escapes used, each with its decoded bytes; a surrogate pair is one entry, so it is never
  // split by a run.
  const std::pair<std::string_view, std::string_view> escapes[] = {
      {"\\n", "\n"},
      {"\\\"", "\""},
      {"\\u00e9", "\xc3\xa9"},
      {"\\u20ac", "\xe2\x82\xac"},
      {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
      {"\\u0000", "\0"sv}};
  std::uint64_t state = 3;
  std::string text = "\"";
  std::string expected;
  for (std::size_t piece = 0; piece < 3000; ++piece) {
    const std::size_t run = random_below(state, 20);
    for (std::size_t i = 0; i < run; ++i) {
      // The letters change with the piece and the position in the run, so a run copied to the
      // wrong place would not match.
      const char byte = static_cast<char>('a' + (piece + i) % 26);
      text += byte;
      expected += byte;
    }
    const auto& [escape, decoded] = escapes[random_below(state, std::size(escapes))];
    text += escape;
    expected += decoded;
    // Every 500 pieces the text so far is read twice: closed, it must decode, and without its
    // closing quote it must fail at its length.
    if (piece % 500 == 0) {
      EXPECT_EQ(parse_ok(text + "\"").as_string(), expected);
      EXPECT_EQ(error_text(text), at_column("EOF while parsing a string", text.size()));
    }
  }
  EXPECT_EQ(parse_ok(text + "\"").as_string(), expected);
  // Inside an array with a further element, reading has to go on correctly after the long escaped
  // string.
  EXPECT_EQ(parse_ok("[" + text + "\", 1]").as_array()[0].as_string(), expected);
}

TEST(StringReading, PlainStringIsAViewOfTheText) {
  const std::string text = "\"plain text\" \"esc\\naped\"";
  JsonReader reader(text);
  ASSERT_EQ(reader.skip_whitespace(), '"');
  reader.consume_byte();
  Parsed<std::string_view> plain = reader.read_string();
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "plain text");
  // The plain string's view starts at the byte after its opening quote in the caller's text. The
  // escaped one is decoded somewhere else, because "esc\naped" is not a run of the input.
  EXPECT_EQ(plain->data(), text.data() + 1);

  ASSERT_EQ(reader.skip_whitespace(), '"');
  reader.consume_byte();
  Parsed<std::string_view> escaped = reader.read_string();
  ASSERT_TRUE(escaped);
  EXPECT_EQ(*escaped, "esc\naped");
  // read_string consumes the closing quote, so after the second string the cursor is at the end of
  // the text.
  EXPECT_EQ(reader.cursor(), text.size());
}

// ---- Arrays and objects ----

TEST(StructureReading, BuildsNestedArraysAndObjects) {
  JsonValue value = parse_ok(R"( [1, "two", [], {}, [true, false, null], {"k": [-3, 4.5]}] )");
  JsonObject inner;
  inner.insert("k", array_of({JsonValue(i(-3)), JsonValue(f(4.5))}));
  JsonValue expected = array_of(
      {JsonValue(u(1)), JsonValue("two"), array_of({}), JsonValue(JsonObject()),
       array_of({JsonValue(true), JsonValue(false), JsonValue()}), JsonValue(std::move(inner))});
  EXPECT_EQ(value, expected);
}

TEST(StructureReading, ObjectKeepsTheLastOfRepeatedKeysAndSortsByKey) {
  JsonValue value = parse_ok(R"({"b":1,"a":2,"a":3,"\u0061":{"x":1,"x":[2]},"":0,"B":5})");
  ASSERT_TRUE(value.is_object());
  std::vector<std::string> keys;
  for (const JsonMember& member : value.as_object())
    keys.emplace_back(member.key.view());
  // Keys are sorted by their bytes: "" < "B" < "a" < "b", since uppercase letters come before
  // lowercase.
  EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "b"}));
  const JsonValue* a = value.as_object().find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(a->is_object());
  ASSERT_EQ(a->as_object().size(), 1u);
  EXPECT_EQ(*a->as_object().find("x"), array_of({JsonValue(u(2))}));
}

// Keys and values with escapes are both assembled in the scratch buffer.
TEST(StructureReading, EscapedKeySurvivesAnEscapedValue) {
  JsonValue value = parse_ok(R"({"k\n":"v\t","k\u0000":["w\"",{"\\":"\/"}]})");
  const JsonObject& object = value.as_object();
  ASSERT_EQ(object.size(), 2u);
  EXPECT_EQ(object.find("k\n")->as_string(), "v\t");
  // The second key holds a NUL, so it has to be looked up with a string_view literal; "k\0" as a
  // plain literal would be just "k".
  const JsonValue* second = object.find("k\0"sv);
  ASSERT_NE(second, nullptr);
  JsonObject slash;
  slash.insert("\\", JsonValue("/"));
  EXPECT_EQ(*second, array_of({JsonValue("w\""), JsonValue(std::move(slash))}));
}

TEST(StructureReading, ManyElementsKeepTheirOrder) {
  std::string text = "[";
  for (int n = 0; n < 1000; ++n)
    text += std::to_string(n) + (n % 3 == 0 ? ",[\"x\"]," : ",");
  text += "{}]";
  JsonValue value = parse_ok(text);
  const JsonArray& items = value.as_array();
  // Each multiple of 3 from 0 to 999 adds a ["x"] array, 334 of them, to the 1000 numbers and the
  // closing {}.
  ASSERT_EQ(items.size(), 1000u + 334u + 1u);
  std::size_t at = 0;
  for (std::uint64_t n = 0; n < 1000; ++n) {
    EXPECT_EQ(items[at++].as_u64(), n);
    if (n % 3 == 0) {
      EXPECT_EQ(items[at++], array_of({JsonValue("x")}));
    }
  }
  EXPECT_TRUE(items[at].is_object());
}

// Errors deep inside partly built values: nothing may leak or be left half-built.
TEST(StructureReading, FailureInsideNestedValuesDropsThemWhole) {
  // The unfinished literal runs to the end, so the column is the length of the whole text.
  EXPECT_EQ(error_text(R"(["abc",{"k\n":[1,"x\n",{}],"z":tru)"),
            at_column("EOF while parsing a value", 34));
  EXPECT_EQ(error_text(R"({"a":[{"b":["c\td"]},{"e":1e999}]})"),
            at_column("number out of range", 31));
  // The trailing comma in the inner array fails before the " [7]" after the value is reached.
  EXPECT_EQ(error_text(R"([{"a":["x\n",1,]]] [7])"), at_column("trailing comma", 16));
}

// ---- Buffers handed on from reader to reader ----

// A reader leaves its buffers to the next reader on the thread; readers alive at the same time
// must still each have their own, or a string view of one would change under the other.
TEST(ReaderBuffers, LiveReadersKeepTheirOwnScratch) {
  // A first parse with escapes gives the thread buffers to hand on before the readers below start.
  parse_ok(R"(["warm \n the scratch", {"and \t the": [1, 2, 3]}])");
  const std::string text = R"("first\nkey")";
  JsonReader first(text);
  ASSERT_EQ(first.skip_whitespace(), '"');
  first.consume_byte();
  // "first\nkey" has an escape, so key points into first's scratch buffer, not into text.
  Parsed<std::string_view> key = first.read_string();
  ASSERT_TRUE(key);
  {
    JsonReader second(R"(["second\treader \u00e9", {"k\n": "v\r"}])");
    Parsed<JsonValue> value = second.read_value();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->as_array()[0].as_string(), "second\treader \xc3\xa9");
    // A third reader runs inside parse_ok while first and second are both alive.
    EXPECT_EQ(parse_ok(R"("third\"")").as_string(), "third\"");
  }
  // If a later reader had taken first's scratch, the decoded key would have changed by now.
  EXPECT_EQ(*key, "first\nkey");
}

// A moved reader takes its buffers along (a view into its scratch stays valid until its next
// step); the reader moved from has none left to return.
TEST(ReaderBuffers, AMovedReaderKeepsItsBuffers) {
  const std::string text = R"("moved\nkey" [{"b": 1, "a": "x\ty"}])";
  JsonReader before(text);
  ASSERT_EQ(before.skip_whitespace(), '"');
  before.consume_byte();
  Parsed<std::string_view> key = before.read_string();
  ASSERT_TRUE(key);
  // key was decoded by before, and it has to stay readable after the buffers move to after.
  JsonReader after(std::move(before));
  EXPECT_EQ(*key, "moved\nkey");
  Parsed<JsonValue> value = after.read_value();
  ASSERT_TRUE(value);
  EXPECT_EQ(value->as_array()[0].as_object().find("a")->as_string(), "x\ty");
  // A new reader started after the move still reads correctly, even though the moved-from reader
  // has no buffers to hand on.
  EXPECT_EQ(parse_ok(R"(["next\treader"])").as_array()[0].as_string(), "next\treader");
}

TEST(ReaderBuffers, ReadingGoesOnRightAfterAHugeTextAndAfterAFailure) {
  // More items on one level than the buffers kept for the next reader may hold.
  const std::string huge = "[" + repeat("[\"a\\n\"],", 70000) + "0]";
  EXPECT_EQ(parse_ok(huge).as_array().size(), 70001u);
  // A failure several levels deep comes between the huge text and the next parse, and that next
  // parse still has to produce the full value.
  EXPECT_EQ(error_text(R"([["a\n", {"k": [1, {"z": tru]}]])"), at_column("expected ident", 29));
  JsonObject inner;
  inner.insert("b", JsonValue("c\n"));
  EXPECT_EQ(parse_ok(R"([1, {"b": "c\n"}])"),
            array_of({JsonValue(u(1)), JsonValue(std::move(inner))}));
}

// ---- Nesting limit ----

TEST(NestingLimit, AllowsOneHundredTwentySevenOpenBrackets) {
  // 127 nested arrays are read, and walking down through each first element counts them back.
  JsonValue value = parse_ok(repeat("[", 127) + repeat("]", 127));
  int depth = 0;
  const JsonValue* at = &value;
  while (at->is_array()) {
    ++depth;
    if (at->as_array().empty()) break;
    at = &at->as_array()[0];
  }
  EXPECT_EQ(depth, 127);
  // 63 objects and 63 arrays inside one another, plus the innermost {}, make 127 levels.
  parse_ok(repeat("{\"a\":[", 63) + "{}" + repeat("]}", 63));
}

TEST(NestingLimit, FailsAtTheHundredTwentyEighthBracket) {
  EXPECT_EQ(error_text(repeat("[", 128) + repeat("]", 128)),
            at_column("recursion limit exceeded", 128));
  // Each "{\"a\":[" piece adds two levels, so the 128th bracket is the '[' closing the 64th piece,
  // at column 64 * 6 = 384.
  EXPECT_EQ(error_text(repeat("{\"a\":[", 64) + repeat("]}", 64)),
            at_column("recursion limit exceeded", 64 * 6));
  // Very deep input fails at the limit without exhausting the stack.
  EXPECT_EQ(error_text(repeat("[", 1000000)), at_column("recursion limit exceeded", 128));
}

// Three 127-deep values are read one after another; if a value kept any of its depth, the second
// one would go over the limit.
TEST(NestingLimit, DepthIsGivenBackAfterEachValue) {
  const std::string deep = repeat("[", 127) + repeat("]", 127);
  const std::string text = deep + " " + deep + " " + deep;
  JsonReader reader(text);
  for (int n = 0; n < 3; ++n)
    EXPECT_TRUE(reader.read_value());
  EXPECT_TRUE(reader.expect_end());
}

TEST(NestingLimit, EnterNestedCountsTheCallersBrackets) {
  const std::string text = repeat("[", 127) + "[1]";
  JsonReader reader(text);
  for (int n = 0; n < 127; ++n) {
    // These enter_nested calls count the caller's own brackets, and read_value's bracket then
    // becomes the 128th.
    ASSERT_TRUE(reader.enter_nested());
    reader.consume_byte();
  }
  Parsed<JsonValue> inner = reader.read_value();
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().text(), at_column("recursion limit exceeded", 128));

  JsonReader given_back(text);
  ASSERT_TRUE(given_back.enter_nested());
  // A matching leave_nested gives its level back, so 127 more calls still succeed.
  given_back.leave_nested();
  for (int n = 0; n < 127; ++n) {
    ASSERT_TRUE(given_back.enter_nested());
    given_back.consume_byte();
  }
  Status refused = given_back.enter_nested();
  ASSERT_FALSE(refused);
  // The refusal points at the unconsumed '[', the 128th byte, so enter_nested reports at the next
  // byte.
  EXPECT_EQ(refused.error().column, 128u);
}

// ---- The steps a record decoder combines ----

TEST(ReaderSteps, SkipWhitespaceStopsAtOtherBytes) {
  JsonReader reader(" \t\r\n\f");
  // Space, tab, CR and LF are skipped, but \f is not, so the reader stops at index 4.
  EXPECT_EQ(reader.skip_whitespace(), '\f');
  EXPECT_EQ(reader.cursor(), 4u);
  JsonReader blank(" \n ");
  // At the end, skip_whitespace returns -1 and at_end is true.
  EXPECT_EQ(blank.skip_whitespace(), -1);
  EXPECT_TRUE(blank.at_end());
}

TEST(ReaderSteps, ReadValueLeavesTheCursorAfterTheValue) {
  JsonReader reader(" truex");
  Parsed<JsonValue> value = reader.read_value();
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, JsonValue(true));
  // The leading space is skipped and the cursor ends just after "true", at 5; the x is then
  // reported by expect_end at column 6.
  EXPECT_EQ(reader.cursor(), 5u);
  Status end = reader.expect_end();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().text(), at_column("trailing characters", 6));
}

TEST(ReaderSteps, ExpectEndAcceptsTrailingWhiteSpace) {
  JsonReader reader("{} \t\r\n ");
  ASSERT_TRUE(reader.read_value());
  EXPECT_TRUE(reader.expect_end());
}

// Opens the array at the start of the text and reads `elements` elements.
JsonReader array_read_so_far(std::string_view text, int elements) {
  JsonReader reader(text);
  EXPECT_EQ(reader.skip_whitespace(), '[');
  EXPECT_TRUE(reader.enter_nested());
  reader.consume_byte();
  for (int n = 0; n < elements; ++n) {
    Parsed<bool> more = reader.next_array_element();
    EXPECT_TRUE(more && *more) << text;
    EXPECT_TRUE(reader.read_value()) << text;
  }
  return reader;
}

TEST(ReaderSteps, NextArrayElementWalksTheElements) {
  JsonReader reader = array_read_so_far(" [ 1 , \"two\" ] ", 2);
  Parsed<bool> more = reader.next_array_element();
  ASSERT_TRUE(more);
  EXPECT_FALSE(*more);
  // next_array_element skips the spaces but leaves ']' for close_array, and leave_nested then
  // gives back the level taken by enter_nested.
  EXPECT_EQ(reader.cursor(), 13u);  // at the "]", not consumed
  EXPECT_TRUE(reader.close_array());
  reader.leave_nested();
  EXPECT_TRUE(reader.expect_end());

  // An empty array, with or without whitespace inside, answers false on the first call.
  for (std::string_view empty : {"[]", "[ \n]"}) {
    JsonReader none = array_read_so_far(empty, 0);
    Parsed<bool> first = none.next_array_element();
    ASSERT_TRUE(first);
    EXPECT_FALSE(*first);
    EXPECT_TRUE(none.close_array());
  }
}

TEST(ReaderSteps, NextArrayElementErrors) {
  struct Case {
    std::string_view text;
    int elements;
    std::string expected;
  };
  // After an element, a comma followed by ']' is a trailing comma, a comma at the end is an EOF of
  // a value, and any other byte is "expected `,` or `]`".
  for (const Case& c : {Case{"[", 0, at_column("EOF while parsing a list", 1)},
                        Case{"[1", 1, at_column("EOF while parsing a list", 2)},
                        Case{"[1 , ]", 1, at_column("trailing comma", 6)},
                        Case{"[1, ", 1, at_column("EOF while parsing a value", 4)},
                        Case{"[1 x", 1, at_column("expected `,` or `]`", 4)}}) {
    JsonReader reader = array_read_so_far(c.text, c.elements);
    Parsed<bool> more = reader.next_array_element();
    ASSERT_FALSE(more) << c.text;
    EXPECT_EQ(more.error().text(), c.expected) << c.text;
  }
  // On the first call any byte starts an element; reading it then reports the fault.
  JsonReader comma = array_read_so_far("[,1]", 0);
  Parsed<bool> first = comma.next_array_element();
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  Parsed<JsonValue> element = comma.read_value();
  ASSERT_FALSE(element);
  EXPECT_EQ(element.error().text(), at_column("expected value", 2));
}

// A caller that stops reading elements early meets whatever follows.
TEST(ReaderSteps, CloseArrayAfterTheWantedElements) {
  struct Case {
    std::string_view text;
    std::string expected;  // empty: the array closes
    std::size_t cursor;
  };
  // close_array skips whitespace and then a comma: "[1,2]" is reported at its '2' (column 4) with
  // the cursor left at 3, while "[1, ]" is a trailing comma at the ']'.
  for (const Case& c :
       {Case{"[1 ]", "", 4}, Case{"[1", at_column("EOF while parsing a list", 2), 2},
        Case{"[1,2]", at_column("trailing characters", 4), 3},
        Case{"[1, ]", at_column("trailing comma", 5), 4},
        Case{"[1,", at_column("trailing characters", 3), 3},
        Case{"[1 x", at_column("trailing characters", 4), 3}}) {
    JsonReader reader = array_read_so_far(c.text, 1);
    Status closed = reader.close_array();
    if (c.expected.empty()) {
      EXPECT_TRUE(closed) << c.text;
    } else {
      ASSERT_FALSE(closed) << c.text;
      EXPECT_EQ(closed.error().text(), c.expected) << c.text;
    }
    EXPECT_EQ(reader.cursor(), c.cursor) << c.text;
  }
}

// Opens the object at the start of the text and reads `members` members.
JsonReader object_read_so_far(std::string_view text, int members) {
  JsonReader reader(text);
  EXPECT_EQ(reader.skip_whitespace(), '{');
  EXPECT_TRUE(reader.enter_nested());
  reader.consume_byte();
  for (int n = 0; n < members; ++n) {
    Parsed<bool> more = reader.next_object_key();
    EXPECT_TRUE(more && *more) << text;
    EXPECT_TRUE(reader.read_string()) << text;
    EXPECT_TRUE(reader.read_colon()) << text;
    EXPECT_TRUE(reader.read_value()) << text;
  }
  return reader;
}

TEST(ReaderSteps, NextObjectKeyWalksTheMembers) {
  // The text begins with '{', so the opening bracket is taken without a skip_whitespace first.
  JsonReader reader(R"({ "id" : 1 , "cmd":"x" })");
  ASSERT_TRUE(reader.enter_nested());
  reader.consume_byte();
  std::vector<std::string> keys;
  for (;;) {
    Parsed<bool> more = reader.next_object_key();
    ASSERT_TRUE(more);
    if (!*more) break;
    Parsed<std::string_view> key = reader.read_string();
    ASSERT_TRUE(key);
    keys.emplace_back(*key);
    ASSERT_TRUE(reader.read_colon());
    ASSERT_TRUE(reader.read_value());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "cmd"}));
  EXPECT_TRUE(reader.close_object());
  EXPECT_TRUE(reader.expect_end());

  JsonReader empty = object_read_so_far("{ }", 0);
  Parsed<bool> first = empty.next_object_key();
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);
}

TEST(ReaderSteps, NextObjectKeyAndReadColonErrors) {
  struct Case {
    std::string_view text;
    int members;
    std::string expected;
  };
  // Before the first key any byte other than a quote gives "key must be a string", as "{x" fails
  // at 2. After a comma, the end of the text is an EOF of a value, not of an object.
  for (const Case& c : {Case{"{", 0, at_column("EOF while parsing an object", 1)},
                        Case{"{x", 0, at_column("key must be a string", 2)},
                        Case{"{\"a\":1", 1, at_column("EOF while parsing an object", 6)},
                        Case{"{\"a\":1 , }", 1, at_column("trailing comma", 10)},
                        Case{"{\"a\":1,", 1, at_column("EOF while parsing a value", 7)},
                        Case{"{\"a\":1,x", 1, at_column("key must be a string", 8)},
                        Case{"{\"a\":1 x", 1, at_column("expected `,` or `}`", 8)}}) {
    JsonReader reader = object_read_so_far(c.text, c.members);
    Parsed<bool> more = reader.next_object_key();
    ASSERT_FALSE(more) << c.text;
    EXPECT_EQ(more.error().text(), c.expected) << c.text;
  }
  // read_colon reports an EOF of the object at the text's length, and any other byte as "expected
  // `:`" at that byte.
  for (auto [text, expected] : {std::pair{"{\"a\" ", at_column("EOF while parsing an object", 5)},
                                std::pair{"{\"a\" x", at_column("expected `:`", 6)}}) {
    JsonReader reader = object_read_so_far(text, 0);
    ASSERT_TRUE(reader.next_object_key());
    ASSERT_TRUE(reader.read_string());
    Status colon = reader.read_colon();
    ASSERT_FALSE(colon) << text;
    EXPECT_EQ(colon.error().text(), expected) << text;
  }
}

TEST(ReaderSteps, CloseObjectConsumesWhiteSpaceBeforeFailing) {
  struct Case {
    std::string_view text;
    std::string expected;
    std::size_t cursor;
  };
  // close_object skips whitespace and then a comma and more whitespace before it fails: in
  // "{\"a\":1  , }" the cursor stops at 10 on the '}', which is reported as a trailing comma at
  // column 11.
  for (const Case& c :
       {Case{"{\"a\":1 }", "", 8}, Case{"{\"a\":1  , }", at_column("trailing comma", 11), 10},
        Case{"{\"a\":1  ,\"b\":2}", at_column("trailing characters", 10), 9},
        Case{"{\"a\":1 x", at_column("trailing characters", 8), 7},
        Case{"{\"a\":1 ", at_column("EOF while parsing an object", 7), 7}}) {
    JsonReader reader = object_read_so_far(c.text, 1);
    Status closed = reader.close_object();
    if (c.expected.empty()) {
      EXPECT_TRUE(closed) << c.text;
    } else {
      ASSERT_FALSE(closed) << c.text;
      EXPECT_EQ(closed.error().text(), c.expected) << c.text;
    }
    EXPECT_EQ(reader.cursor(), c.cursor) << c.text;
  }
}

}  // namespace
}  // namespace json
