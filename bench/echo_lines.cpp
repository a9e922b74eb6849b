// A line echo used as the floor that the engine is measured against: it reads standard input in
// big blocks and writes every line back unchanged, doing no work beyond finding line ends.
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

std::size_t read_block(char* block) {
  for (;;) {
    ssize_t got = ::read(0, block, block_size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) fail();
  }
}

// Whole lines: a line inside one block is written straight from the block; a line that spans
// blocks is gathered in a reused buffer first.
class WholeLineEcho {
 public:
  void take(const char* data, std::size_t size, bool line_ends) {
    if (pending_.empty() && line_ends) {
      write_all(data, size);
      return;
    }
    pending_.insert(pending_.end(), data, data + size);
    if (line_ends) flush();
  }
  void flush() {
    if (pending_.empty()) return;
    write_all(pending_.data(), pending_.size());
    pending_.clear();
  }

 private:
  std::vector<char> pending_;
};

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
#endif

template <class Echo>
void echo_stdin(Echo& echo) {
  std::vector<char> block(block_size);
  for (;;) {
    std::size_t filled = read_block(block.data());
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

}  // namespace

int main() {
#if ECHO_PIECE_LIMIT > 0
  PieceEcho echo;
#else
  WholeLineEcho echo;
#endif
  echo_stdin(echo);
  return 0;
}
