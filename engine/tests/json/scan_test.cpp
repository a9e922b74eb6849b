#include "json/scan.hpp"

#include <gtest/gtest.h>

#include <string>

namespace json {
namespace {

constexpr std::size_t length = 19;  // two whole words and a tail

// The bytes that end the plain run of a JSON string.
bool ends_plain_run(int byte) {
  return byte < 0x20 || byte == '"' || byte == '\\';
}

TEST(FindStringSpecial, FindsEverySpecialByteInEveryLane) {
  for (int filler = 0x20; filler < 0x100; ++filler) {
    if (ends_plain_run(filler)) continue;
    const std::string plain(length, static_cast<char>(filler));
    ASSERT_EQ(find_string_special(plain.data(), plain.size(), 0), length) << filler;
    for (int special = 0; special < 0x100; ++special) {
      if (!ends_plain_run(special)) continue;
      for (std::size_t at = 0; at < length; ++at) {
        std::string text = plain;
        text[at] = static_cast<char>(special);
        text[length - 1] = '"';  // a later match must not hide the first
        ASSERT_EQ(find_string_special(text.data(), text.size(), 0), at)
            << "filler " << filler << " special " << special << " at " << at;
        ASSERT_EQ(find_string_special(text.data(), text.size(), at), at);
        if (at + 1 < length) {
          ASSERT_EQ(find_string_special(text.data(), text.size(), at + 1), length - 1);
        }
      }
    }
  }
}

}  // namespace
}  // namespace json
