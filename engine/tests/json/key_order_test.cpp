// The word forms of the key order (prefixes, the short-key order word, JsonString's order) agree
// with the plain comparison of the bytes on every pair of short keys over bytes that sit at the
// edges of the order, and sorting keeps the last member of a repeated key.

#include "json/key_order.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "json/value.hpp"

namespace json {
namespace {

int sign(int value) {
  return (value > 0) - (value < 0);
}

// Every key of up to `max_size` bytes over the bytes given.
std::vector<std::string> all_keys(const std::string& bytes, std::size_t max_size) {
  std::vector<std::string> keys = {""};
  std::vector<std::string> last = {""};
  for (std::size_t size = 1; size <= max_size; ++size) {
    std::vector<std::string> longer;
    for (const std::string& key : last) {
      for (char byte : bytes)
        longer.push_back(key + byte);
    }
    keys.insert(keys.end(), longer.begin(), longer.end());
    last = std::move(longer);
  }
  return keys;
}

// Keys around the eight-byte prefix: a shared start of seven to nine bytes, then the varied tail.
std::vector<std::string> keys_across_the_prefix() {
  std::vector<std::string> keys;
  for (const std::string& tail : all_keys(std::string("\x00\x01\x7F\x80\xFF", 5), 2)) {
    for (std::size_t start = 6; start <= 9; ++start)
      keys.push_back(std::string(start, 'k') + tail);
  }
  return keys;
}

TEST(KeyOrder, PrefixComparisonIsByteOrder) {
  std::vector<std::string> keys = all_keys(std::string("\x00\x01"
                                                       "a\x7F\x80\xFF",
                                                       6),
                                           3);
  const std::vector<std::string> long_keys = keys_across_the_prefix();
  keys.insert(keys.end(), long_keys.begin(), long_keys.end());
  for (const std::string& a : keys) {
    const std::uint64_t prefix_a = key_prefix(a);
    for (const std::string& b : keys) {
      const int expected = sign(std::memcmp(a.data(), b.data(), std::min(a.size(), b.size())) != 0
                                    ? std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()))
                                    : static_cast<int>(a.size()) - static_cast<int>(b.size()));
      ASSERT_EQ(sign(compare_key_bytes(a, b)), expected);
      const int by_prefix = compare_keys(prefix_a, a.size(), key_prefix(b), b.size(),
                                         [&] { return compare_key_bytes(a, b); });
      ASSERT_EQ(sign(by_prefix), expected) << a.size() << " " << b.size();
    }
  }
}

TEST(KeyOrder, ShortKeyFormsAgreeWithThePrefix) {
  for (const std::string& key : all_keys(std::string("\x00\x01"
                                                     "a\x7F\x80\xFF",
                                                     6),
                                         4)) {
    std::uint64_t word;
    std::string padded = key + std::string(8, '\xAA');  // the bytes past the key are dropped
    std::memcpy(&word, padded.data(), 8);
    ASSERT_EQ(short_key_prefix(word, key.size()), key_prefix(key));
  }
  // JsonString compares short keys by their order word, long ones by their bytes.
  std::vector<std::string> keys = all_keys(std::string("\x00"
                                                       "a\xFF",
                                                       3),
                                           3);
  const std::vector<std::string> long_keys = keys_across_the_prefix();
  keys.insert(keys.end(), long_keys.begin(), long_keys.end());
  for (const std::string& a : keys) {
    const JsonString held_a(a);
    for (const std::string& b : keys) {
      ASSERT_EQ(JsonString::less(held_a, JsonString(b)), compare_key_bytes(a, b) < 0);
    }
  }
}

// Both kinds of sort (insertion up to the limit, and the library's beyond it): stable, and of a
// repeated key the member read last is the one kept.
TEST(KeyOrder, SortingKeepsTheLastRepeatedKey) {
  struct Member {
    char key;
    int read_at;
  };
  const auto less = [](const Member& a, const Member& b) { return a.key < b.key; };
  const auto same = [](const Member& a, const Member& b) { return a.key == b.key; };
  for (std::size_t count :
       {insertion_sort_limit - 1, insertion_sort_limit, 3 * insertion_sort_limit}) {
    std::vector<Member> members;
    for (std::size_t i = 0; i < count; ++i)
      members.push_back({static_cast<char>('a' + (count - i) % 5), static_cast<int>(i)});
    sort_members_stably(members.data(), members.size(), less);
    std::string kept;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) {
        ASSERT_TRUE(
            members[i - 1].key < members[i].key ||
            (members[i - 1].key == members[i].key && members[i - 1].read_at < members[i].read_at));
      }
      if (is_superseded(members.data(), members.size(), i, same)) continue;
      kept += members[i].key;
      // The kept member is the last one read with its key.
      for (std::size_t j = members[i].read_at + 1; j < count; ++j) {
        ASSERT_NE(static_cast<char>('a' + (count - j) % 5), members[i].key) << "dropped " << j;
      }
    }
    EXPECT_EQ(kept, "abcde");
  }
}

}  // namespace
}  // namespace json
