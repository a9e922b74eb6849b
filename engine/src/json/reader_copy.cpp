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
//   ascending order, or repeat, the members' written texts are put in the order of their keys,
//   keeping the last member of a repeated key, which is what a built object holds: a small
//   object's at once, and a large one's once the whole value is written, in one pass over the
//   output for all of them however deep they are nested (see MemberReorder).
// Copying is a consumer of the same walk as reading (walker.hpp), with the same options, so a
// copy fails exactly where reading fails; it then declines without an error text of its own, and
// the caller reads the text with read_value for the error.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "json/canonical_number.hpp"
#include "json/float_text.hpp"
#include "json/grammar.hpp"
#include "json/key_order.hpp"
#include "json/member_reorder.hpp"
#include "json/reader.hpp"
#include "json/reader_buffers.hpp"
#include "json/reader_steps.hpp"
#include "json/scan.hpp"
#include "json/text_buffer.hpp"
#include "json/walker.hpp"

namespace json {

namespace {
// An object out of key order is put in order as soon as it closes, through a buffer aside,
// when its body has at most this many bytes or none of its members is a large piece; otherwise
// once the whole value is written, together with every other such object (see MemberReorder).
// A byte is then moved once for each small body out of order around it, at most once for a large
// body of small members (which holds no other large body), and at most once more for all the
// rest together, whatever the nesting; and a large member is never copied aside.
constexpr std::size_t reorder_at_once_limit = 64 * 1024;
constexpr std::size_t large_piece = MemberReorder::large_piece;
// The bytes copied for a short string: its quotes and up to seven bytes, and what follows.
constexpr std::size_t short_string_copy_room = 16;
}  // namespace

// Most numbers are their own written text (see canonical_number.hpp) and are copied as they
// stand; the rest are read and written again by copy_converted_number.
[[gnu::always_inline]] inline bool JsonReader::copy_number(TextBuffer& out) {
  const char* const start = text_.data() + cursor_;
  if (text_.size() - cursor_ >= number_window) {
    const NumberCopy copy = canonical_number(WindowNumberText(start));
    if (copy.read != 0) {
      // One fixed-size store, within the window and covering the longest number copied.
      constexpr std::size_t copied_bytes = 32;
      static_assert(canonical_number_max_length <= copied_bytes && copied_bytes <= number_window);
      char* to = out.room(copied_bytes);
      std::memcpy(to, start, copied_bytes);
      out.take_until(to + copy.written);
      cursor_ += copy.read;
      return true;
    }
  } else if (const NumberCopy copy =
                 canonical_number(BoundedNumberText({start, text_.size() - cursor_}));
             copy.read != 0) {
    out.append(std::string_view(start, copy.written));
    cursor_ += copy.read;
    return true;
  }
  return copy_converted_number(out);
}

// A long object is not listed member by member while it stays in key order and its members are
// small: from review_count members on, only its last member is kept, to compare the next key
// with. An object of small members out of key order is copied in two passes when it is long (see
// copy_compact_object). Either way the memory beyond the line and the output stays small.
constexpr std::size_t review_count = 256;

// Copying as the walk goes (see walker.hpp): each part is written as it is read, and an object's
// members are listed as they are copied, to be put in key order when it closes.
struct JsonReader::Copying {
  static constexpr WalkOptions options{};
  struct Level {
    std::size_t object_at;   // the "{" in the text
    std::size_t first;       // its first member on the members stack
    std::size_t keys_mark;   // the size of the copied keys before it
    std::size_t body_start;  // its body in the output
    std::size_t orderings;   // objects put in order before it (see is_plain_member)
    std::size_t count;       // its members so far
  };

  Copying(JsonReader& reader, TextBuffer& out) noexcept : reader(reader), out(out) {}

  bool string() { return reader.copy_string_value(out); }
  bool number() { return reader.copy_number(out); }
  void literal(ValueStart literal) {
    // Each text as a constant, so that appending it is one fixed-size copy.
    switch (literal) {
      case ValueStart::true_literal:
        out.append(literal_text(ValueStart::true_literal));
        break;
      case ValueStart::false_literal:
        out.append(literal_text(ValueStart::false_literal));
        break;
      default:
        out.append(literal_text(ValueStart::null_literal));
        break;
    }
  }

  void open_array(Level&) { out.push_back('['); }
  void element(Level&, bool first) {
    if (!first) out.push_back(',');
  }
  bool close_array(Level&) {
    out.push_back(']');
    return true;
  }

  void open_object(Level& level) {
    out.push_back('{');
    ReaderBuffers& stacks = reader.buffers();
    level = Level{reader.cursor_ - 1,        stacks.copied_members.size(),
                  stacks.copied_keys.size(), out.size(),
                  reader.orderings_,         0};
  }
  void member(Level&, bool first) {
    if (!first) out.push_back(',');
  }
  bool key(Level&) {
    CopiedMember member;
    member.start = out.size();
    --reader.cursor_;  // copy_key starts at the opening quote
    if (!reader.copy_key(out, member)) return false;
    out.push_back(':');  // the walk checks that the colon follows
    reader.buffers_->copied_members.push_back(member);
    return true;
  }
  Member end_member(Level& level) {
    reader.buffers_->copied_members.back().end = out.size();
    if (++level.count != review_count) return Member::next;
    return reader.copy_long_object(level.object_at, level.first, level.keys_mark, level.body_start,
                                   level.orderings == reader.orderings_, out)
               ? Member::object_closed
               : Member::failed;
  }
  // The cursor is at the "}".
  bool close_object(const Level& level) {
    ReaderBuffers& stacks = *reader.buffers_;
    bool in_two_passes = false;
    if (out.size() - level.body_start > reorder_at_once_limit &&
        reader.wants_two_passes(level.first, level.object_at, level.body_start, out.size(),
                                level.orderings == reader.orderings_)) {
      reader.record_listed_members(level.first, level.object_at, level.body_start, out);
      if (!reader.write_members_in_order(level.object_at, level.body_start, out)) return false;
      in_two_passes = true;
    }
    if (!in_two_passes) reader.order_members(level.first, level.body_start, out);
    stacks.copied_members.resize(level.first);
    stacks.copied_keys.resize(level.keys_mark);
    out.push_back('}');
    return true;
  }

  JsonReader& reader;
  TextBuffer& out;
};

bool JsonReader::copy_value(TextBuffer& out) {
  const std::size_t value_start = out.size();
  Copying copying(*this, out);
  if (walk(copying)) {
    if (buffers_ != nullptr && !buffers_->reorder.empty()) {
      buffers_->reorder.apply(value_start, out, buffers_->scratch);
    }
    return true;
  }
  if (buffers_ != nullptr) {
    // A failed copy leaves the members of its unfinished objects behind.
    buffers_->copied_members.clear();
    buffers_->copied_keys.clear();
    buffers_->reorder.clear();
  }
  return false;
}

// Whether the string whose opening quote is at `quote` has at most seven bytes, none of them to
// be escaped, while sixteen bytes of text are at hand from the quote: such a string, the most
// common key, is found with one word and copied with one store of short_string_copy_room bytes.
[[gnu::always_inline]] inline bool JsonReader::short_plain_string(
    std::size_t quote, std::size_t& size) const noexcept {
  if (text_.size() - quote < short_string_copy_room) return false;
  std::uint64_t word;
  std::memcpy(&word, text_.data() + quote + 1, 8);
  size = static_cast<std::size_t>(std::countr_zero(string_special_flags(word))) / 8;
  return size < 8 && text_[quote + 1 + size] == '"';
}

// The cursor is at the opening quote. A string with escapes is written from its escapes
// directly, as its text is not needed here.
bool JsonReader::copy_string_value(TextBuffer& out) {
  if (std::size_t size; short_plain_string(cursor_, size)) {
    char* to = out.room(short_string_copy_room);
    std::memcpy(to, text_.data() + cursor_, short_string_copy_room);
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

// A member in the first pass of an object copied in two passes (see copy_long_object): the first
// bytes of its key (see key_order.hpp), where it starts in the text counted from the object's
// "{", and the size of its written text. The records are kept in the output, where the body is
// to be written, at an offset that is a multiple of their alignment (the output's memory comes
// from realloc, aligned for any type).
struct MemberRecord {
  std::uint64_t key_prefix;
  std::uint32_t at;
  std::uint32_t size;
};

namespace {

// The most that copying a member writes past its own text: the fixed-size stores of numbers,
// short strings and float texts.
constexpr std::size_t copy_overrun = 64;

std::size_t records_start(std::size_t body_start) noexcept {
  constexpr std::size_t align = alignof(MemberRecord);
  return (body_start + align - 1) / align * align;
}

MemberRecord* records_at(TextBuffer& out, std::size_t offset) noexcept {
  return std::launder(reinterpret_cast<MemberRecord*>(out.data() + offset));
}

}  // namespace

// Whether a copied member can be copied again from the text cheaply and compared by its key in
// the text: it is short, or copying it put nothing in key order (either way copying it again
// redoes no ordering of large objects, and no two passes), and its key holds no escape.
[[gnu::always_inline]] inline bool is_plain_member(const CopiedMember& member,
                                                   bool linear) noexcept {
  return (member.end - member.start < large_piece || linear) && !member.key_decoded;
}

// Whether a member may be copied again in the second of two passes, where the texts and the
// records to be read share the output's memory: copying it must never write further than its
// own text and copy_overrun. A copy that put something in key order, or listed the members of an
// object again, may have written more than it kept (repeated keys dropped, records wider than
// tiny members, members copied past the end to be measured), so only a linear member qualifies,
// with a key that holds no escape.
[[gnu::always_inline]] inline bool is_recopyable(const CopiedMember& member, bool linear) noexcept {
  return linear && !member.key_decoded;
}

// Lists a member outside Copying::key. Not push_back: that call of it is then the only one, and
// the compiler keeps it inline there, on the path every object takes.
[[gnu::noinline]] void list_member(std::vector<CopiedMember>& members, const CopiedMember& member) {
  members.insert(members.end(), member);
}

// The cursor is at the member's opening quote: copies the key, the ":" and the value.
[[gnu::always_inline]] inline bool JsonReader::copy_member(TextBuffer& out, CopiedMember& member) {
  member.start = out.size();
  if (!copy_key(out, member) || !scan_colon()) return false;
  out.push_back(':');
  Copying copying(*this, out);
  if (!walk(copying)) return false;
  member.end = out.size();
  return true;
}

// The rest of an object that reached review_count members, all listed, the last just copied.
[[gnu::noinline]] bool JsonReader::copy_long_object(std::size_t object_at, std::size_t first,
                                                    std::size_t keys_mark, std::size_t body_start,
                                                    bool linear, TextBuffer& out) {
  ReaderBuffers& stacks = *buffers_;
  // From here on each member notes whether it is linear; those listed so far are if all are.
  for (std::size_t i = first; i < stacks.copied_members.size(); ++i)
    stacks.copied_members[i].linear = linear;
  // Listing every member; listing only the last (see review_count); or the first pass of the
  // two (see write_members_in_order), which writes a record for each member instead of its text.
  enum class Mode : std::uint8_t { listing, dropping, compact } mode = Mode::listing;
  bool to_compact = false;
  switch (review_members(first, object_at)) {
    case Review::keep_listing:
      break;
    case Review::drop:
      mode = Mode::dropping;
      break;
    case Review::compact:
      to_compact = true;
      break;
  }
  std::size_t count = review_count;
  Step step = to_compact ? Step::more : object_step(false);
  while (step != Step::done) {
    if (to_compact) {
      // An object of small members out of key order: the first pass again from its start.
      to_compact = false;
      stacks.copied_members.resize(first);
      mode = Mode::compact;
      count = 0;
      cursor_ = object_at + 1;
      out.truncate(body_start);
      const std::size_t padding = records_start(body_start) - body_start;
      out.take_until(out.room(padding) + padding);
      step = object_step(true);
      continue;
    }
    if (step == Step::failed) return false;
    if (count != 0 && mode != Mode::compact) out.push_back(',');
    CopiedMember member;
    --cursor_;  // copy_key starts at the opening quote
    const std::size_t member_at = cursor_;
    const MemberReorder::Mark reorder_mark = stacks.reorder.mark();
    const std::size_t orderings = orderings_;
    if (!copy_member(out, member)) return false;
    member.linear = orderings == orderings_;
    ++count;
    switch (mode) {
      case Mode::listing:
        list_member(stacks.copied_members, member);
        break;
      case Mode::dropping: {
        CopiedMember& last = stacks.copied_members[first];
        if (is_plain_member(member, member.linear)) {
          if (compare_copied_keys(last, member) < 0) {
            last = member;
            break;
          }
          if (fits_compact(object_at)) {
            to_compact = true;
            continue;
          }
        }
        // A member that is large, has an escaped key, or is out of order in an object too long
        // for the two passes: the members are listed again, and from here on every one.
        if (!list_dropped_members(object_at, count - 2, body_start, member, out)) return false;
        mode = Mode::listing;
        break;
      }
      case Mode::compact:
        if (is_recopyable(member, member.linear)) {
          out.truncate(member.start);
          const MemberRecord record{member.key_prefix,
                                    static_cast<std::uint32_t>(member_at - object_at),
                                    static_cast<std::uint32_t>(member.end - member.start)};
          std::memcpy(out.room(sizeof record), &record, sizeof record);
          out.take_until(out.data() + out.size() + sizeof record);
        } else {
          // The texts of the members recorded are written after all, and this one's put after
          // them; the object is listed as usual from here on.
          if (!write_recorded_members(object_at, body_start, member, reorder_mark, out)) {
            return false;
          }
          mode = Mode::listing;
        }
        break;
    }
    step = object_step(false);
  }
  if (mode == Mode::listing &&
      wants_two_passes(first, object_at, body_start, out.size(), std::nullopt)) {
    record_listed_members(first, object_at, body_start, out);
    mode = Mode::compact;
  }
  if (mode == Mode::compact && !write_members_in_order(object_at, body_start, out)) return false;
  ++cursor_;  // the "}"
  leave_nested();
  if (mode == Mode::listing) order_members(first, body_start, out);
  stacks.copied_members.resize(first);
  stacks.copied_keys.resize(keys_mark);
  out.push_back('}');
  return true;
}

// Decides, at review_count members, how the object at `first` on the members stack goes on.
JsonReader::Review JsonReader::review_members(std::size_t first, std::size_t object_at) {
  std::vector<CopiedMember>& members = buffers_->copied_members;
  const CopiedMember* const begin = members.data() + first;
  const std::size_t count = members.size() - first;
  for (std::size_t i = 0; i < count; ++i) {
    if (!is_plain_member(begin[i], begin[i].linear)) return Review::keep_listing;
  }
  std::size_t ordered = 1;
  while (ordered < count && compare_copied_keys(begin[ordered - 1], begin[ordered]) < 0)
    ++ordered;
  if (ordered == count) {
    members[first] = members.back();
    members.resize(first + 1);
    return Review::drop;
  }
  return fits_compact(object_at) ? Review::compact : Review::keep_listing;
}

// Lists again the first `dropped` members of the object at `object_at`, whose written texts are
// at the start of its body, before the one listed and the one just copied (`current`). Each is
// short, and copied again past the end of the output to learn its size.
bool JsonReader::list_dropped_members(std::size_t object_at, std::size_t dropped,
                                      std::size_t body_start, const CopiedMember& current,
                                      TextBuffer& out) {
  std::vector<CopiedMember>& members = buffers_->copied_members;
  const CopiedMember kept = members.back();
  members.pop_back();
  const std::size_t resume_at = cursor_;
  const std::size_t end = out.size();
  // Copying this object again would copy these members twice: it is no longer linear.
  ++orderings_;
  cursor_ = object_at + 1;
  std::size_t at = body_start;
  for (std::size_t i = 0; i < dropped; ++i) {
    CopiedMember member;
    if (object_step(i == 0) != Step::more) return false;
    --cursor_;
    const std::size_t orderings = orderings_;
    if (!copy_member(out, member)) return false;
    member.linear = orderings == orderings_;
    out.truncate(end);
    member.end = at + (member.end - member.start);
    member.start = at;
    at = member.end + 1;
    list_member(members, member);
  }
  cursor_ = resume_at;
  // The texts of the copy and of the listing agree, or the copy declines.
  if (at != kept.start) return false;
  list_member(members, kept);
  list_member(members, current);
  return true;
}

// The cursor is at the key's opening quote. A key with escapes is kept decoded among the copied
// keys: the scratch buffer it is decoded into is reused by the strings of the member's value.
bool JsonReader::copy_key(TextBuffer& out, CopiedMember& member) {
  const std::size_t quote = cursor_;
  if (std::size_t size; short_plain_string(quote, size)) {
    char* to = out.room(short_string_copy_room);
    std::memcpy(to, text_.data() + quote, short_string_copy_room);
    out.take_until(to + size + 2);
    cursor_ = quote + size + 2;
    std::uint64_t word;
    std::memcpy(&word, text_.data() + quote + 1, 8);
    member.key_prefix = short_key_prefix(word, size);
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

[[gnu::always_inline]] inline int JsonReader::compare_copied_keys(
    const CopiedMember& a, const CopiedMember& b) const noexcept {
  return compare_keys(a.key_prefix, a.key_size, b.key_prefix, b.key_size,
                      [&] { return compare_key_bytes(copied_key(a), copied_key(b)); });
}

// Puts the members of the object (from `first` on) written between `body_start` and the end of
// `out` in key order, unless they are in that order already, which is the common case and costs
// one comparison per member. A body is rewritten at once (see reorder_at_once_limit), or noted,
// with its members to keep in key order, and left as it is until the whole value is written.
void JsonReader::order_members(std::size_t first, std::size_t body_start, TextBuffer& out) {
  CopiedMember* const begin = buffers_->copied_members.data() + first;
  const std::size_t count = buffers_->copied_members.size() - first;
  const auto key_less = [this](const CopiedMember& a, const CopiedMember& b) {
    return compare_copied_keys(a, b) < 0;
  };
  std::size_t ordered = 1;
  while (ordered < count && key_less(begin[ordered - 1], begin[ordered]))
    ++ordered;
  if (ordered >= count) return;

  ++orderings_;
  sort_members_stably(begin, count, key_less, ordered);
  const auto same_key = [this](const CopiedMember& a, const CopiedMember& b) {
    return compare_copied_keys(a, b) == 0;
  };
  const std::size_t body_end = out.size();
  const auto is_large = [](const CopiedMember& member) {
    return member.end - member.start >= large_piece;
  };
  if (body_end - body_start > reorder_at_once_limit &&
      std::any_of(begin, begin + count, is_large)) {
    note_member_order(first, body_start, body_end);
    return;
  }
  // The body is copied aside into a buffer that only grows, so that a copy is one memcpy.
  std::vector<char>& aside = buffers_->reordered_body;
  if (aside.size() < body_end - body_start) aside.resize(body_end - body_start);
  std::memcpy(aside.data(), out.data() + body_start, body_end - body_start);
  out.truncate(body_start);
  for (std::size_t i = 0; i < count; ++i) {
    if (is_superseded(begin, count, i, same_key)) continue;
    if (out.size() != body_start) out.push_back(',');
    out.append(std::string_view(aside.data() + (begin[i].start - body_start),
                                begin[i].end - begin[i].start));
  }
}

// Notes a large object whose members (from `first` on, sorted) are to be put in key order at the
// end, with the members to keep. Apart from order_members, which stays small for the common case.
[[gnu::noinline]] void JsonReader::note_member_order(std::size_t first, std::size_t body_start,
                                                     std::size_t body_end) {
  const CopiedMember* const begin = buffers_->copied_members.data() + first;
  const std::size_t count = buffers_->copied_members.size() - first;
  const auto same_key = [this](const CopiedMember& a, const CopiedMember& b) {
    return compare_copied_keys(a, b) == 0;
  };
  MemberReorder& reorder = buffers_->reorder;
  const MemberReorder::Mark mark = reorder.mark();
  for (std::size_t i = 0; i < count; ++i) {
    if (!is_superseded(begin, count, i, same_key)) reorder.add_member(begin[i].start, begin[i].end);
  }
  reorder.note_object(body_start, body_end, mark);
}

// Whether an object starting at `object_at` is short enough for the records' offsets.
bool JsonReader::fits_compact(std::size_t object_at) const noexcept {
  return text_.size() - object_at <= UINT32_MAX;
}

// Whether a listed object out of key order is better copied again from the text in key order
// (see write_members_in_order) than put in order by moving its members' texts: when it has more
// large members than are rotated in place (see MemberReorder), all of them recopyable. Whether the
// members are linear is `all_linear` for all of them, or else noted in each.
bool JsonReader::wants_two_passes(std::size_t first, std::size_t object_at, std::size_t body_start,
                                  std::size_t body_end,
                                  std::optional<bool> all_linear) const noexcept {
  if (body_end - body_start <= reorder_at_once_limit || !fits_compact(object_at)) return false;
  const CopiedMember* const begin = buffers_->copied_members.data() + first;
  const std::size_t count = buffers_->copied_members.size() - first;
  std::size_t large = 0;
  bool ordered = true;
  for (std::size_t i = 0; i < count; ++i) {
    // Not value_or: a member's own note is unset when all_linear is given.
    const bool linear = all_linear.has_value() ? *all_linear : begin[i].linear;
    if (!is_recopyable(begin[i], linear)) return false;
    if (begin[i].end - begin[i].start >= large_piece) ++large;
    if (i != 0 && compare_copied_keys(begin[i - 1], begin[i]) >= 0) ordered = false;
  }
  return !ordered && large > MemberReorder::max_rotated_pieces;
}

// Turns the listed members of an object, written in the order of the text, into the records of
// the first pass of write_members_in_order, in place of their texts.
void JsonReader::record_listed_members(std::size_t first, std::size_t object_at,
                                       std::size_t body_start, TextBuffer& out) {
  const CopiedMember* const begin = buffers_->copied_members.data() + first;
  const std::size_t count = buffers_->copied_members.size() - first;
  const std::size_t first_record = records_start(body_start);
  out.truncate(body_start);
  const std::size_t size = first_record - body_start + count * sizeof(MemberRecord);
  out.take_until(out.room(size) + size);
  for (std::size_t i = 0; i < count; ++i) {
    // Every key is in the text: a plain member's key holds no escape.
    const MemberRecord record{begin[i].key_prefix,
                              static_cast<std::uint32_t>(begin[i].key_at - 1 - object_at),
                              static_cast<std::uint32_t>(begin[i].end - begin[i].start)};
    std::memcpy(out.data() + first_record + i * sizeof(MemberRecord), &record, sizeof record);
  }
}

// The key of a recorded member, in the text: it holds no escape, so it ends at the first quote.
std::string_view JsonReader::recorded_key(std::size_t object_at,
                                          const MemberRecord& record) const noexcept {
  const std::size_t from = object_at + record.at + 1;
  const std::size_t quote = find_string_special(text_.data(), text_.size(), from);
  return text_.substr(from, quote - from);
}

// The second pass of an object of small members out of key order. The cursor is at its "}",
// the records of its members (in the order of the text) fill the output from its body on. Sorts
// them by key, keeping the last member of a repeated key, moves them to the end of the space the
// body is to take, and copies each member again from the text, in key order, into the body: a
// member's text never reaches the records still to be read, so the body and the records share
// their memory.
bool JsonReader::write_members_in_order(std::size_t object_at, std::size_t body_start,
                                        TextBuffer& out) {
  ++orderings_;
  const std::size_t first_record = records_start(body_start);
  std::size_t count = (out.size() - first_record) / sizeof(MemberRecord);
  MemberRecord* records = records_at(out, first_record);
  const auto compare = [&](const MemberRecord& a, const MemberRecord& b) {
    if (a.key_prefix != b.key_prefix) return a.key_prefix < b.key_prefix ? -1 : 1;
    return compare_key_bytes(recorded_key(object_at, a), recorded_key(object_at, b));
  };
  // Among members of one key, the one later in the text last.
  std::sort(records, records + count, [&](const MemberRecord& a, const MemberRecord& b) {
    const int order = compare(a, b);
    return order != 0 ? order < 0 : a.at < b.at;
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 1 < count && compare(records[i], records[i + 1]) == 0) continue;
    records[kept++] = records[i];
  }
  count = kept;
  // Where the records go: far enough on that writing member i, with what a copy writes past it,
  // ends before record i + 1.
  std::size_t lowest = first_record;
  std::size_t written = 0;
  for (std::size_t i = 0; i < count; ++i) {
    written += records[i].size + (i == 0 ? 0 : 1);
    const std::size_t reach = body_start + written + copy_overrun;
    const std::size_t next_record = (i + 1) * sizeof(MemberRecord);
    if (reach > next_record) lowest = std::max(lowest, records_start(reach - next_record));
  }
  const std::size_t records_size = count * sizeof(MemberRecord);
  if (lowest + records_size > out.size()) out.room(lowest + records_size - out.size());
  std::memmove(out.data() + lowest, out.data() + first_record, records_size);
  out.truncate(body_start);

  const std::size_t close_at = cursor_;
  for (std::size_t i = 0; i < count; ++i) {
    const MemberRecord record = *records_at(out, lowest + i * sizeof(MemberRecord));
    if (i != 0) out.push_back(',');
    cursor_ = object_at + record.at;
    CopiedMember member;
    // The copy gives what the first pass gave, or declines.
    if (!copy_member(out, member) || member.end - member.start != record.size) return false;
  }
  cursor_ = close_at;
  return true;
}

// In the first pass of an object copied in two passes, a member that is not small or whose key
// holds an escape (`current`, just written after the records) ends it: the members recorded are
// copied again from the text, in the order of the text, and listed, and `current` is moved to
// follow them, with the objects noted for ordering inside it.
bool JsonReader::write_recorded_members(std::size_t object_at, std::size_t body_start,
                                        CopiedMember& current,
                                        const MemberReorderMark& reorder_mark, TextBuffer& out) {
  const std::size_t first_record = records_start(body_start);
  const std::size_t count = (current.start - first_record) / sizeof(MemberRecord);
  std::size_t bodies = 0;
  for (std::size_t i = 0; i < count; ++i)
    bodies += records_at(out, first_record + i * sizeof(MemberRecord))->size;
  const std::size_t size = current.end - current.start;
  const std::size_t to = body_start + bodies + count;  // the commas included
  if (to + size + copy_overrun > out.size()) out.room(to + size + copy_overrun - out.size());
  std::memmove(out.data() + to, out.data() + current.start, size);
  const std::size_t shift = to - current.start;  // modulo the size's range: may move back
  buffers_->reorder.shift_since(reorder_mark, shift);
  current.start = to;
  current.end = to + size;
  // The last member copied before it may write a little past its own text.
  char kept_bytes[copy_overrun];
  const std::size_t kept_size = std::min(size, copy_overrun);
  std::memcpy(kept_bytes, out.data() + to, kept_size);

  const std::size_t resume_at = cursor_;
  cursor_ = object_at + 1;
  out.truncate(body_start);
  for (std::size_t i = 0; i < count; ++i) {
    if (object_step(i == 0) != Step::more) return false;
    if (i != 0) out.push_back(',');
    --cursor_;
    CopiedMember member;
    const std::size_t orderings = orderings_;
    if (!copy_member(out, member)) return false;
    member.linear = orderings == orderings_;
    list_member(buffers_->copied_members, member);
  }
  if (count != 0) out.push_back(',');
  if (out.size() != to) return false;
  std::memcpy(out.data() + to, kept_bytes, kept_size);
  out.take_until(out.data() + current.end);
  list_member(buffers_->copied_members, current);
  cursor_ = resume_at;
  return true;
}

}  // namespace json
