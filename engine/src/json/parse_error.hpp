#pragma once

#include <cstdint>
#include <string>

#include "json/result.hpp"

namespace json {

// A failed reading: a message and, once positioned, a 1-based line and a byte column.
// Line 0 means the error has no position yet.
struct JsonParseError {
  std::string message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  // The message, then " at line L column C" when the error has a position.
  std::string text() const;

  friend bool operator==(const JsonParseError&, const JsonParseError&) = default;
};

// The outcome of a reading step: a value, or the error that ended the reading.
template <class T>
using Parsed = Result<T, JsonParseError>;

// A reading step that gives nothing but success or its error.
using Status = Parsed<void>;

}  // namespace json
