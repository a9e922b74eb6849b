#pragma once

#include <string>
#include <string_view>

#include "check.hpp"
#include "json/string_sink.hpp"
#include "json/value.hpp"

namespace fuzz {

// Whether written JSON text is compact: no white space outside strings and no line feed or
// carriage return byte anywhere (inside strings they must have been escaped).
inline bool is_compact(std::string_view text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || c == '\r') return false;
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped byte cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\t') {
      return false;
    }
  }
  return !in_string;
}

inline std::string written_text(const json::JsonValue& value) {
  json::StringSink sink;
  FUZZ_CHECK(json::write_json_value(value, sink), "a string sink never fails");
  return std::move(sink.text);
}

}  // namespace fuzz
