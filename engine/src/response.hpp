#pragma once

// The response to one request line and its JSON text. The error codes are generated from
// engine/protocol_names.json (protocol_names.hpp).

#include <string>
#include <string_view>
#include <utility>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "protocol_names.hpp"

namespace engine {

// The fixed pieces of a response's text, around the id, the result or the error's code and
// message. None needs an escape. Every response is written with them, the quick answers too.
namespace envelope {
inline constexpr std::string_view before_id = R"({"id":)";
inline constexpr std::string_view before_result = R"(,"ok":true,"result":)";
inline constexpr std::string_view after_result = "}";
inline constexpr std::string_view before_code = R"(,"ok":false,"error":{"code":")";
inline constexpr std::string_view before_message = R"(","message":)";
inline constexpr std::string_view after_message = "}}";
}  // namespace envelope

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
