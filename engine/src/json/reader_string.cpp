#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "json/reader.hpp"
#include "json/reader_messages.hpp"
#include "json/scan.hpp"
#include "json/string_escapes.hpp"
#include "json/text_buffer.hpp"

namespace json {

namespace {

// The values of the hex digits in either case; -1 for every other byte.
constexpr std::array<std::int8_t, 256> hex_values = [] {
  std::array<std::int8_t, 256> values{};
  for (int byte = 0; byte < 256; ++byte) {
    const int lower = byte | 0x20;
    if (byte >= '0' && byte <= '9') {
      values[byte] = static_cast<std::int8_t>(byte - '0');
    } else if (lower >= 'a' && lower <= 'f') {
      values[byte] = static_cast<std::int8_t>(lower - 'a' + 10);
    } else {
      values[byte] = -1;
    }
  }
  return values;
}();

// What each one-letter escape stands for; 0 for the other bytes ("u" included).
constexpr std::array<char, 256> escaped_bytes = [] {
  std::array<char, 256> bytes{};
  bytes['"'] = '"';
  bytes['\\'] = '\\';
  bytes['/'] = '/';
  bytes['b'] = '\b';
  bytes['f'] = '\f';
  bytes['n'] = '\n';
  bytes['r'] = '\r';
  bytes['t'] = '\t';
  return bytes;
}();

constexpr bool is_trailing_surrogate(std::uint32_t unit) noexcept {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}
constexpr bool is_leading_surrogate(std::uint32_t unit) noexcept {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

// Writes the code point as UTF-8 (room for four bytes); gives the number of bytes written.
std::size_t put_utf8(char* out, std::uint32_t code_point) noexcept {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code_point >> 12));
    out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code_point >> 18));
  out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 4;
}

// Grows the buffer to at least `needed` bytes and gives its bytes. It grows by at most 64 KiB
// beyond what is needed, since the bytes it adds are written (zeroed) at once: a huge string
// must not make the reader touch much more memory than the string itself. The allocation
// below still grows geometrically.
[[gnu::noinline]] char* grow(std::string& buffer, std::size_t needed) {
  constexpr std::size_t max_slack = std::size_t{64} << 10;
  buffer.resize(needed + std::min(needed, max_slack));
  return buffer.data();
}

// Reading an escape works on a local copy of the cursor; on failure it stops where the reader's
// cursor must stand for the error.
struct EscapeReading {
  const char* text;
  std::size_t size;
  std::size_t at;  // the cursor

  // Four hex digits; all four are consumed before any of them is judged.
  std::string_view hex_unit(std::uint32_t& unit) noexcept {
    if (size - at < 4) {
      at = size;
      return messages::eof_string;
    }
    const auto digit = [this](std::size_t i) {
      return hex_values[static_cast<unsigned char>(text[at + i])];
    };
    const int d0 = digit(0), d1 = digit(1), d2 = digit(2), d3 = digit(3);
    at += 4;
    if ((d0 | d1 | d2 | d3) < 0) return messages::invalid_escape;
    unit = static_cast<std::uint32_t>((d0 << 12) | (d1 << 8) | (d2 << 4) | d3);
    return {};
  }

  // The cursor is just after the backslash. Writes the decoded bytes (at most four) and gives
  // their number in `written`; gives the failure message, or nothing on success. A leading
  // surrogate must be followed at once by a second escape holding its trailing half; the pair
  // becomes one character.
  std::string_view escape(char* out, std::size_t& written) noexcept {
    if (at == size) return messages::eof_string;
    const auto letter = static_cast<unsigned char>(text[at++]);
    if (const char decoded = escaped_bytes[letter]; decoded != 0) {
      out[0] = decoded;
      written = 1;
      return {};
    }
    if (letter != 'u') return messages::invalid_escape;

    std::uint32_t unit;
    if (std::string_view failure = hex_unit(unit); !failure.empty()) return failure;
    if (is_trailing_surrogate(unit)) return messages::lone_leading_surrogate;
    if (!is_leading_surrogate(unit)) {
      written = put_utf8(out, unit);
      return {};
    }
    for (char expected : {'\\', 'u'}) {
      if (at == size) return messages::eof_string;
      if (text[at++] != expected) return messages::unexpected_end_of_hex_escape;
    }
    std::uint32_t trailing;
    if (std::string_view failure = hex_unit(trailing); !failure.empty()) return failure;
    if (!is_trailing_surrogate(trailing)) return messages::lone_leading_surrogate;
    written = put_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (trailing - 0xDC00));
    return {};
  }
};

}  // namespace

// The string from the cursor on has an escape, or a control byte, or no end: `at` is where
// its first plain run ends. The decoded text is assembled in the scratch buffer, which is used
// as raw room here: its size only grows, and `length` counts the bytes of this string.
bool JsonReader::scan_escaped_string(std::size_t at, std::string_view& out) {
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  std::string& scratch = buffers().scratch;
  // Room for a plain run copied eight bytes at a time, or for one decoded escape.
  constexpr std::size_t step_room = 8;
  // Kept in locals: the bytes written through `buffer` could alias anything stored in memory.
  char* buffer = scratch.data();
  std::size_t room = scratch.size();
  auto make_room = [&scratch, &buffer, &room](std::size_t needed) {
    if (room >= needed) return;
    buffer = grow(scratch, needed);
    room = scratch.size();
  };

  // The first run, already scanned: copied eight bytes at a time where the text allows.
  std::size_t length = at - cursor_;
  make_room(length + step_room);
  if (size - cursor_ >= length + 8) {
    for (std::size_t copied = 0; copied < length; copied += 8) {
      std::memcpy(buffer + copied, data + cursor_ + copied, 8);
    }
  } else {
    std::memcpy(buffer, data + cursor_, length);
  }
  for (;;) {
    if (at == size) {
      cursor_ = size;
      return fail_at_cursor(messages::eof_string);
    }
    const auto byte = static_cast<unsigned char>(data[at]);
    if (byte == '"') {
      cursor_ = at + 1;
      out = std::string_view(buffer, length);
      return true;
    }
    if (byte < 0x20) {
      cursor_ = at + 1;
      return fail_at_cursor(messages::control_character);
    }

    EscapeReading reading{data, size, at + 1};
    std::size_t written = 0;
    make_room(length + step_room);
    if (std::string_view failure = reading.escape(buffer + length, written); !failure.empty()) {
      cursor_ = reading.at;
      return fail_at_cursor(failure);
    }
    length += written;
    at = reading.at;

    // The next plain run, copied a word at a time while it scans (the bytes copied past the
    // run's end are overwritten next), then byte by byte near the end of the text.
    for (;;) {
      if (size - at < 8) {
        while (at < size && !is_string_special(static_cast<unsigned char>(data[at]))) {
          make_room(length + 1);
          buffer[length++] = data[at++];
        }
        break;
      }
      make_room(length + step_room);
      std::uint64_t word;
      std::memcpy(&word, data + at, 8);
      std::memcpy(buffer + length, &word, 8);
      if (const std::uint64_t found = string_special_flags(word); found != 0) {
        const auto plain = static_cast<std::size_t>(std::countr_zero(found)) / 8;
        at += plain;
        length += plain;
        break;
      }
      at += 8;
      length += 8;
    }
  }
}

// The copy of a string with escapes (see reader_copy.cpp): the same steps as
// scan_escaped_string, with the same failures, but each escape is written out at once as the
// writer writes the bytes it stands for (one that needs an escape again gets the writer's own),
// and plain runs are copied as they are, so the text is not assembled in the scratch buffer and
// then scanned a second time. `at` is where the first plain run ends; the cursor is just after
// the opening quote.
bool JsonReader::copy_escaped_string(std::size_t at, TextBuffer& out) {
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  out.append(text_.substr(cursor_ - 1, at - cursor_ + 1));  // the quote and the first run
  for (;;) {
    if (at == size) {
      cursor_ = size;
      return fail_at_cursor(messages::eof_string);
    }
    const auto byte = static_cast<unsigned char>(data[at]);
    if (byte == '"') {
      out.push_back('"');
      cursor_ = at + 1;
      return true;
    }
    if (byte < 0x20) {
      cursor_ = at + 1;
      return fail_at_cursor(messages::control_character);
    }

    EscapeReading reading{data, size, at + 1};
    char decoded[4];
    std::size_t written = 0;
    if (std::string_view failure = reading.escape(decoded, written); !failure.empty()) {
      cursor_ = reading.at;
      return fail_at_cursor(failure);
    }
    constexpr std::size_t escape_room = sizeof(StringEscape);
    char* to = out.room(escape_room);
    if (written == 1 && is_string_special(static_cast<unsigned char>(decoded[0]))) {
      const StringEscape& escape = string_escapes[static_cast<unsigned char>(decoded[0])];
      std::memcpy(to, &escape, sizeof escape);
      to += escape.size;
    } else {
      std::memcpy(to, decoded, written);
      to += written;
    }
    out.take_until(to);

    // The next plain run, copied a word at a time while it is scanned (the bytes copied past
    // the run's end are overwritten next), then byte by byte near the end of the text.
    at = reading.at;
    for (;;) {
      if (size - at < 8) {
        const std::size_t run_end = find_string_special(data, size, at);
        out.append(text_.substr(at, run_end - at));
        at = run_end;
        break;
      }
      char* word_to = out.room(8);
      std::uint64_t word;
      std::memcpy(&word, data + at, 8);
      std::memcpy(word_to, &word, 8);
      if (const std::uint64_t found = string_special_flags(word); found != 0) {
        const auto plain = static_cast<std::size_t>(std::countr_zero(found)) / 8;
        out.take_until(word_to + plain);
        at += plain;
        break;
      }
      out.take_until(word_to + 8);
      at += 8;
    }
  }
}

}  // namespace json
