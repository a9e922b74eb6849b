// Copying a value: reading it and writing its text in one pass, without building it. Handing a
// value back unchanged is common (an echo), and building a tree of values only to write it out
// again costs an allocation for nearly every string and container, a second walk, and memory
// several times the size of the text. A copy gives the very bytes that reading and then writing
// give, because each part either is its own written form or goes through the same code:
// - a literal is written as it stands, and so is a number whose text is its written form (see
//   canonical_number.hpp), which most are;
// - a string without escapes is copied with its quotes (it holds no control byte, quote or
//   backslash); in another, each escape is decoded as when reading and written out again as
//   the writer writes what it stands for (an object's key is decoded whole, for its order);
// - a float is computed as when reading and written with the float text, except that one with
//   at most 15 digits and a small exponent, which reading turns into the nearest double, is
//   laid out from its own digits;
// - an object's members are written in the order of the text. When their keys are not in
//   ascending order, or repeat, the members' written texts are then put in the order of their
//   keys, keeping the last member of a repeated key, which is what a built object holds.
// The grammar steps are those of read_value, so errors are the same, at the same bytes.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "json/canonical_number.hpp"
#include "json/float_text.hpp"
#include "json/reader.hpp"
#include "json/reader_messages.hpp"
#include "json/scan.hpp"
#include "json/text_buffer.hpp"

namespace json {

namespace {
// The bytes copied for a short string: its quotes and up to seven bytes, and what follows.
constexpr std::size_t short_string_room = 16;
}  // namespace

// Most numbers are their own written text (see canonical_number.hpp) and are copied as they
// stand; the rest are read and written again by copy_converted_number.
[[gnu::always_inline]] inline bool JsonReader::copy_number(TextBuffer& out) {
  const std::size_t start = cursor_;
  std::size_t length;
  if (text_.size() - start >= number_window) {
    NumberCopy copy = canonical_number_in_window(text_.data() + start);
    if (copy.read == number_length_unsure) {
      length = canonical_number_length(text_, start);
      copy = NumberCopy{length, length};
    }
    if (copy.read != 0) {
      // One fixed-size store: a number copied has at most 22 bytes.
      constexpr std::size_t copied_bytes = 32;
      char* to = out.room(copied_bytes);
      std::memcpy(to, text_.data() + start, copied_bytes);
      out.take_until(to + copy.written);
      cursor_ += copy.read;
      return true;
    }
  } else if (length = canonical_number_length(text_, start); length != 0) {
    out.append(text_.substr(start, length));
    cursor_ += length;
    return true;
  }
  return copy_converted_number(out);
}

Status JsonReader::copy_value(TextBuffer& out) {
  if (copy_next(skip_whitespace(), out)) return {};
  if (buffers_ != nullptr) {
    // A failed copy leaves the members of its unfinished objects behind.
    buffers_->copied_members.clear();
    buffers_->copied_keys.clear();
  }
  return take_failure();
}

bool JsonReader::copy_next(int next, TextBuffer& out) {
  switch (next) {
    case '"':
      return copy_string_value(out);
    case '[':
      return copy_array(out);
    case '{':
      return copy_object(out);
    case 't':
      if (!scan_literal("true")) return false;
      out.append("true");
      return true;
    case 'f':
      if (!scan_literal("false")) return false;
      out.append("false");
      return true;
    case 'n':
      if (!scan_literal("null")) return false;
      out.append("null");
      return true;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return copy_number(out);
    case -1:
      return fail_at_next_byte(messages::eof_value);
    default:
      return fail_at_next_byte(messages::expected_value);
  }
}

// Whether the string whose opening quote is at `quote` has at most seven bytes, none of them to
// be escaped, while sixteen bytes of text are at hand from the quote: such a string, the most
// common key, is found with one word and copied with one store of short_string_room bytes.
[[gnu::always_inline]] inline bool JsonReader::short_plain_string(
    std::size_t quote, std::size_t& size) const noexcept {
  if (text_.size() - quote < short_string_room) return false;
  std::uint64_t word;
  std::memcpy(&word, text_.data() + quote + 1, 8);
  size = static_cast<std::size_t>(std::countr_zero(string_special_flags(word))) / 8;
  return size < 8 && text_[quote + 1 + size] == '"';
}

// The cursor is at the opening quote. A string with escapes is written from its escapes
// directly, as its text is not needed here.
bool JsonReader::copy_string_value(TextBuffer& out) {
  if (std::size_t size; short_plain_string(cursor_, size)) {
    char* to = out.room(short_string_room);
    std::memcpy(to, text_.data() + cursor_, short_string_room);
    out.take_until(to + size + 2);
    cursor_ += size + 2;
    return true;
  }
  const std::size_t at = find_string_special(text_.data(), text_.size(), ++cursor_);
  if (at < text_.size() && text_[at] == '"') {
    out.append(text_.substr(cursor_ - 1, at - cursor_ + 2));
    cursor_ = at + 1;
    return true;
  }
  return copy_escaped_string(at, out);
}

// The cursor is at the opening quote of a key. Gives the key's text too: a view of the text itself
// when it holds no escape, else the decoded text in the scratch buffer.
bool JsonReader::copy_key_text(TextBuffer& out, std::string_view& text) {
  const std::size_t quote = cursor_++;
  const std::size_t at = find_string_special(text_.data(), text_.size(), cursor_);
  if (at < text_.size() && text_[at] == '"') {
    cursor_ = at + 1;
    text = text_.substr(quote + 1, at - quote - 1);
    out.append(text_.substr(quote, cursor_ - quote));
    return true;
  }
  if (!scan_escaped_string(at, text)) return false;
  TextBufferSink sink(out);
  write_json_string(text, sink);
  sink.close();
  return true;
}

[[gnu::noinline]] bool JsonReader::copy_converted_number(TextBuffer& out) {
  const std::size_t start = cursor_;
  NumberParts parts;
  if (!scan_number_parts(parts)) return false;
  if (parts.is_float && is_short_decimal(parts.significand, parts.exponent)) {
    // Exact as read, so its digits are its shortest ones (see float_text.hpp).
    char* at = out.room(float_text_room);
    out.take_until(at + put_short_decimal_text(parts.negative, parts.significand,
                                               static_cast<int>(parts.exponent), at));
    return true;
  }
  JsonNumber number;
  if (!number_from_parts(parts, number)) return false;
  if (!number.is_float()) {
    out.append(text_.substr(start, cursor_ - start));
    return true;
  }
  char* at = out.room(float_text_room);
  out.take_until(at + put_float_text(number.float_value(), at));
  return true;
}

bool JsonReader::copy_array(TextBuffer& out) {
  if (!take_depth()) return false;
  ++cursor_;  // the "["
  out.push_back('[');
  int next = skip_whitespace();
  if (next != ']') {
    if (next == -1) return fail_at_next_byte(messages::eof_list);
    for (;;) {
      // Numbers, the most common elements of long arrays, without the dispatch.
      const bool copied = (next == '-' || static_cast<unsigned>(next - '0') < 10u)
                              ? copy_number(out)
                              : copy_next(next, out);
      if (!copied) return false;
      next = skip_whitespace();
      if (next == ',') {
        ++cursor_;
        next = skip_whitespace();
        if (next == ']') return fail_at_next_byte(messages::trailing_comma);
        out.push_back(',');
        continue;  // the end of the text fails as a missing value
      }
      if (next == ']') break;
      return fail_at_next_byte(next == -1 ? messages::eof_list : messages::expected_list_comma);
    }
  }
  ++cursor_;  // the "]"
  leave_nested();
  out.push_back(']');
  return true;
}

bool JsonReader::copy_object(TextBuffer& out) {
  if (!take_depth()) return false;
  ++cursor_;  // the "{"
  out.push_back('{');
  ReaderBuffers& stacks = buffers();
  const std::size_t first = stacks.copied_members.size();
  const std::size_t keys_mark = stacks.copied_keys.size();
  const std::size_t body_start = out.size();
  int next = skip_whitespace();
  if (next != '}') {
    if (next == -1) return fail_at_next_byte(messages::eof_object);
    for (;;) {
      if (next != '"') return fail_at_next_byte(messages::key_must_be_a_string);
      CopiedMember member;
      member.start = out.size();
      if (!copy_key(out, member)) return false;
      next = skip_whitespace();
      if (next != ':') {
        return fail_at_next_byte(next == -1 ? messages::eof_object : messages::expected_colon);
      }
      ++cursor_;
      out.push_back(':');
      if (!copy_next(skip_whitespace(), out)) return false;
      member.end = out.size();
      stacks.copied_members.push_back(member);

      next = skip_whitespace();
      if (next == ',') {
        ++cursor_;
        next = skip_whitespace();
        if (next == '}') return fail_at_next_byte(messages::trailing_comma);
        if (next == -1) return fail_at_next_byte(messages::eof_value);
        out.push_back(',');
        continue;
      }
      if (next == '}') break;
      return fail_at_next_byte(next == -1 ? messages::eof_object : messages::expected_object_comma);
    }
  }
  ++cursor_;  // the "}"
  leave_nested();
  order_members(first, body_start, out);
  stacks.copied_members.resize(first);
  stacks.copied_keys.resize(keys_mark);
  out.push_back('}');
  return true;
}

namespace {

// The first eight bytes of a key (padded with zero bytes) as a number that orders like them:
// the first byte the most significant. Two keys whose prefixes differ are ordered by them alone.
std::uint64_t key_prefix(std::string_view key) noexcept {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, key.data(), key.size() < 8 ? key.size() : 8);
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  return __builtin_bswap64(word);
}

}  // namespace

// The cursor is at the key's opening quote. A key with escapes is kept decoded among the copied
// keys: the scratch buffer it is decoded into is reused by the strings of the member's value.
bool JsonReader::copy_key(TextBuffer& out, CopiedMember& member) {
  const std::size_t quote = cursor_;
  if (std::size_t size; short_plain_string(quote, size)) {
    char* to = out.room(short_string_room);
    std::memcpy(to, text_.data() + quote, short_string_room);
    out.take_until(to + size + 2);
    cursor_ = quote + size + 2;
    std::uint64_t word;
    std::memcpy(&word, text_.data() + quote + 1, 8);
    member.key_prefix = __builtin_bswap64(word & ((std::uint64_t{1} << (8 * size)) - 1));
    member.key_at = quote + 1;
    member.key_size = size;
    member.key_decoded = false;
    return true;
  }
  std::string_view text;
  if (!copy_key_text(out, text)) return false;
  member.key_prefix = key_prefix(text);
  member.key_size = text.size();
  member.key_decoded = text.data() != text_.data() + quote + 1;
  if (!member.key_decoded) {
    member.key_at = quote + 1;
  } else {
    std::string& keys = buffers_->copied_keys;
    member.key_at = keys.size();
    keys.append(text);
  }
  return true;
}

std::string_view JsonReader::copied_key(const CopiedMember& member) const noexcept {
  const char* base = member.key_decoded ? buffers_->copied_keys.data() : text_.data();
  return {base + member.key_at, member.key_size};
}

// Byte order of the keys, a proper prefix first. The prefixes settle most comparisons: where
// they are equal and both keys have at most eight bytes, the shorter key is the prefix.
int JsonReader::compare_keys(const CopiedMember& a, const CopiedMember& b) const noexcept {
  if (a.key_prefix != b.key_prefix) return a.key_prefix < b.key_prefix ? -1 : 1;
  if (a.key_size <= 8 && b.key_size <= 8) {
    return a.key_size == b.key_size ? 0 : a.key_size < b.key_size ? -1 : 1;
  }
  return copied_key(a).compare(copied_key(b));
}

// Puts the written members of the object whose body starts at `body_start` in the order of
// their keys, unless they are in that order already, which is the common case and costs one
// comparison per member.
void JsonReader::order_members(std::size_t first, std::size_t body_start, TextBuffer& out) {
  CopiedMember* const begin = buffers_->copied_members.data() + first;
  CopiedMember* const end = begin + (buffers_->copied_members.size() - first);
  if (end - begin < 2) return;
  auto key_less = [this](const CopiedMember& a, const CopiedMember& b) {
    return compare_keys(a, b) < 0;
  };
  CopiedMember* unordered = begin + 1;
  while (unordered != end && key_less(unordered[-1], *unordered))
    ++unordered;
  if (unordered == end) return;

  // A stable sort keeps the members of a repeated key in text order, so the last of each run
  // is the one to keep. Objects are mostly small: an insertion sort needs no allocation.
  constexpr std::ptrdiff_t insertion_sort_limit = 16;
  if (end - begin <= insertion_sort_limit) {
    for (CopiedMember* next = unordered; next != end; ++next) {
      const CopiedMember member = *next;
      CopiedMember* slot = next;
      for (; slot != begin && key_less(member, slot[-1]); --slot)
        *slot = slot[-1];
      *slot = member;
    }
  } else {
    std::stable_sort(begin, end, key_less);
  }

  std::string& scratch = buffers_->scratch;
  scratch.assign(out.data() + body_start, out.size() - body_start);
  out.truncate(body_start);
  for (CopiedMember* member = begin; member != end; ++member) {
    if (member + 1 != end && compare_keys(member[1], *member) == 0) continue;
    if (out.size() != body_start) out.push_back(',');
    out.append(
        std::string_view(scratch).substr(member->start - body_start, member->end - member->start));
  }
}

}  // namespace json
