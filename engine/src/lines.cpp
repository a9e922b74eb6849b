// Request lines from standard input. The UTF-8 check runs on every line, so plain ASCII is
// tested sixteen bytes at a time and other text runs through a small automaton.

#include "lines.hpp"

#include <cstdint>
#include <cstring>

#include "json/utf8.hpp"
#include "process.hpp"
#include "utf8_automaton.hpp"

namespace engine {

// ---- LineBuffer ----

LineBuffer::~LineBuffer() {
  std::free(data_);
}

void LineBuffer::append(std::string_view bytes) {
  // With capacity 0 and 10000 bytes needed, grow allocates 16384 (4096, 8192, 16384).
  if (size_ + bytes.size() > capacity_) grow(size_ + bytes.size());
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void LineBuffer::reset() noexcept {
  size_ = 0;
  // A buffer of up to 1 MiB is kept for the next line; a larger one is freed.
  if (capacity_ > keep_capacity) {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
  }
}

void LineBuffer::grow(std::size_t needed) {
  std::size_t capacity = capacity_ < initial_capacity ? initial_capacity : capacity_;
  while (capacity < needed)
    capacity = capacity > (SIZE_MAX / 2) ? needed : capacity * 2;
  // resize_block aborts through memory_exhausted when realloc fails, so `data_` is never left null
  // here.
  data_ = static_cast<char*>(resize_block(data_, capacity));
  capacity_ = capacity;
}

// ---- LineReader ----

IoResult<std::string_view> LineReader::next_line() {
  // This frees a long line's memory, so a view from the previous call must no longer be used.
  buffer_.reset();
  for (;;) {
    IoResult<std::string_view> filled = in_.fill_buffer();
    if (!filled) return filled;
    const std::string_view held = *filled;
    // An empty fill means the end of input: a last line without a feed is returned from the
    // buffer, or an empty view if nothing was gathered.
    if (held.empty()) break;
    const void* feed = std::memchr(held.data(), '\n', held.size());
    if (feed) {
      const std::size_t length = static_cast<const char*>(feed) - held.data() + 1;
      const std::string_view line = held.substr(0, length);
      in_.consume(length);
      // The line lies whole in the reader's buffer and is returned without a copy.
      if (buffer_.empty()) return line;
      buffer_.append(line);
      return buffer_.view();
    }
    // There is no feed yet, so all held bytes are gathered and consumed, and the loop reads more.
    buffer_.append(held);
    in_.consume(held.size());
  }
  return buffer_.view();
}

// ---- The text of a line ----

namespace {

constexpr std::uint64_t high_bits = 0x8080808080808080ull;
constexpr std::size_t ascii_step = 16;

}  // namespace

// Sixteen or eight bytes of ASCII at a time between characters; any other run through the
// automaton.
bool is_valid_utf8(std::string_view bytes) noexcept {
  using utf8_automaton::state_of;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = p + bytes.size();
  // The state carries across chunks, so a sequence split between two blocks is continued.
  std::uint64_t state = utf8_automaton::accept;
  while (p < end) {
    // The ASCII shortcut is only taken when no sequence is open. Otherwise the automaton must see
    // an ASCII byte that follows a lead byte, so that it can reject it.
    const bool between_characters = state_of(state) == utf8_automaton::accept;
    if (end - p >= static_cast<std::ptrdiff_t>(ascii_step)) {
      std::uint64_t first;
      std::uint64_t second;
      std::memcpy(&first, p, 8);
      std::memcpy(&second, p + 8, 8);
      if (between_characters && ((first | second) & high_bits) == 0) {
        p += ascii_step;
        continue;
      }
#pragma GCC unroll 16
      for (std::size_t i = 0; i < ascii_step; ++i)
        state = utf8_automaton::step(state, p[i]);
      p += ascii_step;
    } else {
      // For a tail shorter than sixteen bytes, one eight-byte ASCII skip is tried, then the rest
      // is stepped through to the end.
      if (between_characters && end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if ((word & high_bits) == 0) {
          p += 8;
          continue;
        }
      }
      for (; p < end; ++p)
        state = utf8_automaton::step(state, *p);
    }
    // Rejection is checked once per chunk rather than after every byte.
    if (state_of(state) == utf8_automaton::reject) return false;
  }
  // Ending inside an unfinished sequence does not reach accept, so it returns false.
  return state_of(state) == utf8_automaton::accept;
}

namespace {

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_blank(std::string_view text) noexcept {
  while (!text.empty()) {
    const json::Utf8Char c = json::decode_utf8(text);
    // A zero length counts as not blank; it also keeps the loop from running forever.
    if (c.length == 0 || !is_white_space(c.code_point)) return false;
    text.remove_prefix(c.length);
  }
  return true;
}

}  // namespace engine
