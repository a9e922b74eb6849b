#include "json/writer.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "json/decimal_length.hpp"
#include "json/digit_pairs.hpp"
#include "json/digit_words.hpp"
#include "json/float_text.hpp"
#include "json/scan.hpp"
#include "json/string_escapes.hpp"

namespace json {
namespace {

static_assert(std::endian::native == std::endian::little,
              "words of text hold their first byte in their lowest byte");

// ---- Strings ----

// A byte needs an escape exactly when it ends the plain run of a string as the reader sees it
// (scan.hpp), so a string copied verbatim by the reader is what the writer would write.
constexpr std::uint64_t escape_flags(std::uint64_t word) noexcept {
  return string_special_flags(word);
}

// The offset within the word of the first flagged byte.
inline std::size_t first_flagged_byte(std::uint64_t flags) noexcept {
  return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
}

// Fewer than eight bytes as a word, padded with 'A's (which need no escape); reads only those
// bytes.
inline std::uint64_t load_short(const char* data, std::size_t size) noexcept {
  const std::uint64_t padding = every_byte('A') << (8 * size);
  if (size >= 4) {
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, data, 4);
    std::memcpy(&last, data + size - 4, 4);
    return first | (std::uint64_t{last} << (8 * (size - 4))) | padding;
  }
  if (size == 0) return every_byte('A');
  // One to three bytes: the first, the middle and the last cover them.
  const auto byte_at = [data](std::size_t i) {
    return std::uint64_t{static_cast<unsigned char>(data[i])} << (8 * i);
  };
  return byte_at(0) | byte_at(size / 2) | byte_at(size - 1) | padding;
}

// The position of the first byte that needs an escape, or `size`. Eight bytes at a time,
// reading nothing past the end.
std::size_t find_escape(const char* data, std::size_t size) noexcept {
  std::size_t at = 0;
  for (; size - at >= 8; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + at, 8);
    if (std::uint64_t flags = escape_flags(word)) return at + first_flagged_byte(flags);
  }
  if (at < size) {
    if (std::uint64_t flags = escape_flags(load_short(data + at, size - at)))
      return at + first_flagged_byte(flags);
  }
  return size;
}

// Writes the escape of a flagged byte at `out` (stores eight bytes); gives its end.
inline char* put_escape(unsigned char byte, char* out) noexcept {
  const StringEscape& escape = string_escapes[byte];
  std::memcpy(out, &escape, sizeof escape);
  return out + escape.size;
}

// The room put_string_body needs for a step: two words of plain bytes (16 bytes) or plain bytes
// and an escape stored as a whole word (at most 15 + 8); for a step of one word, 8 + 8.
constexpr std::size_t two_word_step_room = 24;
constexpr std::size_t one_word_step_room = 16;
constexpr std::size_t two_words = 16;

// Where put_string_body stopped, in the text and in the output.
struct Progress {
  const char* in;
  char* out;
};

// Writes the text from `in` to `end` escaped at `out`, as far as it surely fits before `limit`
// (see the step rooms above); gives where it stopped. Words are copied whole and the
// output moves on to the first escaped byte, so plain text costs one load, one test and one
// store per eight bytes.
Progress put_string_body(const char* in, const char* const end, char* out,
                         char* const limit) noexcept {
  while (static_cast<std::size_t>(end - in) >= two_words &&
         static_cast<std::size_t>(limit - out) >= two_word_step_room) {
    std::uint64_t first;
    std::uint64_t second;
    std::memcpy(&first, in, 8);
    std::memcpy(&second, in + 8, 8);
    std::memcpy(out, &first, 8);
    std::memcpy(out + 8, &second, 8);
    const std::uint64_t first_flags = escape_flags(first);
    const std::uint64_t second_flags = escape_flags(second);
    if ((first_flags | second_flags) == 0) {
      in += two_words;
      out += two_words;
      continue;
    }
    const std::size_t plain =
        first_flags != 0 ? first_flagged_byte(first_flags) : 8 + first_flagged_byte(second_flags);
    out = put_escape(static_cast<unsigned char>(in[plain]), out + plain);
    in += plain + 1;
  }
  while (in != end && static_cast<std::size_t>(limit - out) >= one_word_step_room) {
    const auto left = static_cast<std::size_t>(end - in);
    std::uint64_t word;
    if (left >= 8) {
      std::memcpy(&word, in, 8);
    } else {
      word = load_short(in, left);
    }
    std::memcpy(out, &word, 8);
    const std::uint64_t flags = escape_flags(word);
    if (flags == 0) {
      const std::size_t step = left >= 8 ? 8 : left;
      in += step;
      out += step;
      continue;
    }
    const std::size_t plain = first_flagged_byte(flags);
    out = put_escape(static_cast<unsigned char>(in[plain]), out + plain);
    in += plain + 1;
  }
  return Progress{in, out};
}

// ---- Pieces ----

// Writes pieces straight into the sink's window while it has room, and gathers them in a
// buffer of its own otherwise: with a sink that has no window, punctuation and short tokens
// (quotes, numbers, literals) reach the sink together, while string bytes go to it straight
// from the value, each run of plain bytes and each escape as a piece of its own. Into a window
// every byte goes exactly as `append` would have put it there.
class PieceWriter {
 public:
  explicit PieceWriter(JsonSink& sink) noexcept : sink_(sink) { open(); }

  // Room for `count` bytes at tail() (at most `capacity`): written in place, then taken with
  // set_tail().
  bool make_room(std::size_t count) {
    return static_cast<std::size_t>(end_ - next_) >= count || next_region(count);
  }
  char* tail() const noexcept { return next_; }
  void set_tail(char* tail) noexcept { next_ = tail; }

  // The room left in the sink's window; none while gathering.
  std::size_t window_room() const noexcept {
    return gathering_ ? 0 : static_cast<std::size_t>(end_ - next_);
  }

  bool add(std::string_view bytes) {
    if (!make_room(bytes.size())) return false;
    std::memcpy(next_, bytes.data(), bytes.size());
    next_ += bytes.size();
    return true;
  }
  bool add(char byte) {
    if (!make_room(1)) return false;
    *next_++ = byte;
    return true;
  }

  // String bytes: into the window when they fit, else what waits goes first, then the piece.
  bool pass(std::string_view piece) {
    if (piece.size() <= window_room()) {
      std::memcpy(next_, piece.data(), piece.size());
      next_ += piece.size();
      return true;
    }
    return hand_over() && sink_.append(piece) && (open(), true);
  }

  // Hands everything written over to the sink.
  bool finish() { return hand_over(); }

  static constexpr std::size_t capacity = 256;  // more than the longest token's room

 private:
  // The bytes written so far go to the sink: into its window they were written already;
  // gathered ones are offered as one piece.
  bool hand_over() {
    if (!gathering_) {
      sink_.advance(static_cast<std::size_t>(next_ - start_));
      start_ = next_;
      return true;
    }
    const auto size = static_cast<std::size_t>(next_ - pending_);
    next_ = pending_;
    return size == 0 || sink_.append(std::string_view(pending_, size));
  }

  // Writes into the sink's window when it has room for `count` bytes, else gathers.
  void open(std::size_t count = 1) noexcept {
    const std::span<char> room = sink_.free_room();
    gathering_ = room.size() < count;
    if (gathering_) {
      start_ = next_ = pending_;
      end_ = pending_ + capacity;
    } else {
      start_ = next_ = room.data();
      end_ = room.data() + room.size();
    }
  }

  bool next_region(std::size_t count) {
    if (!hand_over()) return false;
    open(count);
    return true;
  }

  JsonSink& sink_;
  char* start_ = nullptr;  // where the current region began
  char* next_ = nullptr;
  char* end_ = nullptr;
  bool gathering_ = true;
  char pending_[capacity];
};

// The string's bytes without the quotes: straight into the window as far as it has room, then
// (and without a window) the next run of plain bytes or the next escape goes to the sink as a
// piece of its own, which empties a full window.
bool write_string_body(std::string_view text, PieceWriter& out) {
  const char* in = text.data();
  const char* const end = in + text.size();
  while (in != end) {
    if (const std::size_t room = out.window_room(); room >= two_word_step_room) {
      const Progress progress = put_string_body(in, end, out.tail(), out.tail() + room);
      out.set_tail(progress.out);
      in = progress.in;
      if (in == end) return true;
    }
    const auto left = static_cast<std::size_t>(end - in);
    const std::size_t at = find_escape(in, left);
    const std::string_view piece =
        at != 0 ? std::string_view(in, at) : string_escapes[static_cast<unsigned char>(*in)].view();
    if (!out.pass(piece)) return false;
    in += at != 0 ? at : 1;
  }
  return true;
}

// ---- Numbers ----

// The room put_unsigned needs: "18446744073709551615" is the longest text.
constexpr std::size_t integer_room = 20;

// Writes the digits of a value below 10^8 at `out`, storing one word; gives the end.
inline char* put_up_to_eight_digits(std::uint32_t value, char* out) noexcept {
  const int length = decimal_length(value);
  const std::uint64_t text = (eight_digits(value) | every_byte('0')) >> (8 * (8 - length));
  std::memcpy(out, &text, 8);
  return out + length;
}

// Writes the eight digits of a value below 10^8 at `out`, leading zeros included.
inline char* put_eight_digits(std::uint32_t value, char* out) noexcept {
  const std::uint64_t text = eight_digits(value) | every_byte('0');
  std::memcpy(out, &text, 8);
  return out + 8;
}

// Writes the decimal text of `value` at `out` (storing whole words within integer_room bytes);
// gives the end.
char* put_unsigned(std::uint64_t value, char* out) noexcept {
  constexpr std::uint32_t ten_to_8 = 100000000;
  if (value < 10) {
    *out = static_cast<char>('0' + value);
    return out + 1;
  }
  if (value < 100) {
    std::memcpy(out, digit_pairs + 2 * value, 2);
    return out + 2;
  }
  if (value < 1000) {
    const auto hundreds = static_cast<std::uint32_t>(value) / 100;
    out[0] = static_cast<char>('0' + hundreds);
    std::memcpy(out + 1, digit_pairs + 2 * (value - 100 * hundreds), 2);
    return out + 3;
  }
  if (value < ten_to_8) return put_up_to_eight_digits(static_cast<std::uint32_t>(value), out);
  if (value < powers_of_ten[16]) {
    const std::uint64_t high = value / ten_to_8;
    out = put_up_to_eight_digits(static_cast<std::uint32_t>(high), out);
    return put_eight_digits(static_cast<std::uint32_t>(value - high * ten_to_8), out);
  }
  const std::uint64_t high = value / powers_of_ten[16];
  const std::uint64_t rest = value - high * powers_of_ten[16];
  const std::uint64_t middle = rest / ten_to_8;
  out = put_up_to_eight_digits(static_cast<std::uint32_t>(high), out);
  out = put_eight_digits(static_cast<std::uint32_t>(middle), out);
  return put_eight_digits(static_cast<std::uint32_t>(rest - middle * ten_to_8), out);
}

bool is_finite(std::uint64_t float_bits) noexcept {
  constexpr std::uint64_t exponent_mask = std::uint64_t{0x7FF} << 52;
  return (float_bits & exponent_mask) != exponent_mask;
}

// ---- Values ----

// A separator (or none) and then a token: written together, in room reserved for both.
struct Lead {
  char separator;
  bool present;

  std::size_t size() const noexcept { return present ? 1 : 0; }
  char* put(char* out) const noexcept {
    *out = separator;
    return out + size();
  }
};

// A literal of up to eight bytes, stored as a whole word.
[[gnu::always_inline]] inline bool write_literal(Lead lead, const char (&padded)[9],
                                                 std::size_t size, PieceWriter& out) {
  if (!out.make_room(1 + 8)) return false;
  char* at = lead.put(out.tail());
  std::memcpy(at, padded, 8);
  out.set_tail(at + size);
  return true;
}

[[gnu::always_inline]] inline bool write_number(Lead lead, JsonNumber number, PieceWriter& out) {
  if (number.form() == JsonNumber::Form::floating) {
    if (!is_finite(number.bits())) return write_literal(lead, "null\0\0\0\0", 4, out);
    if (!out.make_room(1 + float_text_room)) return false;
    char* at = lead.put(out.tail());
    out.set_tail(at + put_float_text(number.float_value(), at));
    return true;
  }
  if (!out.make_room(1 + 1 + integer_room)) return false;  // the lead, a sign, the digits
  char* at = lead.put(out.tail());
  std::uint64_t magnitude = number.bits();
  if (number.form() == JsonNumber::Form::negative_integer) {
    *at++ = '-';
    // The magnitude taken in unsigned arithmetic, so the signed minimum is written whole.
    magnitude = 0 - magnitude;
  }
  out.set_tail(put_unsigned(magnitude, at));
  return true;
}

// After a string's closing quote: an object key's colon, or nothing.
enum class Closing : bool { none, colon };

// A string with its quotes, and then the closing.
[[gnu::noinline]] bool write_string_in_parts(Lead lead, std::string_view text, Closing closing,
                                             PieceWriter& out) {
  if (!out.make_room(2)) return false;
  char* at = lead.put(out.tail());
  *at++ = '"';
  out.set_tail(at);
  if (!write_string_body(text, out)) return false;
  return closing == Closing::colon ? out.add("\":") : out.add('"');
}

// Texts of fewer than eight bytes without escapes, the most common keys and short values, are
// written from one word: the separator, the quote, the word and the closing `":` are stored whole.
constexpr std::size_t short_string_write_room = 1 + 1 + 8 + 2;

[[gnu::always_inline]] inline bool write_string(Lead lead, std::string_view text, Closing closing,
                                                PieceWriter& out) {
  const std::size_t size = text.size();
  if (size < 8 && out.window_room() >= short_string_write_room) {
    const std::uint64_t word = load_short(text.data(), size);
    if (escape_flags(word) == 0) {
      char* at = lead.put(out.tail());
      *at = '"';
      std::memcpy(at + 1, &word, 8);
      at += 1 + size;
      std::memcpy(at, "\":", 2);
      out.set_tail(at + (closing == Closing::colon ? 2 : 1));
      return true;
    }
  }
  return write_string_in_parts(lead, text, closing, out);
}

bool write_array(const JsonArray& array, PieceWriter& out);
bool write_object(const JsonObject& object, PieceWriter& out);

[[gnu::always_inline]] inline bool write_value(Lead lead, const JsonValue& value,
                                               PieceWriter& out) {
  switch (value.kind()) {
    case JsonKind::null:
      return write_literal(lead, "null\0\0\0\0", 4, out);
    case JsonKind::boolean:
      return value.as_bool() ? write_literal(lead, "true\0\0\0\0", 4, out)
                             : write_literal(lead, "false\0\0\0", 5, out);
    case JsonKind::number:
      return write_number(lead, value.as_number(), out);
    case JsonKind::string:
      return write_string(lead, value.as_string(), Closing::none, out);
    case JsonKind::array:
      return (!lead.present || out.add(lead.separator)) && write_array(value.as_array(), out);
    case JsonKind::object:
      return (!lead.present || out.add(lead.separator)) && write_object(value.as_object(), out);
  }
  return false;
}

bool write_array(const JsonArray& array, PieceWriter& out) {
  if (array.empty()) return out.add("[]");
  Lead lead{'[', true};
  for (const JsonValue& element : array) {
    if (!write_value(lead, element, out)) return false;
    lead.separator = ',';
  }
  return out.add(']');
}

bool write_object(const JsonObject& object, PieceWriter& out) {
  if (object.empty()) return out.add("{}");
  Lead lead{'{', true};
  for (const JsonMember& member : object) {
    if (!write_string(lead, member.key.view(), Closing::colon, out)) return false;
    if (!write_value(Lead{0, false}, member.value, out)) return false;
    lead.separator = ',';
  }
  return out.add('}');
}

}  // namespace

bool write_json_string(std::string_view text, JsonSink& sink) {
  PieceWriter out(sink);
  return write_string(Lead{0, false}, text, Closing::none, out) && out.finish();
}

bool write_json_value(const JsonValue& value, JsonSink& sink) {
  PieceWriter out(sink);
  return write_value(Lead{0, false}, value, out) && out.finish();
}

}  // namespace json
