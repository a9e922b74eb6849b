#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "json/escape_reading.hpp"
#include "json/grammar.hpp"
#include "json/reader.hpp"
#include "json/reader_buffers.hpp"
#include "json/reader_messages.hpp"
#include "json/scan.hpp"
#include "json/string_escapes.hpp"
#include "json/text_buffer.hpp"

namespace json {

namespace {

// Grows the buffer to at least `needed` bytes and gives its bytes. It grows by at most 64 KiB
// beyond what is needed, since the bytes it adds are written (zeroed) at once: a huge string
// must not make the reader touch much more memory than the string itself. The allocation
// below still grows geometrically.
[[gnu::noinline]] char* grow(std::string& buffer, std::size_t needed) {
  constexpr std::size_t max_slack = std::size_t{64} << 10;
  buffer.resize(needed + std::min(needed, max_slack));
  return buffer.data();
}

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
    if (is_control_byte(byte)) {
      cursor_ = at + 1;
      return fail_at_cursor(messages::control_character);
    }
    // Else the backslash (see scan.hpp).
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
    if (is_control_byte(byte)) {
      cursor_ = at + 1;
      return fail_at_cursor(messages::control_character);
    }
    // Else the backslash (see scan.hpp).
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
