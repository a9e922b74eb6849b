#pragma once

namespace engine {

// Gives standard output a larger pipe buffer when it is a pipe (see output_pipe.cpp).
void widen_output_pipe() noexcept;

}  // namespace engine
