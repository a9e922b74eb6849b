#pragma once

#include <cstddef>

namespace engine {

// Fixes the C library allocator's thresholds for returning memory (see heap_settings.cpp).
void settle_heap_thresholds() noexcept;

// Called after a block was resized from `old_size` to `new_size` bytes: when it has just left the
// heap for a mapping of its own, gives the pages of free heap memory back to the system.
void release_outgrown_heap(std::size_t old_size, std::size_t new_size) noexcept;

}  // namespace engine
