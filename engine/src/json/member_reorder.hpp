#pragma once

// Putting the members of large copied objects in key order once the whole value is written. A
// copy writes an object's members in the order of the text; an object out of key order whose
// body is large and holds a large member is noted here, with its members to keep in key order,
// and left as written. When the whole value is written, apply() puts every noted object in
// order in one pass over the output, whatever their nesting: each byte moves at most once, large
// pieces are moved in place, and only small pieces are set aside meanwhile.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace json {

class TextBuffer;

// How far the notes of a MemberReorder went at a moment: notes made since then can be shifted
// together.
struct MemberReorderMark {
  std::size_t objects;
  std::size_t spans;
};

class MemberReorder {
 public:
  // Written pieces of at least this many bytes are moved in place when members are put in
  // order; smaller ones are set aside meanwhile.
  static constexpr std::size_t large_piece = 4096;
  // Large pieces are rotated into their final order only when few of them are; many large
  // pieces out of order are set aside with the rest, so that the time stays linear.
  static constexpr std::size_t max_rotated_pieces = 8;

  using Mark = MemberReorderMark;

  bool empty() const noexcept { return objects_.empty(); }
  Mark mark() const noexcept;
  // An object's members to keep, in key order, each by where its text starts and ends in the
  // output; then the object itself, by its body, with the mark taken before its members.
  void add_member(std::size_t start, std::size_t end);
  void note_object(std::size_t body_start, std::size_t body_end, Mark mark);
  // The texts noted since `mark` have moved by `shift` bytes (modulo the size's range).
  void shift_since(Mark mark, std::size_t shift) noexcept;

  // Puts the noted objects of the value written into `out` from `value_start` on in order, and
  // forgets them; `aside` is scratch memory for the small pieces.
  void apply(std::size_t value_start, TextBuffer& out, std::string& aside);
  void clear() noexcept {
    objects_.clear();
    spans_.clear();
    large_.clear();
  }

  // For a buffer set kept between lines: empties the notes, letting go of memory beyond
  // `max_kept_bytes` a list grew to. Inline: a reader returns its buffers after every line.
  void empty_for_reuse(std::size_t max_kept_bytes) noexcept {
    empty_list(objects_, max_kept_bytes);
    empty_list(spans_, max_kept_bytes);
    empty_list(large_, max_kept_bytes);
  }

 private:
  struct NotedObject {
    std::size_t body_start;
    std::size_t body_end;
    std::size_t first_span;
    std::size_t span_count;
  };
  struct Span {
    std::size_t start;
    std::size_t end;
  };
  // A large piece: `size` bytes at `from` in the output that end up at `to`.
  struct Piece {
    std::size_t from;
    std::size_t size;
    std::size_t to;
  };
  // In place of where a piece was written: a comma between reordered members.
  static constexpr std::size_t comma_piece = SIZE_MAX;

  template <class List>
  static void empty_list(List& list, std::size_t max_kept_bytes) noexcept {
    list.clear();
    if (list.capacity() * sizeof(typename List::value_type) > max_kept_bytes) List().swap(list);
  }
  template <class Visit>
  void visit_pieces(std::size_t from, std::size_t to, std::size_t first, std::size_t last,
                    Visit& visit) const;

  std::vector<NotedObject> objects_;
  std::vector<Span> spans_;
  std::vector<Piece> large_;
};

}  // namespace json
