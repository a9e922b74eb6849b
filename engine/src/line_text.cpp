/*
 * Checks whether bytes are well-formed UTF-8, and whether text consists only of white space.
 * is_valid_utf8 skips sixteen-byte blocks that hold only ASCII by testing two 64-bit words against
 * the high-bit mask. Any block with another byte is walked byte by byte, and multibyte_length
 * returns each sequence's length, or 0 for a malformed one. is_blank assumes valid input, decodes
 * each character from its lead byte and tests the code point against the White_Space set.
 */
#include "line_text.hpp"

#include <cstdint>
#include <cstring>

namespace engine {

namespace {

// The top bit of every byte, so a masked word is zero only when all eight bytes are below 0x80.
constexpr std::uint64_t high_bits = 0x8080808080808080ull;

bool is_continuation(unsigned char byte) noexcept {
  return (byte & 0xC0) == 0x80;
}

// Length of the well-formed sequence that starts with the non-ASCII byte at `p`, or 0.
std::size_t multibyte_length(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char lead = p[0];
  const std::size_t left = static_cast<std::size_t>(end - p);
  // Lead bytes 0xC0 and 0xC1 could only encode code points below 0x80.
  if (lead < 0xC2) return 0;  // a continuation byte, or an overlong two-byte form
  if (lead < 0xE0) return left >= 2 && is_continuation(p[1]) ? 2 : 0;
  if (lead < 0xF0) {
    if (left < 3 || !is_continuation(p[1]) || !is_continuation(p[2])) return 0;
    // E0 followed by 80..9F encodes a code point below U+0800; for example, E0 80 80 would be
    // U+0000.
    if (lead == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (lead == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (lead < 0xF5) {
    if (left < 4 || !is_continuation(p[1]) || !is_continuation(p[2]) || !is_continuation(p[3])) {
      return 0;
    }
    if (lead == 0xF0 && p[1] < 0x90) return 0;   // overlong
    // F4 followed by 90 or more starts at U+110000.
    if (lead == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  // 0xF5 to 0xFF never start a sequence.
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = p + bytes.size();
  while (p < end) {
    // Sixteen bytes of ASCII at a time.
    if (end - p >= 16) {
      std::uint64_t first;
      std::uint64_t second;
      std::memcpy(&first, p, 8);
      std::memcpy(&second, p + 8, 8);
      if (((first | second) & high_bits) == 0) {
        p += 16;
        continue;
      }
    }
    // A block with other characters goes byte by byte (a sequence may run past its end).
    const unsigned char* const block_end = end - p >= 16 ? p + 16 : end;
    // The inner loop is given `end`, not `block_end`, so a sequence that starts inside the block
    // is checked whole. `p` may then stop past `block_end`, and the outer loop resumes from there.
    while (p < block_end) {
      if (*p < 0x80) {
        ++p;
        continue;
      }
      const std::size_t length = multibyte_length(p, end);
      if (length == 0) return false;
      p += length;
    }
  }
  return true;
}

namespace {

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_blank(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    char32_t c = p[i];
    std::size_t length = 1;
    if (c >= 0xF0) {
      length = 4;
    } else if (c >= 0xE0) {
      length = 3;
    } else if (c >= 0xC0) {
      length = 2;
    }
    if (length > 1) {
      // A truncated sequence is not blank; continuation bytes are taken as given, relying on the
      // valid-UTF-8 precondition.
      if (i + length > size) return false;
      // Keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2 to 4. For E3 80 80:
      // 0xE3 & 0x0F = 3, then 3<<12 = 0x3000, which is white space.
      c &= 0x7F >> length;
      for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (p[i + k] & 0x3F);
    }
    if (!is_white_space(c)) return false;
    i += length;
  }
  return true;
}

}  // namespace engine
