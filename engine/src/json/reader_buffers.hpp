#pragma once

// The memory a reader works in, borrowed from the thread's set (reader_buffers.cpp), and the
// members a copy lists. Included only by the reader's own files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "json/member_reorder.hpp"
#include "json/value.hpp"

namespace json {

// A member of an object being copied (see reader_copy.cpp): where its key is, and where the
// member's written text starts and ends in the output.
struct CopiedMember {
  std::uint64_t key_prefix;  // see key_order.hpp
  std::size_t key_at;        // in the text, or in the copied keys when `key_decoded`
  std::size_t key_size;
  std::size_t start;
  std::size_t end;
  bool key_decoded;
  // Copying it put no object in key order, so copying it again costs one copy; noted only for
  // the members of long objects (see copy_long_object).
  bool linear;
};

// The memory a reader works in: the stacks on which arrays and objects are built, and the
// scratch buffer for escaped strings (and for the bracket stack when skipping, and the pieces
// set aside while a copy puts members in key order).
struct ReaderBuffers {
  std::string scratch;
  // The finished items of the arrays and objects being read, innermost level on top; each
  // level moves its items out into one exactly sized allocation when it closes.
  std::vector<JsonValue> values;
  std::vector<JsonMember> members;
  // When a value is copied instead: the members of the objects open, innermost on top, and
  // the decoded texts of their keys that held escapes; the body of a small object being put in
  // key order; the large objects whose members are to be put in key order at the end.
  std::vector<CopiedMember> copied_members;
  std::string copied_keys;
  std::vector<char> reordered_body;
  MemberReorder reorder;
};

}  // namespace json
