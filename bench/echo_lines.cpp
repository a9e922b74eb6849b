// A line echo used as the floor that the engine is measured against: it reads standard input in
// big blocks and writes every line back unchanged, doing no work beyond finding line ends and
// reusing its buffers.
//
// Built twice. Without a piece limit (echo-line) every line goes out in exactly one write, the
// least any line protocol that flushes each response can do. With ECHO_PIECE_LIMIT=1024
// (echo-1k) each line goes out in writes of at most that many bytes, as a writer with a buffer
// of that size hands a long response over; the last piece of a line is the rest of it.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef ECHO_PIECE_LIMIT
#define ECHO_PIECE_LIMIT 0
#endif

namespace {

constexpr std::size_t block_size = 64 * 1024;

[[noreturn]] void fail() {
  std::_Exit(1);
}

void write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(1, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail();
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

std::size_t read_some(char* into, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(0, into, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) fail();
  }
}

#if ECHO_PIECE_LIMIT == 0
// Whole lines. Input is read straight into one growable buffer, so a line is never copied:
// complete lines are written from where they were read, and only the start of an unfinished
// line moves to the front. A long line grows the buffer with realloc, which the C library can do
// by remapping pages rather than copying them.
void echo_whole_lines() {
  std::size_t capacity = 2 * block_size;
  char* buffer = static_cast<char*>(std::malloc(capacity));
  std::size_t held = 0;  // bytes of an unfinished line at the front
  for (;;) {
    if (capacity - held < block_size) {
      capacity *= 2;
      buffer = static_cast<char*>(std::realloc(buffer, capacity));
    }
    if (buffer == nullptr) fail();
    std::size_t got = read_some(buffer + held, capacity - held);
    if (got == 0) break;
    char* line_start = buffer;
    char* scan = buffer + held;
    char* end = scan + got;
    while (auto* line_end = static_cast<char*>(std::memchr(scan, '\n', end - scan))) {
      write_all(line_start, static_cast<std::size_t>(line_end + 1 - line_start));
      line_start = scan = line_end + 1;
    }
    held = static_cast<std::size_t>(end - line_start);
    if (line_start != buffer) std::memmove(buffer, line_start, held);
  }
  // A last line without a line end.
  write_all(buffer, held);
  std::free(buffer);
}
#endif

#if ECHO_PIECE_LIMIT > 0
constexpr std::size_t piece_limit = ECHO_PIECE_LIMIT;

// Pieces of at most piece_limit bytes: full pieces are written straight from the block; only the
// bytes of a piece that spans blocks are carried over.
class PieceEcho {
 public:
  void take(const char* data, std::size_t size, bool line_ends) {
    if (carried_ > 0) {
      std::size_t take = std::min(size, piece_limit - carried_);
      std::memcpy(carry_ + carried_, data, take);
      carried_ += take;
      data += take;
      size -= take;
      if (carried_ < piece_limit && !line_ends) return;
      flush();
    }
    while (size >= piece_limit) {
      write_all(data, piece_limit);
      data += piece_limit;
      size -= piece_limit;
    }
    if (size == 0) return;
    if (line_ends) {
      write_all(data, size);
    } else {
      std::memcpy(carry_, data, size);
      carried_ = size;
    }
  }
  void flush() {
    if (carried_ == 0) return;
    write_all(carry_, carried_);
    carried_ = 0;
  }

 private:
  char carry_[piece_limit];
  std::size_t carried_ = 0;
};

void echo_pieces() {
  PieceEcho echo;
  std::vector<char> block(block_size);
  for (;;) {
    std::size_t filled = read_some(block.data(), block_size);
    if (filled == 0) break;
    const char* cursor = block.data();
    const char* end = cursor + filled;
    while (cursor < end) {
      auto* line_end = static_cast<const char*>(std::memchr(cursor, '\n', end - cursor));
      const char* stop = line_end ? line_end + 1 : end;
      echo.take(cursor, static_cast<std::size_t>(stop - cursor), line_end != nullptr);
      cursor = stop;
    }
  }
  // A last line without a line end.
  echo.flush();
}
#endif

}  // namespace

int main() {
#if ECHO_PIECE_LIMIT > 0
  echo_pieces();
#else
  echo_whole_lines();
#endif
  return 0;
}
