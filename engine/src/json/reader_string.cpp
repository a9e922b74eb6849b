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

// The one loop over a string that holds an escape, a control byte or no end. `at` is where its
// first plain run ends; the sink has taken that run. The sink takes each escape (decoding it, or
// only checking it) and, when it keeps the text, each plain run after one: copied a word at a
// time while it is scanned (the bytes copied past the run's end are overwritten next), then byte
// by byte near the end of the text.
template <WalkOptions options, class Sink>
bool JsonReader::walk_escaped_string(std::size_t at, Sink& sink) {
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  for (;;) {
    if (at == size) {
      cursor_ = size;
      return fail_at_cursor(messages::eof_string);
    }
    const auto byte = static_cast<unsigned char>(data[at]);
    if (byte == '"') {
      cursor_ = at + 1;
      return true;
    }
    if (is_control_byte(byte)) {
      cursor_ = options.consumes_control_byte ? at + 1 : at;
      return fail_at_cursor(messages::control_character);
    }
    // Else the backslash (see scan.hpp).
    EscapeReading reading{data, size, at + 1};
    const std::string_view failure =
        options.decodes_escapes ? sink.escape(reading) : reading.check_escape();
    if (!failure.empty()) {
      cursor_ = reading.at;
      return fail_at_cursor(failure);
    }
    at = reading.at;

    if constexpr (!Sink::keeps_text) {
      at = find_string_special(data, size, at);
      continue;
    }
    for (;;) {
      if (size - at < 8) {
        const std::size_t run_end = find_string_special(data, size, at);
        sink.append(data + at, run_end - at);
        at = run_end;
        break;
      }
      char* to = sink.room(8);
      std::uint64_t word;
      std::memcpy(&word, data + at, 8);
      std::memcpy(to, &word, 8);
      if (const std::uint64_t found = string_special_flags(word); found != 0) {
        const auto plain = static_cast<std::size_t>(std::countr_zero(found)) / 8;
        sink.commit(to, plain);
        at += plain;
        break;
      }
      sink.commit(to, 8);
      at += 8;
    }
  }
}

namespace {

// Reading: the decoded text is assembled in the scratch buffer, used as raw room: its size only
// grows, and `length` counts the bytes of this string. The buffer and its room are kept in
// locals: the bytes written through `buffer` could alias anything stored in memory.
struct DecodedText {
  static constexpr bool keeps_text = true;
  // Room for a plain run copied eight bytes at a time, or for one decoded escape.
  static constexpr std::size_t step_room = 8;

  explicit DecodedText(std::string& scratch) noexcept
      : scratch(scratch), buffer(scratch.data()), capacity(scratch.size()) {}

  char* room(std::size_t needed) {
    if (capacity < length + needed) {
      buffer = grow(scratch, length + needed);
      capacity = scratch.size();
    }
    return buffer + length;
  }
  void commit(const char*, std::size_t count) noexcept { length += count; }
  void append(const char* bytes, std::size_t count) {
    std::memcpy(room(count), bytes, count);
    length += count;
  }
  std::string_view escape(EscapeReading& reading) {
    std::size_t written = 0;
    const std::string_view failure = reading.escape(room(step_room), written);
    length += written;
    return failure;
  }

  std::string& scratch;
  char* buffer;
  std::size_t capacity;
  std::size_t length = 0;
};

// Copying: each escape is written out at once as the writer writes the bytes it stands for (one
// that needs an escape again gets the writer's own), and plain runs are copied as they are, so
// the text is not assembled and then scanned a second time.
struct RewrittenText {
  static constexpr bool keeps_text = true;

  char* room(std::size_t needed) { return out.room(needed); }
  void commit(char* to, std::size_t count) noexcept { out.take_until(to + count); }
  void append(const char* bytes, std::size_t count) { out.append(std::string_view(bytes, count)); }
  std::string_view escape(EscapeReading& reading) {
    char decoded[4];
    std::size_t written = 0;
    if (std::string_view failure = reading.escape(decoded, written); !failure.empty()) {
      return failure;
    }
    char* to = out.room(sizeof(StringEscape));
    if (written == 1 && is_string_special(static_cast<unsigned char>(decoded[0]))) {
      const StringEscape& escape = string_escapes[static_cast<unsigned char>(decoded[0])];
      std::memcpy(to, &escape, sizeof escape);
      to += escape.size;
    } else {
      std::memcpy(to, decoded, written);
      to += written;
    }
    out.take_until(to);
    return {};
  }

  TextBuffer& out;
};

// Checking: the text is passed over.
struct CheckedText {
  static constexpr bool keeps_text = false;
  char* room(std::size_t) noexcept { return nullptr; }
  void commit(char*, std::size_t) noexcept {}
  void append(const char*, std::size_t) noexcept {}
  std::string_view escape(EscapeReading& reading) noexcept { return reading.check_escape(); }
};

}  // namespace

bool JsonReader::scan_escaped_string(std::size_t at, std::string_view& out) {
  DecodedText text(buffers().scratch);
  // The first run, already scanned: copied eight bytes at a time where the text allows.
  const std::size_t first_run = at - cursor_;
  char* to = text.room(first_run + DecodedText::step_room);
  if (text_.size() - cursor_ >= first_run + 8) {
    for (std::size_t copied = 0; copied < first_run; copied += 8) {
      std::memcpy(to + copied, text_.data() + cursor_ + copied, 8);
    }
  } else {
    std::memcpy(to, text_.data() + cursor_, first_run);
  }
  text.length = first_run;
  if (!walk_escaped_string<WalkOptions{}>(at, text)) return false;
  out = std::string_view(text.buffer, text.length);
  return true;
}

// The cursor is just after the opening quote.
bool JsonReader::copy_escaped_string(std::size_t at, TextBuffer& out) {
  out.append(text_.substr(cursor_ - 1, at - cursor_ + 1));  // the quote and the first run
  RewrittenText text{out};
  if (!walk_escaped_string<WalkOptions{}>(at, text)) return false;
  out.push_back('"');
  return true;
}

bool JsonReader::check_string() {
  CheckedText text;
  return walk_escaped_string<checking_walk>(
      find_string_special(text_.data(), text_.size(), cursor_), text);
}

}  // namespace json
