#pragma once

#include <cstddef>
#include <string_view>

#include "json/writer.hpp"

namespace bench {

// Accepts every piece and keeps only the count of bytes, so that writing is measured alone.
class DiscardingSink final : public json::JsonSink {
 public:
  bool write_bytes(std::string_view piece) override {
    bytes_ += piece.size();
    return true;
  }
  std::size_t bytes() const noexcept { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

}  // namespace bench
