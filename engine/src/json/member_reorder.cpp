// Putting the members of large copied objects in key order once the whole value is written (see
// member_reorder.hpp).

#include "json/member_reorder.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "json/text_buffer.hpp"

namespace json {

MemberReorder::Mark MemberReorder::mark() const noexcept {
  return {objects_.size(), spans_.size()};
}

void MemberReorder::add_member(std::size_t start, std::size_t end) {
  spans_.push_back({start, end});
}

void MemberReorder::note_object(std::size_t body_start, std::size_t body_end, Mark mark) {
  objects_.push_back({body_start, body_end, mark.spans, spans_.size() - mark.spans});
}

void MemberReorder::shift_since(Mark mark, std::size_t shift) noexcept {
  for (std::size_t i = mark.objects; i < objects_.size(); ++i) {
    objects_[i].body_start += shift;
    objects_[i].body_end += shift;
  }
  for (std::size_t i = mark.spans; i < spans_.size(); ++i) {
    spans_[i].start += shift;
    spans_[i].end += shift;
  }
}

// Calls visit(from, size) for each piece of the output from `from` to `to` in the order the
// pieces are to be in the end, `from` being where the piece was written, or comma_piece for a
// comma between reordered members: the stretches outside noted objects as they are, and each
// noted object's members in key order, each with the noted objects inside it ordered in turn.
// The noted objects are sorted by where their bodies start; those from `first` to `last` are
// the ones that may lie inside the stretch.
template <class Visit>
void MemberReorder::visit_pieces(std::size_t from, std::size_t to, std::size_t first,
                                 std::size_t last, Visit& visit) const {
  const std::vector<NotedObject>& reorders = objects_;
  // A body inside the stretch starts after its first byte: a member's first byte is its key's
  // quote, and the body of the member's object is further on, while the first member of an
  // object starts where the object's own body starts.
  std::size_t next = static_cast<std::size_t>(
      std::upper_bound(
          reorders.begin() + static_cast<std::ptrdiff_t>(first),
          reorders.begin() + static_cast<std::ptrdiff_t>(last), from,
          [](std::size_t at, const NotedObject& reorder) { return at < reorder.body_start; }) -
      reorders.begin());
  std::size_t at = from;
  while (next < last && reorders[next].body_start < to) {
    const NotedObject reorder = reorders[next];
    // The noted objects inside this one, which are ordered with its members.
    std::size_t inner_end = next + 1;
    while (inner_end < last && reorders[inner_end].body_start < reorder.body_end)
      ++inner_end;
    if (reorder.body_start != at) visit(at, reorder.body_start - at);
    for (std::size_t i = 0; i < reorder.span_count; ++i) {
      if (i != 0) visit(comma_piece, 1);
      const Span span = spans_[reorder.first_span + i];
      if (inner_end == next + 1) {
        visit(span.start, span.end - span.start);
      } else {
        visit_pieces(span.start, span.end, next + 1, inner_end, visit);
      }
    }
    at = reorder.body_end;
    next = inner_end;
  }
  if (to != at) visit(at, to - at);
}

// Puts the members of every noted object of the value written from `value_start` on in key
// order, in place: each byte of the output moves at most once, and only the small pieces are
// set aside meanwhile, so the memory needed beyond the output stays small whatever the nesting.
// - Small pieces (and the commas between reordered members) are copied aside.
// - The large pieces are packed at the start of the value, in the order they were written, then
//   rotated into their final order, which they are in already unless large members change
//   places, and moved to where they end, the last first.
// - The small pieces are written into the gaps left between them.
void MemberReorder::apply(std::size_t value_start, TextBuffer& out, std::string& aside) {
  std::vector<NotedObject>& reorders = objects_;
  std::vector<Piece>& large = large_;
  std::sort(reorders.begin(), reorders.end(),
            [](const NotedObject& a, const NotedObject& b) { return a.body_start < b.body_start; });
  char* const data = out.data();
  aside.clear();
  large.clear();
  std::size_t to = value_start;
  auto set_aside = [&](std::size_t from, std::size_t size) {
    if (from == comma_piece) {
      aside.push_back(',');
    } else if (size < large_piece) {
      aside.append(data + from, size);
    } else {
      large.push_back({from, size, to});
    }
    to += size;
  };
  visit_pieces(value_start, out.size(), 0, reorders.size(), set_aside);
  const std::size_t end = to;

  const auto written_first = [](const Piece& a, const Piece& b) { return a.from < b.from; };
  if (!std::is_sorted(large.begin(), large.end(), written_first) &&
      large.size() > max_rotated_pieces) {
    // The whole value aside, and every piece from there.
    aside.assign(data + value_start, out.size() - value_start);
    to = value_start;
    auto put_back = [&](std::size_t from, std::size_t size) {
      if (from == comma_piece) {
        data[to] = ',';
      } else {
        std::memcpy(data + to, aside.data() + (from - value_start), size);
      }
      to += size;
    };
    visit_pieces(value_start, out.size(), 0, reorders.size(), put_back);
  } else {
    // The large pieces packed in the order they were written, then rotated into their final
    // order (the piece due next to the front of those not yet placed), then spread out.
    std::sort(large.begin(), large.end(), written_first);
    std::size_t packed = value_start;
    for (Piece& piece : large) {
      std::memmove(data + packed, data + piece.from, piece.size);
      piece.from = packed;
      packed += piece.size;
    }
    for (std::size_t i = 0; i < large.size(); ++i) {
      std::size_t due = i;
      for (std::size_t j = i + 1; j < large.size(); ++j) {
        if (large[j].to < large[due].to) due = j;
      }
      if (due == i) continue;
      const Piece moved = large[due];
      std::rotate(data + large[i].from, data + moved.from, data + moved.from + moved.size);
      for (std::size_t j = due; j > i; --j) {
        large[j] = large[j - 1];
        large[j].from += moved.size;
      }
      large[i] = moved;
      large[i].from = large[i + 1].from - moved.size;
    }
    for (std::size_t i = large.size(); i-- > 0;)
      std::memmove(data + large[i].to, data + large[i].from, large[i].size);
    // The small pieces into the gaps, in the order they were set aside.
    std::size_t taken = 0;
    to = value_start;
    auto put_small = [&](std::size_t from, std::size_t size) {
      if (from == comma_piece || size < large_piece) {
        std::memcpy(data + to, aside.data() + taken, size);
        taken += size;
      }
      to += size;
    };
    visit_pieces(value_start, out.size(), 0, reorders.size(), put_small);
  }
  out.truncate(end);
  clear();
  aside.clear();
}

}  // namespace json
