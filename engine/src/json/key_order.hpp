#pragma once

// The order of an object's members, in one place for built objects (value.cpp) and copied ones
// (reader_copy.cpp): keys in ascending byte order, a proper prefix first, and of a key that is
// repeated only the member read last is kept. The word forms below are the fast way to that
// order; key_order_test.cpp ties them to the plain comparison of the bytes.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace json {

// The order itself: bytes compared as unsigned values, a proper prefix first (which is what
// std::string_view's comparison does).
inline int compare_key_bytes(std::string_view a, std::string_view b) noexcept {
  return a.compare(b);
}

// The first eight bytes of a key, padded with zero bytes, as a number whose order is that of the
// bytes: the first byte the most significant. Two keys whose prefixes differ are ordered by them
// alone; keys of at most seven bytes are ordered by their prefix and then their length (see
// short_key_order).
inline std::uint64_t key_prefix(std::string_view key) noexcept {
  static_assert(std::endian::native == std::endian::little);
  unsigned char bytes[8] = {};
  std::memcpy(bytes, key.data(), key.size() < 8 ? key.size() : 8);
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  return __builtin_bswap64(word);
}

// The same for a key of fewer than eight bytes held at the start of a word loaded from the text
// (the bytes past the key are dropped).
inline std::uint64_t short_key_prefix(std::uint64_t word, std::size_t size) noexcept {
  return __builtin_bswap64(word & ((std::uint64_t{1} << (8 * size)) - 1));
}

// A key of at most seven bytes as one number that orders like the key: its prefix, whose lowest
// byte is then free, holds the length there.
inline constexpr std::size_t short_key_max = 7;
inline constexpr std::uint64_t short_key_order(std::uint64_t prefix, std::size_t size) noexcept {
  return prefix | size;
}

// Compares two keys given by their prefixes and sizes. The prefixes settle most comparisons;
// where they are equal and both keys have at most eight bytes, the shorter key is the prefix of
// the other. Only then are the whole keys compared: `whole_keys` gives compare_key_bytes of them.
template <class WholeKeys>
[[gnu::always_inline]] inline int compare_keys(std::uint64_t prefix_a, std::size_t size_a,
                                               std::uint64_t prefix_b, std::size_t size_b,
                                               WholeKeys whole_keys) noexcept {
  if (prefix_a != prefix_b) return prefix_a < prefix_b ? -1 : 1;
  if (size_a <= 8 && size_b <= 8) return size_a == size_b ? 0 : size_a < size_b ? -1 : 1;
  return whole_keys();
}

// Objects are mostly small: up to this many members they are sorted by insertion, which needs
// no allocation; longer ones by std::stable_sort.
inline constexpr std::size_t insertion_sort_limit = 16;

// Sorts members given in text order by key, stably, so that among members of one key the last
// read comes last; the first `sorted` members are known to be in order already. Members are
// moved as bytes: they must be plain handles that nothing points into.
template <class Member, class Less>
void sort_members_stably(Member* members, std::size_t count, Less less, std::size_t sorted = 1) {
  if (count > insertion_sort_limit) {
    std::stable_sort(members, members + count, less);
    return;
  }
  for (std::size_t i = sorted; i < count; ++i) {
    if (!less(members[i], members[i - 1])) continue;
    alignas(Member) unsigned char held[sizeof(Member)];
    std::memcpy(held, static_cast<void*>(&members[i]), sizeof(Member));
    const Member& moving = *reinterpret_cast<const Member*>(held);
    std::size_t j = i;
    do {
      std::memcpy(static_cast<void*>(&members[j]), static_cast<void*>(&members[j - 1]),
                  sizeof(Member));
      --j;
    } while (j > 0 && less(moving, members[j - 1]));
    std::memcpy(static_cast<void*>(&members[j]), held, sizeof(Member));
  }
}

// Of sorted members, whether the one at `at` gives way to a later member of the same key: the
// last repeated key wins.
template <class Member, class Same>
[[gnu::always_inline]] inline bool is_superseded(const Member* members, std::size_t count,
                                                 std::size_t at, Same same) {
  return at + 1 < count && same(members[at + 1], members[at]);
}

}  // namespace json
