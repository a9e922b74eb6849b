// The per-thread lists of released value blocks (see block_cache.hpp): opened on a thread's
// first release, emptied when the thread ends.

#include "json/block_cache.hpp"

namespace json {

constinit thread_local BlockCache::State BlockCache::state = {};

// Its destructor runs when the thread ends (for the main thread, at exit).
struct BlockCacheOwner {
  ~BlockCacheOwner() { BlockCache::return_all(); }
};

void BlockCache::release_uncached(void* memory, std::size_t bytes) noexcept {
  if (!state.opened && bytes <= largest_kept) {
    state.opened = true;
    static thread_local BlockCacheOwner owner;
    static_cast<void>(owner);
    state.limit = max_cached_bytes;
    release(memory, bytes);
    return;
  }
  ::operator delete(memory);
}

void BlockCache::return_all() noexcept {
  state.limit = 0;
  for (FreeBlock*& head : state.free) {
    while (head != nullptr) {
      FreeBlock* block = head;
      head = block->next;
      unpoison(block, sizeof(FreeBlock));
      ::operator delete(block);
    }
  }
  state.cached_bytes = 0;
}

}  // namespace json
