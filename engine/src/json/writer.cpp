#include "json/writer.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "json/digit_pairs.hpp"
#include "json/string_escapes.hpp"

namespace json {
namespace {

// ---- Strings ----

constexpr std::uint64_t every_byte(std::uint8_t byte) noexcept {
  return 0x0101010101010101u * byte;
}

// The high bit of each byte of `word` that must be escaped: 0x22, 0x5C or below 0x20. Borrows
// can set bits above a flagged byte, but the lowest set bit is always a real one.
constexpr std::uint64_t escape_flags(std::uint64_t word) noexcept {
  std::uint64_t quote = word ^ every_byte('"');
  std::uint64_t backslash = word ^ every_byte('\\');
  std::uint64_t is_quote = (quote - every_byte(1)) & ~quote;
  std::uint64_t is_backslash = (backslash - every_byte(1)) & ~backslash;
  std::uint64_t is_control = (word - every_byte(0x20)) & ~word;
  return (is_quote | is_backslash | is_control) & every_byte(0x80);
}

// The offset within the word of the first flagged byte, in memory order.
inline std::size_t first_flagged_byte(std::uint64_t flags) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(flags)) / 8;
  }
}

// The position of the first byte at or after `from` that needs an escape, or `size`. Eight
// bytes at a time; the last few bytes are copied into a word padded with 'A's, so nothing past
// the end is read.
std::size_t find_escape(const char* data, std::size_t from, std::size_t size) noexcept {
  std::size_t at = from;
  for (; size - at >= 8; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + at, 8);
    if (std::uint64_t flags = escape_flags(word)) return at + first_flagged_byte(flags);
  }
  if (at < size) {
    std::uint64_t word = every_byte('A');
    std::memcpy(&word, data + at, size - at);
    if (std::uint64_t flags = escape_flags(word)) return at + first_flagged_byte(flags);
  }
  return size;
}

std::string_view escape_for(unsigned char byte) noexcept {
  if (byte == '"') return "\\\"";
  if (byte == '\\') return "\\\\";
  return control_escapes[byte].view();
}

// The string's bytes without the quotes: runs of plain bytes as one piece each, every escape as
// its own piece.
bool write_string_body(std::string_view text, JsonSink& sink) {
  const char* data = text.data();
  std::size_t size = text.size();
  std::size_t start = 0;
  while (true) {
    std::size_t at = find_escape(data, start, size);
    if (at > start && !sink.write_bytes(std::string_view(data + start, at - start))) return false;
    if (at == size) return true;
    if (!sink.write_bytes(escape_for(static_cast<unsigned char>(data[at])))) return false;
    start = at + 1;
  }
}

// ---- Numbers ----

// "18446744073709551615" and "-9223372036854775808" are the longest.
constexpr std::size_t max_integer_text = 20;

// Writes the digits of `value` ending just before `end`, two at a time; gives the first.
char* put_digits_backwards(std::uint64_t value, char* end) noexcept {
  while (value >= 100) {
    end -= 2;
    std::memcpy(end, digit_pairs + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    end -= 2;
    std::memcpy(end, digit_pairs + 2 * value, 2);
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

bool write_integer(std::uint64_t magnitude, bool negative, JsonSink& sink) {
  char buffer[max_integer_text];
  char* end = buffer + max_integer_text;
  char* first = put_digits_backwards(magnitude, end);
  if (negative) *--first = '-';
  return sink.write_bytes(std::string_view(first, static_cast<std::size_t>(end - first)));
}

bool is_finite(std::uint64_t float_bits) noexcept {
  constexpr std::uint64_t exponent_mask = std::uint64_t{0x7FF} << 52;
  return (float_bits & exponent_mask) != exponent_mask;
}

bool write_number(JsonNumber number, JsonSink& sink) {
  switch (number.form()) {
    case JsonNumber::Form::unsigned_integer:
      return write_integer(number.unsigned_value(), false, sink);
    case JsonNumber::Form::negative_integer:
      // The magnitude taken in unsigned arithmetic, so the signed minimum is written whole.
      return write_integer(0 - number.bits(), true, sink);
    case JsonNumber::Form::floating:
      break;
  }
  if (!is_finite(number.bits())) return sink.write_bytes("null");
  FloatText text = format_json_float(number.float_value());
  return sink.write_bytes(text.view());
}

// ---- Containers ----

bool write_value(const JsonValue& value, JsonSink& sink);

bool write_array(const JsonArray& array, JsonSink& sink) {
  if (array.empty()) return sink.write_bytes("[]");
  if (!sink.write_bytes("[")) return false;
  bool first = true;
  for (const JsonValue& element : array) {
    if (!first && !sink.write_bytes(",")) return false;
    first = false;
    if (!write_value(element, sink)) return false;
  }
  return sink.write_bytes("]");
}

// The quotes around each key are joined with the punctuation next to them: `{"` or `,"` before
// the key, `":` after it.
bool write_object(const JsonObject& object, JsonSink& sink) {
  if (object.empty()) return sink.write_bytes("{}");
  std::string_view opening = "{\"";
  for (const JsonMember& member : object) {
    if (!sink.write_bytes(opening)) return false;
    opening = ",\"";
    if (!write_string_body(member.key.view(), sink)) return false;
    if (!sink.write_bytes("\":")) return false;
    if (!write_value(member.value, sink)) return false;
  }
  return sink.write_bytes("}");
}

bool write_value(const JsonValue& value, JsonSink& sink) {
  switch (value.kind()) {
    case JsonKind::null:
      return sink.write_bytes("null");
    case JsonKind::boolean:
      return sink.write_bytes(value.as_bool() ? "true" : "false");
    case JsonKind::number:
      return write_number(value.as_number(), sink);
    case JsonKind::string:
      return write_json_string(value.as_string(), sink);
    case JsonKind::array:
      return write_array(value.as_array(), sink);
    case JsonKind::object:
      return write_object(value.as_object(), sink);
  }
  return false;
}

}  // namespace

bool write_json_string(std::string_view text, JsonSink& sink) {
  return sink.write_bytes("\"") && write_string_body(text, sink) && sink.write_bytes("\"");
}

bool write_json_value(const JsonValue& value, JsonSink& sink) {
  return write_value(value, sink);
}

}  // namespace json
