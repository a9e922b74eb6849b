// The C library allocator's thresholds for giving memory back to the system, fixed at start-up.
//
// By default they move: after a large block is freed, the allocator raises them to that block's
// size (up to 32 MiB for mapping and 64 MiB for trimming), so that after one long line the
// process may keep tens of MiB that it no longer uses, and before that it maps, faults in and
// unmaps the memory of each line of a few MiB again. Fixed values make both bounded and known:
//   - a block of at least mmap_threshold bytes gets its own mapping and is returned whole when
//     freed (a long line's buffer grows by remapping, without a copy);
//   - at most trim_threshold bytes of free memory are kept at the top of the heap.
// A growing buffer (a long line, a long response) doubles in the heap until it reaches the mapping
// threshold; the heap block it then leaves is free, but its pages stay resident, a few MiB on top
// of the line and its response. They are given back at that moment (see release_outgrown_heap).
// The value blocks of a line are kept apart from this (at most 64 KiB, see json/block_cache.hpp).

#include "heap_settings.hpp"

#include <malloc.h>

namespace engine {

namespace {

constexpr int mmap_threshold = 4 << 20;
constexpr int trim_threshold = 16 << 20;

}  // namespace

void settle_heap_thresholds() noexcept {
  // A refusal leaves the allocator's own behaviour, which is correct, only less predictable.
  static_cast<void>(::mallopt(M_MMAP_THRESHOLD, mmap_threshold));
  static_cast<void>(::mallopt(M_TRIM_THRESHOLD, trim_threshold));
}

void release_outgrown_heap(std::size_t old_size, std::size_t new_size) noexcept {
  if (old_size < std::size_t{mmap_threshold} && new_size >= std::size_t{mmap_threshold})
    static_cast<void>(::malloc_trim(0));
}

}  // namespace engine
