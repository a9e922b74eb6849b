#include "json/scan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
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

// Mixed words, with bytes next to the special ones in value, against a byte-by-byte search:
// what one byte of a word holds must not hide or invent a special byte in another.
TEST(FindStringSpecial, AgreesWithAByteSearchOnMixedWords) {
  constexpr unsigned char near_special[] = {0x00, 0x01, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23,
                                            0x5B, 0x5C, 0x5D, 0x7F, 0x80, 0xA2, 0xDC, 0xFF};
  std::uint64_t state = 1;
  auto next = [&state] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<unsigned>(state >> 33);
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text(length, 'a');
    for (char& byte : text) {
      // Mostly plain bytes, so that the first special byte falls in every lane.
      if (next() % 4 == 0)
        byte = static_cast<char>(near_special[next() % 16]);
      else
        byte = static_cast<char>(0x20 + next() % 0xE0);
    }
    for (std::size_t from = 0; from < length; ++from) {
      std::size_t expected = from;
      while (expected < length && !ends_plain_run(static_cast<unsigned char>(text[expected])))
        ++expected;
      ASSERT_EQ(find_string_special(text.data(), text.size(), from), expected)
          << "round " << round << " from " << from;
    }
  }
}

}  // namespace
}  // namespace json
