// Which number texts are their own written form: the rule read through a bounded text and
// through a fixed window must agree with each other and with reading the number and writing it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "json/canonical_number.hpp"
#include "json/reader.hpp"
#include "json/string_sink.hpp"
#include "json/writer.hpp"

namespace json {

void PrintTo(const NumberCopy& copy, std::ostream* out) {
  *out << "{read " << copy.read << ", written " << copy.written << "}";
}

namespace {

// A copy of `text` in a heap block of exactly its size, so that a read past its end is one that
// the address sanitizer reports.
class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view text)
      : bytes_(std::make_unique<char[]>(text.size())), size_(text.size()) {
    if (!text.empty()) std::memcpy(bytes_.get(), text.data(), text.size());
  }
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_;
};

// `text` followed by spaces up to the window's size, in a block of exactly that size.
ExactBuffer in_window(std::string_view text) {
  std::string padded(text);
  padded.resize(std::max(padded.size(), number_window), ' ');
  return ExactBuffer(padded);
}

NumberCopy bounded_form(std::string_view text) {
  const ExactBuffer buffer(text);
  return canonical_number(BoundedNumberText(buffer.view()));
}

NumberCopy window_form(std::string_view text) {
  const ExactBuffer buffer = in_window(text);
  return canonical_number(WindowNumberText(buffer.view().data()));
}

// Reads the value at the start of `text` and writes it; the reader must stop where the copy says
// the number ends, and write what the copy keeps of it.
void expect_reading_agrees(std::string_view text, NumberCopy copy) {
  JsonReader reader(text);
  const Parsed<JsonValue> value = reader.read_value();
  ASSERT_TRUE(value) << text << ": " << value.error().text();
  EXPECT_EQ(reader.cursor(), copy.read) << text;
  StringSink sink;
  write_json_value(*value, sink);
  EXPECT_EQ(sink.text, text.substr(0, copy.written)) << text;
}

// Both forms of the rule, on the text ending the buffer, on the text followed by more bytes
// that end a number (read in words by the bounded form), and in a window; and reading.
void expect_forms_agree(std::string_view text) {
  const NumberCopy bounded = bounded_form(text);
  EXPECT_EQ(bounded_form(std::string(text) + "         "), bounded) << text;
  EXPECT_EQ(window_form(text), bounded) << text;
  if (bounded.read != 0) expect_reading_agrees(text, bounded);
}

// Expected lengths follow the rule: integers of up to 18 digits but not "-0"; decimals without
// exponent of up to 15 digits, at most 4 zeros after "0.", written without the fraction's
// trailing zeros but with one zero after the point of an integral value.
TEST(CanonicalNumber, MeasuresWhatIsCopiedAndWhatIsWritten) {
  const struct {
    std::string_view text;
    NumberCopy expected;
  } cases[] = {
      {"0", {1, 1}},
      {"7,", {1, 1}},
      {"-0", {0, 0}},
      {"01", {0, 0}},
      {"-", {0, 0}},
      {"-x", {0, 0}},
      {"1.", {0, 0}},
      {"1.x", {0, 0}},
      {".5", {0, 0}},
      {"1e5", {0, 0}},
      {"1.5E3", {0, 0}},
      {"1.5x", {3, 3}},
      {"1.5.3", {3, 3}},
      {"-0.0", {4, 4}},
      {"-0.00", {5, 4}},
      {"0.00", {4, 3}},
      {"1.50", {4, 3}},
      {"2.00]", {4, 3}},
      {"10.0", {4, 4}},
      {"100.000", {7, 5}},
      {"0.00001", {7, 7}},
      {"0.000010", {8, 7}},
      {"0.000001", {0, 0}},
      {"123456789012345678", {18, 18}},
      {"-123456789012345678", {19, 19}},
      {"1234567890123456789", {0, 0}},
      {"12345678901234.5", {16, 16}},
      {"12345678901234.50", {0, 0}},
      {"123456789012345.0", {0, 0}},
      {"0.000123456789012345", {20, 20}},
      {"-0.0000123456789012345", {22, 22}},
      {"-0.0000123456789012340", {22, 21}},
      {"0.00001234567890123456", {0, 0}},
      {"0.1000000000000000", {0, 0}},
      {"0.0000000000000000000", {21, 3}},
      {"0.00000000000000000000", {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bounded_form(c.text), c.expected) << c.text;
    expect_forms_agree(c.text);
  }
}

// Every text of up to seven bytes over digits, the number's other bytes and a byte that ends a
// number: what the two forms say and what reading gives.
TEST(CanonicalNumber, FormsAgreeWithReadingOnEveryShortText) {
  constexpr std::string_view alphabet = "019.-eE+x";
  std::string text;
  const auto visit = [&](auto& self, std::size_t length) -> void {
    expect_forms_agree(text);
    if (length == 7 || testing::Test::HasFailure()) return;
    for (const char c : alphabet) {
      text.push_back(c);
      self(self, length + 1);
      text.pop_back();
    }
  };
  visit(visit, 0);
}

// Numbers around every limit: integer runs up to past the longest counted, zeros after "0.",
// significant and trailing zeros of the fraction, each with what may follow a number.
TEST(CanonicalNumber, FormsAgreeWithReadingAroundTheLimits) {
  std::mt19937_64 random(25);
  const auto digits = [&](std::size_t count, bool nonzero_ends) {
    std::string run;
    for (std::size_t i = 0; i < count; ++i) {
      const bool end = i == 0 || i + 1 == count;
      run += static_cast<char>('0' + (nonzero_ends && end ? 1 + random() % 9 : random() % 10));
    }
    return run;
  };
  for (const std::string_view sign : {"", "-"}) {
    for (std::size_t integer_length = 0; integer_length <= 26; ++integer_length) {
      const std::string integer = integer_length == 0 ? "0" : digits(integer_length, true);
      std::vector<std::string> fractions = {""};
      for (std::size_t zeros = 0; zeros <= 6; ++zeros) {
        for (std::size_t significant = 0; significant <= 22; ++significant) {
          for (std::size_t trailing = 0; trailing <= 3; ++trailing) {
            const std::string fraction =
                std::string(zeros, '0') + digits(significant, true) + std::string(trailing, '0');
            if (!fraction.empty()) fractions.push_back("." + fraction);
          }
        }
      }
      for (const std::string& fraction : fractions) {
        for (const std::string_view end : {"", ",", "e5", "E-1", "5"}) {
          expect_forms_agree(std::string(sign) + integer + fraction + std::string(end));
        }
      }
      ASSERT_FALSE(testing::Test::HasFailure()) << "integer of " << integer_length << " digits";
    }
  }
}

// The two ways of measuring a run of digits agree on every run the rule asks about, whatever
// byte ends it, and the bounded one also where the text ends it.
TEST(CanonicalNumber, DigitRunMeasuresAgree) {
  for (std::size_t at = 0; at <= 1 + canonical_decimal_max_digits; ++at) {
    for (std::size_t run = 0; at + run < number_window; ++run) {
      for (int end = 0; end < 256; ++end) {
        std::string text(number_window, 'x');
        for (std::size_t i = 0; i < run; ++i)
          text[at + i] = static_cast<char>('0' + (at + i) % 10);
        text[at + run] = static_cast<char>(end);
        const bool digit_end = end >= '0' && end <= '9';
        const std::size_t expected = run + (digit_end ? 1 : 0);

        const ExactBuffer buffer(text);
        const std::size_t window = WindowNumberText(buffer.view().data()).digit_run(at);
        const std::size_t bounded = BoundedNumberText(buffer.view()).digit_run(at);
        const std::size_t to_the_end =
            BoundedNumberText(ExactBuffer(std::string_view(text.data(), at + run)).view())
                .digit_run(at);
        EXPECT_EQ(bounded, expected) << at << " " << run << " " << end;
        EXPECT_EQ(to_the_end, run) << at << " " << run;
        if (expected <= canonical_run_max) {
          EXPECT_EQ(window, expected) << at << " " << run << " " << end;
        } else {
          EXPECT_GT(window, canonical_run_max) << at << " " << run << " " << end;
        }
      }
      ASSERT_FALSE(testing::Test::HasFailure());
    }
  }
}

}  // namespace
}  // namespace json
