#pragma once

// The memory blocks of the value model (long strings, the items of arrays and objects) come
// from here. A value tree is built and released in a short time, line after line, and most of
// its blocks are a few dozen bytes: going to the C library's allocator for each one cost more
// than reading the values did. Released blocks are kept on a per-thread free list for each size
// class (up to 504 bytes) and handed out again, which is a few instructions each way. At most
// max_cached_bytes are kept per thread; beyond that, and for larger blocks, memory goes back to the
// allocator at once. The blocks themselves come from ::operator new, so a refused allocation ends
// the process as every other allocation does.

#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TRELVANE_BLOCK_CACHE_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRELVANE_BLOCK_CACHE_POISON 1
#endif
#endif
#if defined(TRELVANE_BLOCK_CACHE_POISON)
#include <sanitizer/asan_interface.h>
#endif

namespace json {

class BlockCache {
 public:
  static constexpr std::size_t class_count = 32;
  // The most memory one thread keeps in released blocks: the values of an ordinary request line
  // many times over. The tree of a long line is not kept: blocks reused from a free list spread
  // over megabytes are slower to fill and read than the allocator's fresh, adjacent memory (an
  // 8 MiB cache made lines of a megabyte of nested objects a quarter slower).
  static constexpr std::size_t max_cached_bytes = std::size_t{64} << 10;

  // The size classes are the sizes the C library allocator hands out anyway (it serves a request
  // from a chunk of the next multiple of 16 bytes, 8 of which are its own): 8, 24, 40, ... 504.
  // Rounding a request up to its class therefore costs no memory.
  static constexpr std::size_t class_index(std::size_t bytes) noexcept { return (bytes + 7) / 16; }
  static constexpr std::size_t class_size(std::size_t index) noexcept { return index * 16 + 8; }
  static constexpr std::size_t largest_kept = (class_count - 1) * 16 + 8;  // the last class

  // A block of at least `bytes` bytes (more than zero), aligned for any scalar type.
  static void* allocate(std::size_t bytes) {
    const std::size_t index = class_index(bytes);
    if (index < class_count) {
      FreeBlock* block = state.free[index];
      if (block != nullptr) {
        unpoison(block, class_size(index));
        state.free[index] = block->next;
        state.cached_bytes -= class_size(index);
        return block;
      }
      // Every block of a class has the class's full size, so any of them serves any request.
      return ::operator new(class_size(index));
    }
    return ::operator new(bytes);
  }

  // Takes back a block from allocate; `bytes` is the size that was asked for.
  static void release(void* memory, std::size_t bytes) noexcept {
    const std::size_t index = class_index(bytes);
    const std::size_t size = class_size(index);
    if (index < class_count && state.cached_bytes + size <= state.limit) {
      auto* block = static_cast<FreeBlock*>(memory);
      block->next = state.free[index];
      state.free[index] = block;
      state.cached_bytes += size;
      poison(block, size);
      return;
    }
    release_uncached(memory, bytes);
  }

  // The bytes held in released blocks on this thread, for tests.
  static std::size_t cached_bytes() noexcept { return state.cached_bytes; }

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  struct State {
    FreeBlock* free[class_count];
    std::size_t cached_bytes;
    // Zero until the thread's first release registers the clean-up at the thread's end, and
    // again after that clean-up: without a limit nothing is kept.
    std::size_t limit;
    bool opened;
  };
  // Plain data with a constant initial value, so that reaching it is a single instruction.
  static constinit thread_local State state;

  friend struct BlockCacheOwner;
  // The release of a block that is not kept, or the first release on the thread.
  static void release_uncached(void* memory, std::size_t bytes) noexcept;
  // At the thread's end: every kept block goes back to the allocator, and none is kept after.
  static void return_all() noexcept;

  static void poison([[maybe_unused]] void* block, [[maybe_unused]] std::size_t size) noexcept {
#if defined(TRELVANE_BLOCK_CACHE_POISON)
    // The link stays readable; a use of the rest after release is reported as one.
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + sizeof(FreeBlock),
                              size - sizeof(FreeBlock));
#endif
  }
  static void unpoison([[maybe_unused]] void* block, [[maybe_unused]] std::size_t size) noexcept {
#if defined(TRELVANE_BLOCK_CACHE_POISON)
    ASAN_UNPOISON_MEMORY_REGION(block, size);
#endif
  }
};

}  // namespace json
