// The pipe buffer of standard output, widened at start-up.
//
// A response is handed to the descriptor in one write as soon as it is complete, but with the
// usual 64 KiB pipe buffer a response of a few hundred KiB or more cannot be taken whole: the
// engine then waits inside that write until the add-on has read all but the last 64 KiB, and
// only after that reads and answers the next line. With room for a whole response of up to
// 1 MiB, the write returns at once and the add-on reads the response while the engine works on
// the next line. Nothing else changes: every response still reaches the descriptor, whole and in
// order, before the next line is read.

#include "output_pipe.hpp"

#include <fcntl.h>

namespace engine {

namespace {

// The largest size an unprivileged process may set by default.
constexpr int wanted_pipe_size = 1 << 20;

}  // namespace

void widen_output_pipe() noexcept {
  // Not a pipe, already as large, or refused (a per-user limit, an older kernel): the buffer
  // stays as it is, which is correct, only slower for long responses.
  const int size = ::fcntl(1, F_GETPIPE_SZ);
  if (size >= 0 && size < wanted_pipe_size) {
    static_cast<void>(::fcntl(1, F_SETPIPE_SZ, wanted_pipe_size));
  }
}

}  // namespace engine
