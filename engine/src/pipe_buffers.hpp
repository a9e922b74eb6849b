#pragma once

namespace engine {

// Gives standard input and standard output larger pipe buffers when they are pipes (see
// pipe_buffers.cpp).
void widen_standard_pipes() noexcept;

}  // namespace engine
