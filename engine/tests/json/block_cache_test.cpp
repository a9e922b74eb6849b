#include "json/block_cache.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace json {
namespace {

// Each case runs on a thread of its own, so that it starts from an empty cache.
template <class Body>
void on_fresh_thread(Body body) {
  std::thread thread(body);
  thread.join();
}

TEST(BlockCache, ReleasedBlockServesTheNextRequestOfItsSizeClass) {
  on_fresh_thread([] {
    void* first = BlockCache::allocate(40);
    std::memset(first, 0xAB, 48);  // the whole class size is usable
    BlockCache::release(first, 40);
    EXPECT_EQ(BlockCache::cached_bytes(), 48u);
    EXPECT_EQ(BlockCache::allocate(33), first);  // 33 to 48 bytes share the class
    EXPECT_EQ(BlockCache::cached_bytes(), 0u);
    void* other_class = BlockCache::allocate(49);
    EXPECT_NE(other_class, first);
    BlockCache::release(other_class, 49);
    BlockCache::release(first, 33);
    EXPECT_EQ(BlockCache::cached_bytes(), 48u + 64u);
  });
}

TEST(BlockCache, LargeBlocksAreNotKept) {
  on_fresh_thread([] {
    void* small = BlockCache::allocate(16);
    BlockCache::release(small, 16);  // opens the cache
    const std::size_t before = BlockCache::cached_bytes();
    void* large = BlockCache::allocate(BlockCache::class_count * BlockCache::granule + 1);
    BlockCache::release(large, BlockCache::class_count * BlockCache::granule + 1);
    EXPECT_EQ(BlockCache::cached_bytes(), before);
  });
}

TEST(BlockCache, KeepsNoMoreThanItsLimit) {
  on_fresh_thread([] {
    const std::size_t size = BlockCache::class_count * BlockCache::granule;
    std::vector<void*> blocks(BlockCache::max_cached_bytes / size + 8);
    for (void*& block : blocks)
      block = BlockCache::allocate(size);
    for (void* block : blocks)
      BlockCache::release(block, size);
    EXPECT_EQ(BlockCache::cached_bytes(), BlockCache::max_cached_bytes);
  });
}

}  // namespace
}  // namespace json
