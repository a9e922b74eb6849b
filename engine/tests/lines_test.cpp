#include "lines.hpp"

#include <gtest/gtest.h>

#include <string>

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
