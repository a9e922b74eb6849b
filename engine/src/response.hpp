#pragma once

// The response to one request line, its error codes, and its JSON text.

#include <string>
#include <string_view>
#include <utility>

#include "json/value.hpp"
#include "json/writer.hpp"

namespace engine {

// The error codes: fixed texts that add-ons branch on. Lower-case letters and "_" only, so that
// they are written into the response as they are.
namespace codes {
// The line is not a request: not JSON, or JSON of another shape than a request.
inline constexpr std::string_view bad_request = "bad_request";
// The arguments do not fit the command ("hello" without an unsigned "protocol").
inline constexpr std::string_view bad_args = "bad_args";
// The add-on speaks another protocol than this engine.
inline constexpr std::string_view protocol_mismatch = "protocol_mismatch";
// No command has the requested name.
inline constexpr std::string_view unknown_command = "unknown_command";
}  // namespace codes

struct ErrorBody {
  std::string_view code;  // one of `codes`
  std::string message;
};

// One response line: id, ok, then result (ok) or error (not ok).
struct Response {
  json::JsonValue id;
  bool ok = false;
  json::JsonValue result;
  // The result's text instead, for a result that never changes and is written once ahead.
  std::string_view written_result;
  ErrorBody error;
};

inline Response success(json::JsonValue&& id, json::JsonValue&& result) {
  Response response;
  response.id = std::move(id);
  response.ok = true;
  response.result = std::move(result);
  return response;
}

// `result` is JSON text as the writer writes it, and outlives the response.
inline Response success_written(json::JsonValue&& id, std::string_view result) {
  Response response;
  response.id = std::move(id);
  response.ok = true;
  response.written_result = result;
  return response;
}

inline Response failure(json::JsonValue&& id, std::string_view code, std::string&& message) {
  Response response;
  response.id = std::move(id);
  response.error.code = code;
  response.error.message = std::move(message);
  return response;
}

// Writes the response's JSON text (no line end). False when the sink failed.
bool write_response(json::JsonSink& sink, const Response& response);

}  // namespace engine
