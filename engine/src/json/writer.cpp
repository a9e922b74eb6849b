#include "json/writer.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "json/decimal_length.hpp"
#include "json/digit_pairs.hpp"
#include "json/float_text.hpp"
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

// ---- Pieces ----

// Gathers punctuation and short tokens (quotes, numbers, literals) so that they reach the sink
// together, while string bytes go to the sink straight from the value: each run of plain bytes
// and each escape as a piece of its own.
class PieceWriter {
 public:
  explicit PieceWriter(JsonSink& sink) noexcept : sink_(sink) {}

  bool add(std::string_view bytes) {
    if (!make_room(bytes.size())) return false;
    std::memcpy(pending_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
  }

  // For a token written in place: make room for `count` bytes at tail(), then advance().
  bool make_room(std::size_t count) { return size_ + count <= capacity || flush(); }
  char* tail() noexcept { return pending_ + size_; }
  void advance(std::size_t count) noexcept { size_ += count; }

  // What waits goes first, then the piece.
  bool pass(std::string_view piece) { return flush() && sink_.append(piece); }

  bool flush() {
    if (size_ == 0) return true;
    const std::size_t size = size_;
    size_ = 0;
    return sink_.append(std::string_view(pending_, size));
  }

 private:
  static constexpr std::size_t capacity = 256;  // more than the longest token's room

  JsonSink& sink_;
  std::size_t size_ = 0;
  char pending_[capacity];
};

// The string's bytes without the quotes.
bool write_string_body(std::string_view text, PieceWriter& out) {
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t start = 0;
  while (true) {
    const std::size_t at = find_escape(data, start, size);
    if (at > start && !out.pass(std::string_view(data + start, at - start))) return false;
    if (at == size) return true;
    if (!out.pass(escape_for(static_cast<unsigned char>(data[at])))) return false;
    start = at + 1;
  }
}

// ---- Numbers ----

// Writes the digits of `value` ending just before `end`, two at a time.
void put_digits_backwards(std::uint64_t value, char* end) noexcept {
  while (value >= 100) {
    end -= 2;
    std::memcpy(end, digit_pairs + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    std::memcpy(end - 2, digit_pairs + 2 * value, 2);
  } else {
    end[-1] = static_cast<char>('0' + value);
  }
}

// "18446744073709551615" and "-9223372036854775808" are the longest.
constexpr std::size_t max_integer_text = 20;

bool write_integer(std::uint64_t magnitude, bool negative, PieceWriter& out) {
  if (!out.make_room(max_integer_text)) return false;
  char* first = out.tail();
  *first = '-';
  const auto length = static_cast<std::size_t>(decimal_length(magnitude) + (negative ? 1 : 0));
  put_digits_backwards(magnitude, first + length);
  out.advance(length);
  return true;
}

bool is_finite(std::uint64_t float_bits) noexcept {
  constexpr std::uint64_t exponent_mask = std::uint64_t{0x7FF} << 52;
  return (float_bits & exponent_mask) != exponent_mask;
}

bool write_number(JsonNumber number, PieceWriter& out) {
  switch (number.form()) {
    case JsonNumber::Form::unsigned_integer:
      return write_integer(number.unsigned_value(), false, out);
    case JsonNumber::Form::negative_integer:
      // The magnitude taken in unsigned arithmetic, so the signed minimum is written whole.
      return write_integer(0 - number.bits(), true, out);
    case JsonNumber::Form::floating:
      break;
  }
  if (!is_finite(number.bits())) return out.add("null");
  if (!out.make_room(float_text_room)) return false;
  out.advance(put_float_text(number.float_value(), out.tail()));
  return true;
}

// ---- Containers ----

bool write_value(const JsonValue& value, PieceWriter& out);

bool write_array(const JsonArray& array, PieceWriter& out) {
  if (array.empty()) return out.add("[]");
  if (!out.add("[")) return false;
  bool first = true;
  for (const JsonValue& element : array) {
    if (!first && !out.add(",")) return false;
    first = false;
    if (!write_value(element, out)) return false;
  }
  return out.add("]");
}

bool write_object(const JsonObject& object, PieceWriter& out) {
  if (object.empty()) return out.add("{}");
  std::string_view opening = "{\"";
  for (const JsonMember& member : object) {
    if (!out.add(opening)) return false;
    opening = ",\"";
    if (!write_string_body(member.key.view(), out)) return false;
    if (!out.add("\":")) return false;
    if (!write_value(member.value, out)) return false;
  }
  return out.add("}");
}

bool write_value(const JsonValue& value, PieceWriter& out) {
  switch (value.kind()) {
    case JsonKind::null:
      return out.add("null");
    case JsonKind::boolean:
      return out.add(value.as_bool() ? "true" : "false");
    case JsonKind::number:
      return write_number(value.as_number(), out);
    case JsonKind::string:
      return out.add("\"") && write_string_body(value.as_string(), out) && out.add("\"");
    case JsonKind::array:
      return write_array(value.as_array(), out);
    case JsonKind::object:
      return write_object(value.as_object(), out);
  }
  return false;
}

}  // namespace

bool write_json_string(std::string_view text, JsonSink& sink) {
  PieceWriter out(sink);
  return out.add("\"") && write_string_body(text, out) && out.add("\"") && out.flush();
}

bool write_json_value(const JsonValue& value, JsonSink& sink) {
  PieceWriter out(sink);
  return write_value(value, out) && out.flush();
}

}  // namespace json
