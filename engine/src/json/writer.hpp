#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

#include "json/value.hpp"

namespace json {

// Where written JSON text goes: each piece is accepted whole, or the sink fails. A failed sink
// keeps its own failure for its owner; the writer stops at once and reports only that it failed.
//
// A sink may open a window of memory that takes pieces directly: `append` copies a piece there
// when it fits, which must be exactly what write_bytes would have done with it, and calls
// write_bytes otherwise. Without a window every piece goes to write_bytes.
class JsonSink {
 public:
  virtual bool write_bytes(std::string_view piece) = 0;

  bool append(std::string_view piece) {
    if (piece.size() <= static_cast<std::size_t>(window_end_ - window_next_)) {
      if (!piece.empty()) std::memcpy(window_next_, piece.data(), piece.size());
      window_next_ += piece.size();
      return true;
    }
    return write_bytes(piece);
  }

  // The free part of the window, for writing pieces in place: `advance(n)` then takes the first
  // n bytes written there, exactly as `append` would have taken them. Empty without a window.
  std::span<char> free_room() const noexcept { return {window_next_, window_end_}; }
  void advance(std::size_t count) noexcept { window_next_ += count; }

 protected:
  ~JsonSink() = default;

  char* window_next_ = nullptr;
  char* window_end_ = nullptr;
};

// Writes the value as compact JSON text. False when the sink failed; writing stopped there.
bool write_json_value(const JsonValue& value, JsonSink& sink);
// Writes the text as a JSON string, quotes included.
bool write_json_string(std::string_view text, JsonSink& sink);
}  // namespace json
