#include "lines.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/utf8.hpp"

namespace engine {
namespace {

TEST(Lines, Utf8Validity) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii text, longer than one word", true},
      {"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", true},  // é U+2028 U+1F600 U+10FFFF
      {"\xff", false},
      {"abcdefgh\xff", false},
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate U+D800
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xc3", false},              // cut short
      {"abc\xe2\x80", false},
      {"\x80", false},  // lone continuation byte
      {std::string("a\0b", 3), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

// Whether the bytes are UTF-8, character by character with the strict decoder.
bool decodes_whole(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t length = json::decode_utf8(bytes).length;
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

// Every sequence of one and two bytes, and longer ones with the bytes after the second taken on
// both sides of every boundary between byte classes, agree with the decoder. Each is placed so
// that it crosses a sixteen-byte block.
TEST(Lines, Utf8CheckAgreesWithTheDecoder) {
  const std::string before(15, 'a');
  const std::string after(17, 'z');
  const unsigned class_edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                  0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  auto check = [&](std::string_view sequence) {
    const std::string line = before + std::string(sequence) + after;
    ASSERT_EQ(is_valid_utf8(line), decodes_whole(sequence)) << testing::PrintToString(line);
  };
  for (unsigned first = 0; first < 256; ++first) {
    check(std::string(1, static_cast<char>(first)));
    for (unsigned second = 0; second < 256; ++second) {
      const std::string two{static_cast<char>(first), static_cast<char>(second)};
      check(two);
      for (unsigned third : class_edges) {
        check(two + static_cast<char>(third));
        for (unsigned fourth : class_edges)
          check(two + static_cast<char>(third) + static_cast<char>(fourth));
      }
    }
  }
}

TEST(Lines, BlankMeansOnlyUnicodeWhiteSpace) {
  for (const char* blank : {"", " ", "\t\r", "\r", "\x0b\x0c", "\xc2\xa0", "\xe3\x80\x80",
                            "\xc2\x85", "\xe2\x80\xa8 \xe2\x80\x8a", "\xe1\x9a\x80"}) {
    EXPECT_TRUE(is_blank(blank)) << blank;
  }
  for (const char* not_blank : {"x", " {}", "\xc2\xa0{", "\xe2\x80\x8b", "\xef\xbb\xbf"}) {
    EXPECT_FALSE(is_blank(not_blank)) << not_blank;
  }
}

}  // namespace
}  // namespace engine
