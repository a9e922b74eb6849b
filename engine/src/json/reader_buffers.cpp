// The buffers that readers hand on from one to the next on a thread.

#include <cstddef>
#include <string>
#include <vector>

#include "json/reader.hpp"

namespace json {

namespace {

// The buffers of the last reader on this thread, kept for the next one: the engine makes a
// fresh reader for every line, and would otherwise allocate them anew each time. A reader
// takes them when it first needs them; one that grew beyond max_kept_bytes for a huge text is
// let go.
struct SpareBuffers {
  std::string scratch;
  std::vector<JsonValue> values;
  std::vector<JsonMember> members;
  ~SpareBuffers();
};
thread_local SpareBuffers spare_buffers;
// Set once the thread's spare buffers are destroyed, for a reader that outlives them.
thread_local bool spare_buffers_gone = false;
SpareBuffers::~SpareBuffers() {
  spare_buffers_gone = true;
}
constexpr std::size_t max_kept_bytes = std::size_t{1} << 20;

// Empties the buffer and keeps it as the spare if it is larger than the spare.
template <class Buffer>
void give_back(Buffer& mine, Buffer& spare) noexcept {
  mine.clear();
  const std::size_t bytes = mine.capacity() * sizeof(typename Buffer::value_type);
  if (bytes <= max_kept_bytes && mine.capacity() > spare.capacity()) mine.swap(spare);
}

}  // namespace

void JsonReader::give_back_buffers() noexcept {
  if (spare_buffers_gone) return;
  SpareBuffers& spare = spare_buffers;
  give_back(scratch_, spare.scratch);
  give_back(pending_values_, spare.values);
  give_back(pending_members_, spare.members);
}

void JsonReader::take_spare_stacks() {
  if (!spare_buffers_gone) {
    SpareBuffers& spare = spare_buffers;
    if (spare.values.capacity() > pending_values_.capacity()) pending_values_.swap(spare.values);
    if (spare.members.capacity() > pending_members_.capacity()) {
      pending_members_.swap(spare.members);
    }
  }
  // Without a spare (another reader has it), start with room for a small request at once.
  constexpr std::size_t initial_items = 16;
  if (pending_values_.capacity() < initial_items) pending_values_.reserve(initial_items);
  if (pending_members_.capacity() < initial_items) pending_members_.reserve(initial_items);
}

void JsonReader::take_spare_scratch() noexcept {
  if (spare_buffers_gone) return;
  SpareBuffers& spare = spare_buffers;
  if (spare.scratch.capacity() > scratch_.capacity()) scratch_.swap(spare.scratch);
}

}  // namespace json
