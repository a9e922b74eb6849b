// Copying a value in one pass gives the bytes that reading and then writing it give, and
// declines exactly where reading fails.

#include <gtest/gtest.h>

#include <cstdio>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/string_sink.hpp"
#include "json/text_buffer.hpp"

namespace json {
namespace {

struct Copied {
  std::string text;  // the copy, or for reading the error's text
  std::size_t end;   // where the reader stopped
  bool ok;
};

Copied copy_of(std::string_view text) {
  JsonReader reader(text);
  TextBuffer out;
  out.append("prefix");  // a copy appends to what the buffer holds
  if (!reader.copy_value(out)) return {"", 0, false};
  EXPECT_EQ(out.view().substr(0, 6), "prefix");
  return {std::string(out.view().substr(6)), reader.cursor(), true};
}

Copied read_and_written(std::string_view text) {
  JsonReader reader(text);
  Parsed<JsonValue> value = reader.read_value();
  if (!value) return {value.error().text(), 0, false};
  StringSink sink;
  write_json_value(*value, sink);
  return {sink.text, reader.cursor(), true};
}

void expect_same_as_reading(std::string_view text) {
  const Copied copy = copy_of(text);
  const Copied reference = read_and_written(text);
  EXPECT_EQ(copy.ok, reference.ok) << text << ": " << reference.text;
  if (!copy.ok || !reference.ok) return;
  EXPECT_EQ(copy.text, reference.text) << text;
  EXPECT_EQ(copy.end, reference.end) << text;
}

// Expected texts follow the writing rules: compact, keys in ascending byte order with the last
// of a repeated key kept, floats in their shortest form, only the required escapes.
TEST(CopyValue, WritesTheCanonicalText) {
  const struct {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {R"({"b":1,"a":[true,null]})", R"({"a":[true,null],"b":1})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"b":1,"a":2,"b":3,"a":4})", R"({"a":4,"b":3})"},
      {R"({"ab":1,"a":2})", R"({"a":2,"ab":1})"},
      {R"({"a":1,"\u0061":2})", R"({"a":2})"},
      {R"({"a":2,"\u0001":1," ":3})", R"({"\u0001":1," ":3,"a":2})"},
      {R"({"z":{"y":1,"x":2},"a":[{"d":1,"c":2}]})", R"({"a":[{"c":2,"d":1}],"z":{"x":2,"y":1}})"},
      {" [ 1 , -0 , 1.50 , 1E+2 , -9223372036854775808 , 18446744073709551616 ] ",
       "[1,-0.0,1.5,100.0,-9223372036854775808,1.8446744073709552e+19]"},
      {"[0.1,1e-7,123456789012345678,-1e-400,5e-324]", "[0.1,1e-7,123456789012345678,-0.0,5e-324]"},
      {R"("a\/b\u00e9\n\u001F\"")", "\"a/b\xC3\xA9\\n\\u001f\\\"\""},
      {R"("\ud83d\ude00 \u2028")", "\"\xF0\x9F\x98\x80 \xE2\x80\xA8\""},
      {"{ }", "{}"},
      {"[ ]", "[]"},
      {"truex", "true"},
  };
  for (const auto& c : cases) {
    const Copied copy = copy_of(c.text);
    EXPECT_TRUE(copy.ok) << c.text << ": " << copy.text;
    EXPECT_EQ(copy.text, c.expected) << c.text;
    expect_same_as_reading(c.text);
  }
}

// Numbers on both sides of the limits within which a text is its own written form.
TEST(CopyValue, WritesNumbersAsTheWriterDoes) {
  const struct {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"0", "0"},
      {"-0", "-0.0"},
      {"-0.0", "-0.0"},
      {"0.00", "0.0"},
      {"10.0", "10.0"},
      {"5.10", "5.1"},
      {"2.00", "2.0"},
      {"-0.00", "-0.0"},
      {"0.000010", "0.00001"},
      {"0.00001", "0.00001"},
      {"0.000001", "1e-6"},
      {"0.0000123456789012345", "0.0000123456789012345"},
      {"123456789012345.0", "123456789012345.0"},
      {"123456789012345678", "123456789012345678"},
      {"1234567890123456789", "1234567890123456789"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"1e2", "100.0"},
      {"1.5e-1", "0.15"},
  };
  // Each also inside a long array, where a number is measured by words within the text.
  const std::string tail(64, ' ');
  for (const auto& c : cases) {
    EXPECT_EQ(copy_of(c.text).text, c.expected) << c.text;
    EXPECT_EQ(copy_of("[" + std::string(c.text) + tail + "]").text,
              "[" + std::string(c.expected) + "]")
        << c.text;
    expect_same_as_reading(c.text);
  }
  for (std::string_view text :
       {"0.00001234567890123456", "1234567890123456.7", "0.3000000000000000444",
        "9007199254740993.0", "1.5.3", "2.", "-", "-x", "01", "1e", "1E+", "0.0000000001234",
        "12345678901234567", "-0.00000000000000000001", "1.0000000000000001"}) {
    expect_same_as_reading(text);
    expect_same_as_reading("[" + std::string(text) + tail + "]");
  }
}

TEST(CopyValue, OrdersLargeObjectsAndKeepsTheLastOfRepeatedKeys) {
  // More members than the small-object sort takes, in descending order, each key twice.
  std::string text = "{";
  std::string expected = "{";
  for (int round = 0; round < 2; ++round) {
    for (char key = 'z'; key >= 'a'; --key) {
      text += std::string("\"") + key + "\":" + std::to_string(round) + ",";
    }
  }
  text.back() = '}';
  for (char key = 'a'; key <= 'z'; ++key)
    expected += std::string("\"") + key + "\":1,";
  expected.back() = '}';
  EXPECT_EQ(copy_of(text).text, expected);
}

TEST(CopyValue, DeclinesWhereReadingFails) {
  const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  const std::string_view texts[] = {
      "",           "   ",         "[1,]",
      "[1 2]",      "[",           "{",
      R"({"a" 1})", R"({"a":1,})", R"({"a":1 "b")",
      R"({"a":})",  R"({1:2})",    R"({"a":1,)",
      "\"abc",      "\"a\\x\"",    "\"\\ud800\"",
      "\"a\x01\"",  "-",           "01",
      "1.",         "1e",          "1e999",
      "tru",        "nul",         "x",
      deep_ok,      too_deep,      R"({"b":[1,{"a":tru}]})",
  };
  for (std::string_view text : texts)
    expect_same_as_reading(text);
  EXPECT_TRUE(copy_of(deep_ok).ok);
  EXPECT_FALSE(copy_of(too_deep).ok);
}

TEST(CopyValue, AFailedCopyLeavesNothingForTheNext) {
  // The first copy fails inside two open objects with members and an escaped key.
  EXPECT_FALSE(copy_of(R"({"z":1,"\u0079":{"b":2,"a":[}})").ok);
  EXPECT_EQ(copy_of(R"({"b":{"d":1,"c":2},"a":3})").text, R"({"a":3,"b":{"c":2,"d":1}})");
}

// Objects too large to be reordered at once are reordered together once the whole value is
// written, moving large members as whole pieces: nested objects out of order at every level,
// large members that change places, and a large member that a repeated key drops.
TEST(CopyValue, OrdersNestedObjectsWithLargeMembers) {
  const std::string large(70000, 'x');
  const std::string other(80000, 'y');
  const std::string quoted = "\"" + large + "\"";
  const std::string quoted_other = "\"" + other + "\"";
  std::string nested = quoted;
  std::string expected_nested = quoted;
  for (int level = 0; level < 100; ++level) {
    nested = R"({"z":)" + nested + R"(,"a":)" + std::to_string(level) + "}";
    expected_nested = R"({"a":)" + std::to_string(level) + R"(,"z":)" + expected_nested + "}";
  }
  // A large object of small members only, in descending key order, inside one with a large
  // member out of order.
  std::string wide = "{";
  std::string expected_wide = "{";
  for (int key = 9999; key >= 0; --key)
    wide +=
        (key == 9999 ? "" : ",") + std::string(R"("k)") + std::to_string(100000 + key) + R"(":1)";
  for (int key = 0; key <= 9999; ++key)
    expected_wide +=
        (key == 0 ? "" : ",") + std::string(R"("k)") + std::to_string(100000 + key) + R"(":1)";
  wide += "}";
  expected_wide += "}";
  // Many large members in descending key order.
  std::string many = "{";
  std::string expected_many = "{";
  for (int key = 0; key < 20; ++key) {
    many += (key == 0 ? "" : ",") + std::string(R"(")") + static_cast<char>('t' - key) + R"(":")" +
            std::string(5000, static_cast<char>('t' - key)) + R"(")";
    expected_many += (key == 0 ? "" : ",") + std::string(R"(")") + static_cast<char>('a' + key) +
                     R"(":")" + std::string(5000, static_cast<char>('a' + key)) + R"(")";
  }
  many += "}";
  expected_many += "}";
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {nested, expected_nested},
      {many, expected_many},
      {R"({"z":)" + many + R"(,"y":)" + quoted + "}",
       R"({"y":)" + quoted + R"(,"z":)" + expected_many + "}"},
      {R"({"w":)" + wide + R"(,"b":)" + quoted + R"(,"a":[)" + wide + "]}",
       R"({"a":[)" + expected_wide + R"(],"b":)" + quoted + R"(,"w":)" + expected_wide + "}"},
      {R"({"b":)" + quoted + R"(,"a":)" + quoted_other + "}",
       R"({"a":)" + quoted_other + R"(,"b":)" + quoted + "}"},
      {R"({"c":)" + quoted + R"(,"b":1,"a":)" + quoted_other + R"(,"c":2})",
       R"({"a":)" + quoted_other + R"(,"b":1,"c":2})"},
      {"[" + quoted + R"(,{"y":)" + quoted_other + R"(,"x":{"q":1,"p":)" + quoted + "}}," + quoted +
           "]",
       "[" + quoted + R"(,{"x":{"p":)" + quoted + R"(,"q":1},"y":)" + quoted_other + "}," + quoted +
           "]"},
  };
  for (const auto& c : cases) {
    const Copied copy = copy_of(c.text);
    EXPECT_TRUE(copy.ok);
    EXPECT_TRUE(copy.text == c.expected) << c.text.substr(0, 80);
    expect_same_as_reading(c.text);
  }
}

// Long objects: kept in order without listing every member, or copied again from the text in
// key order, switching between the two as members that cannot be copied again cheaply turn up.
// Each text is also compared with reading and writing it.
TEST(CopyValue, OrdersLongObjectsEveryWay) {
  const auto key = [](int n) { return "\"member-" + std::to_string(100000 + n) + "\""; };
  // Members `from` to `to` (either way round), as `"member-1000nn":value`.
  const auto members = [&](int from, int to, const std::string& value) {
    std::string text;
    for (int n = from;; n += from <= to ? 1 : -1) {
      text += (text.empty() ? "" : ",") + key(n) + ":" + value;
      if (n == to) break;
    }
    return text;
  };
  // `count` copies of a member, with commas between them.
  const auto repeated = [](const std::string& member, int count) {
    std::string text = member;
    for (int i = 1; i < count; ++i)
      text += "," + member;
    return text;
  };
  // Members "t000" to "t299" with the value 0, `from` to `to` either way round.
  const auto tiny = [](int from, int to) {
    std::string text;
    for (int n = from;; n += from <= to ? 1 : -1) {
      char name[8];
      std::snprintf(name, sizeof name, "t%03d", n);
      text += (text.empty() ? "\"" : ",\"") + std::string(name) + "\":0";
      if (n == to) break;
    }
    return text;
  };
  const std::string large = "\"" + std::string(5000, 'x') + "\"";
  // A member whose copy puts an object in order: large enough to be ordered at the end.
  const std::string longer = "\"" + std::string(70000, 'y') + "\"";
  const std::string reordered = R"({"b":)" + large + R"(,"a":)" + longer + "}";
  const std::string expected_reordered = R"({"a":)" + longer + R"(,"b":)" + large + "}";
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"{" + members(0, 999, "1") + "}", "{" + members(0, 999, "1") + "}"},
      {"{" + members(999, 0, "1") + "}", "{" + members(0, 999, "1") + "}"},
      // Tiny members: their records are larger than their texts.
      {R"({"b":1,"a":2,)" + members(0, 299, "0") + "}",
       R"({"a":2,"b":1,)" + members(0, 299, "0") + "}"},
      // In order past the review, then out of order, with repeated keys and a float written
      // longer than its text.
      {"{" + members(0, 299, "1") + "," + members(150, 100, "1e15") + "}",
       "{" + members(0, 99, "1") + "," + members(100, 150, "1000000000000000.0") + "," +
           members(151, 299, "1") + "}"},
      // In order, then a large member, then out of order.
      {"{" + members(0, 299, "2") + "," + key(300) + ":" + reordered + "," + members(5, 1, "3") +
           "}",
       "{" + members(0, 0, "2") + "," + members(1, 5, "3") + "," + members(6, 299, "2") + "," +
           key(300) + ":" + expected_reordered + "}"},
      // In order, then a key with an escape, in order and out of order.
      {"{" + members(0, 299, "4") + R"(,"member-\u003100300":5,"a":6})",
       R"({"a":6,)" + members(0, 300, "4").replace(members(0, 300, "4").size() - 1, 1, "5") + "}"},
      // Out of order, then a member that is not plain (a large object put in order) and one
      // with an escaped key, then more members: the records become texts again.
      {"{" + members(299, 0, "7") + "," + key(400) + ":" + reordered + R"(,"\u0061":8,)" +
           members(399, 300, "9") + "}",
       R"({"a":8,)" + members(0, 299, "7") + "," + members(300, 399, "9") + "," + key(400) + ":" +
           expected_reordered + "}"},
      // Large members that copy plainly stay among the records; white space between tokens.
      {"{ " + members(299, 0, " " + large) + " , \"a\" : 1 }",
       R"({"a":1,)" + members(0, 299, large) + "}"},
      // A long object out of order inside a member of another.
      {"{" + members(299, 1, "0") + "," + key(0) + ":{" + members(299, 0, "1") + "}}",
       "{" + key(0) + ":{" + members(0, 299, "1") + "}," + members(1, 299, "0") + "}"},
      // Out of order, the first member in key order a small object whose copy first writes its
      // repeated keys and then keeps one: copied again, it must not overwrite the records of the
      // members after it.
      {"{" + members(299, 1, "0") + "," + key(0) + ":{" + repeated(R"("a":1)", 60) + "}}",
       "{" + key(0) + R"(:{"a":1},)" + members(1, 299, "0") + "}"},
      // The same with a small long object of tiny members out of order, whose own two passes
      // write records wider than its members.
      {"{" + members(299, 1, "0") + "," + key(0) + ":{" + tiny(299, 0) + "}}",
       "{" + key(0) + ":{" + tiny(0, 299) + "}," + members(1, 299, "0") + "}"},
      // And with a large object in order whose members are listed again when a key with an
      // escape turns up, each copied again past the end to be measured.
      {"{" + members(299, 1, "0") + "," + key(0) + ":{" + members(0, 299, large) +
           R"(,"\u007a":1}})",
       "{" + key(0) + ":{" + members(0, 299, large) + R"(,"z":1},)" + members(1, 299, "0") + "}"},
  };
  for (const auto& c : cases) {
    const Copied copy = copy_of(c.text);
    EXPECT_TRUE(copy.ok) << c.text.substr(0, 200);
    EXPECT_TRUE(copy.text == c.expected)
        << c.text.substr(0, 200) << "\ngot " << copy.text.substr(0, 200);
    expect_same_as_reading(c.text);
  }
}

// Random texts with members in any order, repeated keys, escapes, numbers of every form and
// white space between tokens.
class RandomTexts {
 public:
  explicit RandomTexts(std::uint64_t seed) : random_(seed) {}

  std::string value(int depth) {
    switch (below(depth > 0 ? 7 : 5)) {
      case 0:
        return pick({"true", "false", "null"});
      case 1:
      case 2:
        return number();
      case 3:
      case 4:
        return string();
      case 5:
        return array(depth);
      default:
        return object(depth);
    }
  }

 private:
  std::uint64_t below(std::uint64_t bound) { return random_() % bound; }
  std::string pick(std::initializer_list<const char*> choices) {
    return *(choices.begin() + below(choices.size()));
  }
  std::string space() { return below(4) == 0 ? pick({" ", "\t", "\r\n ", "  "}) : ""; }

  std::string digits(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += static_cast<char>('0' + below(10));
    return text;
  }
  std::string number() {
    std::string text = below(3) == 0 ? "-" : "";
    text +=
        below(4) == 0 ? "0" : std::to_string(1 + below(9)) + digits(static_cast<int>(below(22)));
    if (below(2) == 0) text += "." + digits(1 + static_cast<int>(below(20)));
    if (below(3) == 0) {
      text += pick({"e", "E", "e+", "e-", "E-"});
      text += std::to_string(below(below(4) == 0 ? 400 : 30));
    }
    return text;
  }
  std::string string() {
    std::string text = "\"";
    // Now and then a run long enough to be moved as a piece of its own when members are ordered,
    // and to make its object one that is ordered only once the whole value is written.
    if (below(400) == 0) text += std::string(below(2) == 0 ? 5000 : 70000, 'x');
    const int length = static_cast<int>(below(below(8) == 0 ? 40 : 6));
    for (int i = 0; i < length; ++i) {
      text += pick({"a",
                    "b",
                    "Z",
                    "0",
                    " ",
                    "/",
                    "\xC3\xA9",
                    "\xE2\x80\xA8",
                    "\xF0\x9F\x98\x80",
                    "\\n",
                    "\\\"",
                    "\\\\",
                    "\\/",
                    "\\u0001",
                    "\\u00e9",
                    "\\u0061",
                    "\\ud83d\\ude00",
                    "\\t",
                    "\\u001f",
                    "\x7F"});
    }
    return text + "\"";
  }
  std::string key() {
    // Few distinct keys, so that objects repeat them and order them every way.
    return pick({"\"a\"", "\"b\"", "\"ab\"", "\"\"", "\"\\u0061\"", "\"id\"", "\"\\n\"", "\" \"",
                 "\"\xC3\xA9\"", "\"key long enough\""});
  }
  std::string array(int depth) {
    std::string text = "[" + space();
    const int count = static_cast<int>(below(5));
    for (int i = 0; i < count; ++i)
      text += (i ? "," : "") + space() + value(depth - 1) + space();
    return text + "]";
  }
  std::string object(int depth) {
    std::string text = "{" + space();
    const int count = static_cast<int>(below(below(6) == 0 ? 24 : 6));
    for (int i = 0; i < count; ++i)
      text += (i ? "," : "") + space() + key() + space() + ":" + space() + value(depth - 1);
    return text + space() + "}";
  }

  std::mt19937_64 random_;
};

TEST(CopyValue, AgreesWithReadingOnRandomTexts) {
  RandomTexts texts(20261213);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = texts.value(4);
    expect_same_as_reading(text);
    // Cut short, the text fails: the same error either way.
    expect_same_as_reading(std::string_view(text).substr(0, text.size() / 2));
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace json
