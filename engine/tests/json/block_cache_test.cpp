/*
 * Tests a cache of freed blocks grouped by size class: a released block serves the next request in
 * its class, blocks above largest_kept are not kept, and the cached total stops at
 * max_cached_bytes.
 */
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
    void* first = BlockCache::allocate(35);
    std::memset(first, 0xAB, 40);  // the whole class size is usable
    BlockCache::release(first, 35);
    // Counts the class size, 40, not the 35 requested.
    EXPECT_EQ(BlockCache::cached_bytes(), 40u);
    EXPECT_EQ(BlockCache::allocate(25), first);  // 25 to 40 bytes share the class
    EXPECT_EQ(BlockCache::cached_bytes(), 0u);
    void* other_class = BlockCache::allocate(41);
    EXPECT_NE(other_class, first);
    // A 41-byte request falls in the next class, 56 bytes, so both blocks are kept side by side:
    // 40 + 56.
    BlockCache::release(other_class, 41);
    BlockCache::release(first, 25);
    EXPECT_EQ(BlockCache::cached_bytes(), 40u + 56u);
  });
}

TEST(BlockCache, LargeBlocksAreNotKept) {
  on_fresh_thread([] {
    void* small = BlockCache::allocate(16);
    BlockCache::release(small, 16);  // opens the cache
    const std::size_t before = BlockCache::cached_bytes();
    void* largest = BlockCache::allocate(BlockCache::largest_kept);
    BlockCache::release(largest, BlockCache::largest_kept);
    // A block of exactly largest_kept is still kept, and its full size counts.
    EXPECT_EQ(BlockCache::cached_bytes(), before + BlockCache::largest_kept);
    void* large = BlockCache::allocate(BlockCache::largest_kept + 1);
    BlockCache::release(large, BlockCache::largest_kept + 1);
    EXPECT_EQ(BlockCache::cached_bytes(), before + BlockCache::largest_kept);
  });
}

TEST(BlockCache, KeepsNoMoreThanItsLimit) {
  on_fresh_thread([] {
    const std::size_t size = BlockCache::largest_kept;
    // Eight more blocks than fit, so the limit is sure to be reached; the extra releases are not
    // kept, and the total is the largest whole number of blocks under the limit.
    std::vector<void*> blocks(BlockCache::max_cached_bytes / size + 8);
    for (void*& block : blocks)
      block = BlockCache::allocate(size);
    for (void* block : blocks)
      BlockCache::release(block, size);
    EXPECT_EQ(BlockCache::cached_bytes(), BlockCache::max_cached_bytes / size * size);
  });
}

}  // namespace
}  // namespace json
