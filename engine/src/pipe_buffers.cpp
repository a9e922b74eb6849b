// The pipe buffers of standard input and standard output, widened at start-up.
//
// Standard output: a response is handed to the descriptor in one write as soon as it is
// complete, but with the usual 64 KiB pipe buffer a response of a few hundred KiB or more cannot
// be taken whole: the engine then waits inside that write until the add-on has read all but the
// last 64 KiB, and only after that reads and answers the next line. With room for a whole
// response of up to 1 MiB, the write returns at once and the add-on reads the response while the
// engine works on the next line.
//
// Standard input: some add-on hosts write a long request in steps of whatever room the pipe has
// and pause between the steps when it is full (Emacs waits for the pipe to drain before its next
// step), so a request of many MiB crawls through a 64 KiB pipe however fast the engine reads.
// A wider pipe lets such a host hand over a megabyte per step.
//
// Nothing else changes: the bytes, their order and every response are the same.

#include "pipe_buffers.hpp"

#include <fcntl.h>

namespace engine {

namespace {

// The largest size an unprivileged process may set by default (/proc/sys/fs/pipe-max-size).
constexpr int wanted_pipe_size = 1 << 20;

void widen_pipe(int descriptor) noexcept {
  // Not a pipe, already as large, or refused (a per-user limit, an older kernel): the buffer
  // stays as it is, which is correct, only slower for long lines.
  const int size = ::fcntl(descriptor, F_GETPIPE_SZ);
  if (size >= 0 && size < wanted_pipe_size) {
    static_cast<void>(::fcntl(descriptor, F_SETPIPE_SZ, wanted_pipe_size));
  }
}

}  // namespace

void widen_standard_pipes() noexcept {
  widen_pipe(0);
  widen_pipe(1);
}

}  // namespace engine
