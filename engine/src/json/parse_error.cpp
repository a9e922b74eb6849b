/*
 * Formats a parse error as its message, with its line and column appended once it has a position.
 */
#include <string>

#include "json/parse_error.hpp"

namespace json {

std::string JsonParseError::text() const {
  if (line == 0) return message;
  std::string text = message;
  text += " at line ";
  text += std::to_string(line);
  text += " column ";
  text += std::to_string(column);
  return text;
}

}  // namespace json
