#include "json/writer.hpp"
#include "json/float_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace json {
namespace {

// Keeps every piece it is handed; fails from piece number `accepted` on (counting from 0).
class RecordingSink final : public JsonSink {
 public:
  explicit RecordingSink(std::size_t accepted = std::numeric_limits<std::size_t>::max())
      : accepted_(accepted) {}

  bool write_bytes(std::string_view piece) override {
    ++calls;
    if (pieces.size() == accepted_) return false;
    pieces.emplace_back(piece);
    return true;
  }

  std::string text() const {
    std::string joined;
    for (const std::string& piece : pieces)
      joined += piece;
    return joined;
  }

  std::vector<std::string> pieces;
  std::size_t calls = 0;

 private:
  std::size_t accepted_;
};

std::string written(const JsonValue& value) {
  RecordingSink sink;
  EXPECT_TRUE(write_json_value(value, sink));
  return sink.text();
}

std::string string_written(std::string_view text) {
  RecordingSink sink;
  EXPECT_TRUE(write_json_string(text, sink));
  return sink.text();
}

JsonValue unsigned_number(std::uint64_t value) {
  return JsonNumber::from_unsigned(value);
}
JsonValue signed_number(std::int64_t value) {
  return JsonNumber::from_signed(value);
}
JsonValue float_number(double value) {
  return JsonNumber::from_float(value);
}

JsonArray array_of(std::vector<JsonValue> elements) {
  JsonArray array;
  for (JsonValue& element : elements)
    array.push_back(std::move(element));
  return array;
}

// ---- Strings ----

TEST(WriteJsonString, EscapesEveryControlByteByTheTable) {
  const char* const expected[32] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  for (int byte = 0; byte < 32; ++byte) {
    std::string text(1, static_cast<char>(byte));
    EXPECT_EQ(string_written(text), "\"" + std::string(expected[byte]) + "\"") << byte;
  }
  EXPECT_EQ(string_written("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(string_written("a\\b"), "\"a\\\\b\"");
  EXPECT_EQ(string_written(""), "\"\"");
}

TEST(WriteJsonString, CopiesEveryOtherByteUnchanged) {
  std::string text;
  for (int byte = 0x20; byte < 0x100; ++byte) {
    if (byte != '"' && byte != '\\') text += static_cast<char>(byte);
  }
  RecordingSink sink;
  ASSERT_TRUE(write_json_string(text, sink));
  EXPECT_EQ(sink.pieces, (std::vector<std::string>{"\"", text, "\""}));
  // "/", DEL, "é" and U+2028 as they are.
  EXPECT_EQ(string_written("a/b\x7f\xc3\xa9\xe2\x80\xa8"), "\"a/b\x7f\xc3\xa9\xe2\x80\xa8\"");
}

TEST(WriteJsonString, HandsOverRunsAndEscapesAsSeparatePieces) {
  RecordingSink sink;
  ASSERT_TRUE(write_json_string("\nabcdefghij\"klmnopqrstuvwxyz\\\\z\x1f", sink));
  EXPECT_EQ(sink.pieces,
            (std::vector<std::string>{"\"", "\\n", "abcdefghij", "\\\"", "klmnopqrstuvwxyz", "\\\\",
                                      "\\\\", "z", "\\u001f", "\""}));
}

// A byte-by-byte writer to compare against: each run of plain bytes and each escape is a piece
// of its own; the quotes join whatever else waits.
std::vector<std::string> pieces_byte_by_byte(const std::string& text) {
  std::vector<std::string> pieces;
  std::string waiting = "\"";
  std::string run;
  auto hand_over = [&](std::string piece) {
    if (!waiting.empty()) pieces.push_back(waiting);
    waiting.clear();
    pieces.push_back(std::move(piece));
  };
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    std::string escape;
    if (byte == '"') escape = "\\\"";
    if (byte == '\\') escape = "\\\\";
    if (byte < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", byte);
      escape = hex;
      if (byte == '\b') escape = "\\b";
      if (byte == '\t') escape = "\\t";
      if (byte == '\n') escape = "\\n";
      if (byte == '\f') escape = "\\f";
      if (byte == '\r') escape = "\\r";
    }
    if (escape.empty()) {
      run += c;
      continue;
    }
    if (!run.empty()) hand_over(run);
    run.clear();
    hand_over(escape);
  }
  if (!run.empty()) hand_over(run);
  pieces.push_back(waiting + "\"");
  return pieces;
}

// The word-at-a-time scan must find each escape at every offset and every text length,
// including bytes next to the escaped ones in value (0x1F/0x20, 0x21/0x23, 0x5B/0x5D, high
// bytes).
TEST(WriteJsonString, FindsEscapesAtEveryOffset) {
  const std::string alphabet(
      "\x00\x1f\x20\x21\"\x23\x5b\\\x5d\x7f\x80\xa2\xdc\xff"
      "ab",
      16);
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::size_t length = random() % 40;
    // Mostly plain letters, so long runs cross word boundaries.
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
      text += random() % 4 == 0 ? alphabet[random() % alphabet.size()] : 'a';
    }
    RecordingSink sink;
    ASSERT_TRUE(write_json_string(text, sink));
    ASSERT_EQ(sink.pieces, pieces_byte_by_byte(text)) << "round " << round;
  }
}

// ---- Numbers ----

TEST(WriteJsonValue, WritesIntegersWholeInOnePiece) {
  struct Case {
    JsonValue value;
    const char* text;
  };
  const Case cases[] = {
      {unsigned_number(0), "0"},
      {unsigned_number(7), "7"},
      {unsigned_number(10), "10"},
      {unsigned_number(99), "99"},
      {unsigned_number(100), "100"},
      {unsigned_number(1000), "1000"},
      {unsigned_number(9007199254740993u), "9007199254740993"},
      {unsigned_number(10000000000000000000u), "10000000000000000000"},
      {unsigned_number(18446744073709551615u), "18446744073709551615"},
      {signed_number(-1), "-1"},
      {signed_number(-10), "-10"},
      {signed_number(-123456789), "-123456789"},
      {signed_number(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    ASSERT_TRUE(write_json_value(c.value, sink));
    EXPECT_EQ(sink.pieces, std::vector<std::string>{c.text});
  }
}

// Every length from 1 to 20 digits, at its ends and in between, against the library's text.
TEST(WriteJsonValue, WritesIntegersOfEveryLength) {
  std::mt19937_64 random(5);
  std::vector<std::uint64_t> values = {0, std::numeric_limits<std::uint64_t>::max()};
  std::uint64_t power = 1;
  for (int digits = 1; digits <= 19; ++digits) {
    values.insert(values.end(), {power, power + 1, power * 10 - 1, power * 10});
    for (int i = 0; i < 200; ++i)
      values.push_back(power + random() % (power * 9));
    power *= 10;
  }
  for (std::uint64_t value : values) {
    ASSERT_EQ(written(unsigned_number(value)), std::to_string(value));
    const auto negative = static_cast<std::int64_t>(0 - (value >> 1)) - 1;
    ASSERT_EQ(written(signed_number(negative)), std::to_string(negative));
  }
}

double from_bits(std::uint64_t bits) {
  return std::bit_cast<double>(bits);
}

TEST(FormatJsonFloat, WritesTheShortestDigitsInTheirLayout) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {25.0, "25.0"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {10000000.0, "10000000.0"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.8, "1234567890123456.8"},
      {9007199254740992.0, "9007199254740992.0"},
      {1e16, "1e+16"},
      {1.1e16, "1.1e+16"},
      {123456789012345680000.0, "1.2345678901234568e+20"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {0.000123456789, "0.000123456789"},
      {1e-6, "1e-6"},
      {4.35e-6, "4.35e-6"},
      {1.5e-7, "1.5e-7"},
      {-1e-7, "-1e-7"},
      {1e-10, "1e-10"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-std::numeric_limits<double>::denorm_min(), "-5e-324"},
      {from_bits(0x000FFFFFFFFFFFFF), "2.225073858507201e-308"},  // largest subnormal
      {from_bits(0x0000000000000003), "1.5e-323"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      // The last positional exponents and the first exponential ones.
      {9999999999999998.0, "9999999999999998.0"},
      {123456789012345.6, "123456789012345.6"},
      {0.000099999, "0.000099999"},
      {9.9999e-6, "9.9999e-6"},
      // Ties between two shortest candidates go to the even last digit.
      {562949953421312.25, "562949953421312.2"},
      {562949953421312.75, "562949953421312.8"},
      // The nearest float to 1e23 includes the end of its interval; the next one does not.
      {1e23, "1e+23"},
      {std::nextafter(1e23, 2e23), "1.0000000000000001e+23"},
      // Powers of two: the interval below is half as wide as above.
      {std::ldexp(1.0, -24), "5.960464477539063e-8"},
      {std::ldexp(1.0, 64), "1.8446744073709552e+19"},
      // Integral values: below 2^53 and above, including exact multiples of large powers of
      // ten and five.
      {9007199254740991.0, "9007199254740991.0"},
      {0.5, "0.5"},
      {1e17, "1e+17"},
      {123e18, "1.23e+20"},
      {1e22, "1e+22"},
      {7e22, "7e+22"},
      {std::ldexp(2384185791015625.0, 30), "2.56e+24"},  // 5^22 * 2^30
      {std::ldexp(1.0, 60), "1.152921504606847e+18"},
      // The longest texts.
      {-1.2345678901234567e-308, "-1.2345678901234567e-308"},
      {-0.000012345678901234568, "-0.000012345678901234568"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_json_float(c.value).view(), c.text) << c.text;
    EXPECT_EQ(written(float_number(c.value)), c.text) << c.text;
  }
}

TEST(WriteJsonValue, KeepsTheFormOfEachNumber) {
  EXPECT_EQ(written(float_number(1.0)), "1.0");
  EXPECT_EQ(written(unsigned_number(1)), "1");
  EXPECT_EQ(written(float_number(-0.0)), "-0.0");
  EXPECT_EQ(written(unsigned_number(0)), "0");
}

TEST(WriteJsonValue, WritesANonFiniteFloatAsNull) {
  for (double value :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    JsonNumber number =
        JsonNumber::from_bits(JsonNumber::Form::floating, std::bit_cast<std::uint64_t>(value));
    EXPECT_EQ(written(number), "null");
  }
}

// ---- Containers ----

JsonValue sample_document() {
  JsonObject inner;
  inner.insert("line\nfeed", JsonValue(nullptr));
  inner.insert("", array_of({}));
  JsonObject object;
  object.insert("b", unsigned_number(1));
  object.insert("a", array_of({JsonValue(true), JsonValue(nullptr)}));
  object.insert("\xc3\xa9", JsonValue("x\ty"));
  object.insert("A", std::move(inner));
  object.insert("z", array_of({float_number(2.5), signed_number(-3), JsonValue(false),
                               JsonValue(JsonObject()), JsonValue("")}));
  return object;
}

TEST(WriteJsonValue, WritesContainersCompactlyWithKeysInByteOrder) {
  EXPECT_EQ(written(array_of({})), "[]");
  EXPECT_EQ(written(JsonObject()), "{}");
  EXPECT_EQ(written(array_of({array_of({}), JsonObject()})), "[[],{}]");
  EXPECT_EQ(written(array_of({unsigned_number(1), JsonValue("a"), JsonValue(nullptr)})),
            "[1,\"a\",null]");
  EXPECT_EQ(written(sample_document()),
            "{\"A\":{\"\":[],\"line\\nfeed\":null},\"a\":[true,null],\"b\":1,"
            "\"z\":[2.5,-3,false,{},\"\"],\"\xc3\xa9\":\"x\\ty\"}");
}

// Punctuation, quotes, numbers and literals travel together; string bytes come straight from
// the value, each run and each escape as a piece of its own.
TEST(WriteJsonValue, JoinsPunctuationAndTokensButNotStringBytes) {
  JsonObject object;
  object.insert("k", array_of({JsonValue("ab\ncd"), unsigned_number(12), float_number(0.5),
                               JsonValue(nullptr), JsonValue("")}));
  RecordingSink sink;
  ASSERT_TRUE(write_json_value(object, sink));
  EXPECT_EQ(sink.pieces, (std::vector<std::string>{"{\"", "k", "\":[\"", "ab", "\\n", "cd",
                                                   "\",12,0.5,null,\"\"]}"}));
}

// Far more than fits in one piece: nesting to any depth, and long runs of tokens, whole.
TEST(WriteJsonValue, WritesDeepNestingAndLongArraysWhole) {
  constexpr int depth = 1000;  // well beyond what the reader accepts
  JsonValue nested = array_of({});
  for (int i = 1; i < depth; ++i)
    nested = array_of({std::move(nested)});
  EXPECT_EQ(written(nested), std::string(depth, '[') + std::string(depth, ']'));

  JsonArray numbers;
  std::string expected = "[";
  for (std::uint64_t i = 0; i < 3000; ++i) {
    numbers.push_back(i % 2 ? unsigned_number(i * 7919)
                            : signed_number(-static_cast<std::int64_t>(i)));
    expected += (i ? "," : "") +
                (i % 2 ? std::to_string(i * 7919) : std::to_string(-static_cast<std::int64_t>(i)));
  }
  RecordingSink sink;
  ASSERT_TRUE(write_json_value(numbers, sink));
  EXPECT_EQ(sink.text(), expected + "]");
  // No number is split between two pieces.
  ASSERT_GT(sink.pieces.size(), 1u);
  for (std::size_t i = 1; i < sink.pieces.size(); ++i) {
    char before = sink.pieces[i - 1].back();
    char after = sink.pieces[i].front();
    EXPECT_FALSE(before == '-' || (std::isdigit(before) && std::isdigit(after)))
        << sink.pieces[i - 1] << " | " << sink.pieces[i];
  }
}

TEST(WriteJsonValue, NeverWritesALineBreak) {
  JsonObject object;
  object.insert("\r\n", JsonValue("\n\r\n"));
  std::string text = written(array_of({JsonValue(std::move(object)), JsonValue("\r")}));
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
}

// ---- Sinks with a window ----

// Takes pieces the way a buffered output does: copied into a window of `size` bytes, which is
// emptied into `text` when a piece does not fit; a piece as large as the window goes to `text`
// directly. Refuses from write_bytes call number `accepted` on (counting from 0).
class WindowSink final : public JsonSink {
 public:
  explicit WindowSink(std::size_t size,
                      std::size_t accepted = std::numeric_limits<std::size_t>::max())
      : buffer_(size), accepted_(accepted) {
    window_next_ = buffer_.data();
    window_end_ = buffer_.data() + size;
  }

  bool write_bytes(std::string_view piece) override {
    if (calls++ == accepted_) return false;
    text.append(buffer_.data(), window_next_ - buffer_.data());
    window_next_ = buffer_.data();
    if (piece.size() < buffer_.size()) {
      std::copy(piece.begin(), piece.end(), buffer_.data());
      window_next_ += piece.size();
    } else {
      text.append(piece);
    }
    return true;
  }

  std::string all() const {
    return text + std::string(buffer_.data(), window_next_ - buffer_.data());
  }

  std::string text;
  std::size_t calls = 0;

 private:
  std::vector<char> buffer_;
  std::size_t accepted_;
};

// Strings of every kind of content and length, numbers of every form and nesting.
JsonValue mixed_document(std::mt19937& random) {
  const std::string alphabet("ab \"\\/\x01\x1f\n\x7f\xc3\xa9z", 14);
  JsonArray items;
  for (int i = 0; i < 120; ++i) {
    std::size_t length = random() % 4 == 0 ? random() % 3000 : random() % 24;
    // Plain, some escapes, or nothing but six-byte escapes.
    const unsigned kind = random() % 3;
    std::string text;
    for (std::size_t j = 0; j < length; ++j) {
      if (kind == 2) {
        text += static_cast<char>(random() % 0x20 | 0x10);
      } else {
        text += kind == 1 && random() % 5 == 0 ? alphabet[random() % alphabet.size()] : 'x';
      }
    }
    JsonObject object;
    object.insert(text.substr(0, random() % 12), JsonValue(text));
    object.insert("n",
                  array_of({unsigned_number(random()), signed_number(-1 - int(random() % 999)),
                            float_number(std::ldexp(double(random()), int(random() % 80) - 60)),
                            JsonValue(random() % 2 == 0), JsonValue(nullptr)}));
    items.push_back(random() % 3 == 0 ? JsonValue(std::move(object)) : JsonValue(text));
  }
  return items;
}

// Written into a window of any size, straight or in parts, the text is the same as written
// piece by piece.
TEST(WriteJsonValue, WritesTheSameTextIntoAWindowOfAnySize) {
  std::mt19937 random(11);
  const JsonValue documents[] = {sample_document(), mixed_document(random), mixed_document(random)};
  for (const JsonValue& document : documents) {
    const std::string expected = written(document);
    for (std::size_t size : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 64, 100, 255, 256, 1024, 5000}) {
      WindowSink sink(size);
      ASSERT_TRUE(write_json_value(document, sink)) << size;
      ASSERT_EQ(sink.all(), expected) << size;
    }
  }
  for (const JsonValue& value : documents[1].as_array()) {
    if (!value.is_string()) continue;
    WindowSink sink(64);
    ASSERT_TRUE(write_json_string(value.as_string(), sink));
    ASSERT_EQ(sink.all(), string_written(value.as_string()));
  }
}

TEST(WriteJsonValue, StopsAtTheFirstRefusedPieceWithAWindow) {
  std::mt19937 random(12);
  const JsonValue document = mixed_document(random);
  for (std::size_t size : {8, 100, 1024}) {
    WindowSink complete(size);
    ASSERT_TRUE(write_json_value(document, complete));
    ASSERT_GT(complete.calls, 3u);
    for (std::size_t refused = 0; refused < complete.calls; ++refused) {
      WindowSink sink(size, refused);
      EXPECT_FALSE(write_json_value(document, sink)) << refused;
      EXPECT_EQ(sink.calls, refused + 1) << "a piece was offered after the refusal";
      EXPECT_EQ(sink.text, complete.text.substr(0, sink.text.size()));
    }
  }
}

// ---- Sink failure ----

// With a sink that refuses piece k, writing stops right there: false, no further piece
// offered, and the sink keeps exactly the pieces before it.
TEST(WriteJsonValue, StopsAtTheFirstRefusedPiece) {
  JsonValue document = sample_document();
  RecordingSink complete;
  ASSERT_TRUE(write_json_value(document, complete));
  ASSERT_GT(complete.pieces.size(), 10u);
  for (std::size_t refused = 0; refused < complete.pieces.size(); ++refused) {
    RecordingSink sink(refused);
    EXPECT_FALSE(write_json_value(document, sink)) << refused;
    EXPECT_EQ(sink.calls, refused + 1);
    EXPECT_EQ(sink.pieces,
              std::vector<std::string>(complete.pieces.begin(), complete.pieces.begin() + refused));
  }
}

TEST(WriteJsonString, StopsAtTheFirstRefusedPiece) {
  const std::string text = "ab\"cd\n";  // pieces: quote, run, escape, run, escape, quote
  for (std::size_t refused = 0; refused < 6; ++refused) {
    RecordingSink sink(refused);
    EXPECT_FALSE(write_json_string(text, sink)) << refused;
    EXPECT_EQ(sink.calls, refused + 1);
  }
  RecordingSink sink(6);
  EXPECT_TRUE(write_json_string(text, sink));
}

}  // namespace
}  // namespace json
