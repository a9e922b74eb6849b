// Skipping checks a value against the grammar and consumes it without building anything. It is
// the walk over a value (walker.hpp) with the other side of each of its options: the open
// brackets are kept one byte each in the scratch buffer, so the depth is not limited; numbers
// are matched but never converted (so no "out of range"), and one cut short by the end of the
// text is an "invalid number"; "\u" escapes take any four hex digits; a control byte in a string
// is reported before it is consumed; and a "," is followed by what the grammar wants next (a
// value, or a key) rather than checked for a closing bracket.

#include "json/reader.hpp"
#include "json/reader_buffers.hpp"
#include "json/walker.hpp"

namespace json {

struct JsonReader::Skipping {
  static constexpr WalkOptions options = checking_walk;
  struct Level {};

  bool string() {
    ++reader.cursor_;
    return reader.check_string();
  }
  bool number() {
    NumberParts unused;
    return reader.scan_number_parts<options>(unused);
  }
  void literal(ValueStart) noexcept {}
  void open_array(Level&) noexcept {}
  void element(Level&, bool) noexcept {}
  bool close_array(Level&) noexcept { return true; }
  void open_object(Level&) noexcept {}
  void member(Level&, bool) noexcept {}
  bool key(Level&) { return reader.check_string(); }
  Member end_member(Level&) noexcept { return Member::next; }
  bool close_object(Level&) noexcept { return true; }

  JsonReader& reader;
};

Status JsonReader::skip_value() {
  Skipping skipping{*this};
  if (!walk(skipping)) return take_failure();
  return {};
}

}  // namespace json
