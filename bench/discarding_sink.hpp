#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "json/writer.hpp"

namespace bench {

// Takes pieces the way the engine's standard output does: copied into a 1024-byte window, which
// is emptied (discarded) when a piece does not fit; larger pieces are only counted. So writing
// is measured with a realistic copy per piece but without the system calls.
class DiscardingSink final : public json::JsonSink {
 public:
  DiscardingSink() noexcept { reopen(); }

  bool write_bytes(std::string_view piece) override {
    counted_ += static_cast<std::size_t>(window_next_ - buffer_);
    if (piece.size() < sizeof buffer_) {
      std::memcpy(buffer_, piece.data(), piece.size());
      window_next_ = buffer_ + piece.size();
    } else {
      counted_ += piece.size();
      window_next_ = buffer_;
    }
    return true;
  }
  std::size_t bytes() const noexcept {
    return counted_ + static_cast<std::size_t>(window_next_ - buffer_);
  }

 private:
  void reopen() noexcept {
    window_next_ = buffer_;
    window_end_ = buffer_ + sizeof buffer_;
  }

  std::size_t counted_ = 0;
  char buffer_[1024];
};

}  // namespace bench
