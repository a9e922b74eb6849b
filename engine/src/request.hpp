#pragma once

// Request decoding: a line's text into the request it holds (id, command name, arguments), or
// the reading error that says why it is not one.

#include <string>
#include <string_view>

#include "json/parse_error.hpp"
#include "json/value.hpp"
#include "quick/paths.hpp"

namespace engine {

// The keys of a request object.
namespace request_keys {
inline constexpr std::string_view id = "id";
inline constexpr std::string_view cmd = "cmd";
inline constexpr std::string_view args = "args";
}  // namespace request_keys

// One decoded request line.
struct Request {
  json::JsonValue id;
  std::string cmd;
  json::JsonValue args;  // null when absent
};

// Decodes one line (without its line end): an object with "id", "cmd" and optionally "args"
// among any other keys, or an array [id, cmd] or [id, cmd, args]. The quick decoder
// (quick/decoder.hpp) takes the usual spellings first unless `paths` says otherwise.
json::Parsed<Request> decode_request(std::string_view line, Paths paths = Paths::quick_first);

// The id to report for a line that is not a request: its "id" when the whole line is a JSON
// object that has one, else null.
json::JsonValue salvage_id(std::string_view line);

}  // namespace engine
