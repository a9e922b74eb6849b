// The buffers that readers on a thread borrow one after another.

#include <cstddef>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/reader_buffers.hpp"

namespace json {

namespace {

// The thread's set of buffers: the engine makes a fresh reader for every line, and would
// otherwise allocate the buffers anew each time. A reader borrows the set when it first needs
// buffers and returns it, emptied, when it ends; a reader that finds the set lent (a reader
// made while another one is alive) makes a set of its own. Memory that a buffer grew beyond
// max_kept_bytes for a huge text is let go when the set is returned.
struct SpareSet {
  ReaderBuffers buffers;
  bool lent = false;
  ~SpareSet();
};
thread_local SpareSet spare_set;
// Set once the thread's set is destroyed, for a reader made after that.
constinit thread_local bool spare_set_gone = false;
SpareSet::~SpareSet() {
  spare_set_gone = true;
}
constexpr std::size_t max_kept_bytes = std::size_t{1} << 20;
// Room for a small request from the start.
constexpr std::size_t initial_items = 16;

template <class Buffer>
void empty_for_reuse(Buffer& buffer) noexcept {
  buffer.clear();
  if (buffer.capacity() * sizeof(typename Buffer::value_type) > max_kept_bytes)
    Buffer().swap(buffer);
}

}  // namespace

void JsonReader::acquire_buffers() {
  if (!spare_set_gone && !spare_set.lent) {
    spare_set.lent = true;
    borrowed_ = true;
    buffers_ = &spare_set.buffers;
  } else {
    buffers_ = new ReaderBuffers;
  }
  if (buffers_->values.capacity() < initial_items) buffers_->values.reserve(initial_items);
  if (buffers_->members.capacity() < initial_items) buffers_->members.reserve(initial_items);
}

void JsonReader::return_buffers() noexcept {
  if (!borrowed_) {
    delete buffers_;
  } else if (!spare_set_gone) {
    empty_for_reuse(buffers_->scratch);
    empty_for_reuse(buffers_->values);
    empty_for_reuse(buffers_->members);
    empty_for_reuse(buffers_->copied_members);
    empty_for_reuse(buffers_->copied_keys);
    empty_for_reuse(buffers_->reordered_body);
    buffers_->reorder.empty_for_reuse(max_kept_bytes);
    spare_set.lent = false;
  }
  borrowed_ = false;
  buffers_ = nullptr;
}

}  // namespace json
