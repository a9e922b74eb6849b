#pragma once

namespace engine {

// Fixes the C library allocator's thresholds for returning memory (see heap_settings.cpp).
void settle_heap_thresholds() noexcept;

}  // namespace engine
