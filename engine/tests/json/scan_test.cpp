#include "json/scan.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "json/digit_words.hpp"
#include "json/grammar.hpp"
#include "json/string_escapes.hpp"

namespace json {
namespace {

constexpr std::size_t length = 19;  // two whole words and a tail

// The bytes that end the plain run of a JSON string.
bool ends_plain_run(int byte) {
  return byte < 0x20 || byte == '"' || byte == '\\';
}

// The byte rule itself, and the writer's escape table: a byte has an escape exactly when it ends
// a plain run, so that a string the reader copies verbatim is what the writer would write.
TEST(StringSpecial, ByteRuleAndEscapeTableAgreeOnEveryByte) {
  for (int byte = 0; byte < 0x100; ++byte) {
    const auto b = static_cast<unsigned char>(byte);
    EXPECT_EQ(is_string_special(b), ends_plain_run(byte)) << byte;
    const bool has_escape = b < string_escapes.size() && string_escapes[b].size != 0;
    EXPECT_EQ(has_escape, ends_plain_run(byte)) << byte;
  }
}

// The word form against the byte rule, for every byte in every lane of a word whose other lanes
// hold every other byte in turn: the lowest flag is the first special byte.
TEST(StringSpecial, WordFlagsFindTheFirstSpecialByteOfEveryPair) {
  for (int first = 0; first < 0x100; ++first) {
    for (int second = 0; second < 0x100; ++second) {
      for (std::size_t lane = 0; lane < 8; ++lane) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < 8; ++i) {
          const int byte = i < lane ? 'A' : i == lane ? first : second;
          word |= std::uint64_t{static_cast<unsigned char>(byte)} << (8 * i);
        }
        std::size_t expected = 8;
        for (std::size_t i = 0; i < 8; ++i) {
          if (ends_plain_run(static_cast<int>((word >> (8 * i)) & 0xFF))) {
            expected = i;
            break;
          }
        }
        const std::uint64_t flags = string_special_flags(word);
        const std::size_t found = flags == 0 ? 8 : std::countr_zero(flags) / 8;
        ASSERT_EQ(found, expected) << first << " " << second << " lane " << lane;
      }
    }
  }
}

// The digit test's word form against the byte rule, the same way: the lowest flag is the first
// byte that is not a digit.
TEST(DigitWords, NonDigitFlagsFindTheFirstNonDigitOfEveryPair) {
  for (int first = 0; first < 0x100; ++first) {
    for (int second = 0; second < 0x100; ++second) {
      for (std::size_t lane = 0; lane < 8; ++lane) {
        std::uint64_t word = 0;
        std::size_t expected = 8;
        for (std::size_t i = 0; i < 8; ++i) {
          const int byte = i < lane ? '7' : i == lane ? first : second;
          word |= std::uint64_t{static_cast<unsigned char>(byte)} << (8 * i);
          if (expected == 8 && !is_digit(byte)) expected = i;
        }
        const std::uint64_t flags = non_digit_flags(word);
        const std::size_t found = flags == 0 ? 8 : std::countr_zero(flags) / 8;
        ASSERT_EQ(found, expected) << first << " " << second << " lane " << lane;
      }
    }
  }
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
