#pragma once

// A sink that collects written JSON text in a string, for callers that want the text in memory.

#include <string>
#include <string_view>

#include "json/writer.hpp"

namespace json {

// Collects written text in a string; it never fails.
class StringSink final : public JsonSink {
 public:
  bool write_bytes(std::string_view piece) override {
    text.append(piece);
    return true;
  }
  std::string text;
};

}  // namespace json
