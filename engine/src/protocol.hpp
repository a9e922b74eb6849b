#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "json/value.hpp"
#include "json/writer.hpp"
#include "streams.hpp"
#include "version.hpp"

namespace engine {

inline constexpr std::uint32_t ENGINE_PROTOCOL = 1;

// One decoded request line.
struct Request {
  json::JsonValue id;
  std::string cmd;
  json::JsonValue args;  // null when absent
};

struct ErrorBody {
  std::string_view code;  // one of the engine's fixed codes
  std::string message;
};

// One response line: id, ok, then result (ok) or error (not ok).
struct Response {
  json::JsonValue id;
  bool ok = false;
  json::JsonValue result;
  ErrorBody error;
};

// Decodes one line (without its line end) into a request, or into its "bad_request" response.
std::variant<Request, Response> decode_request(std::string_view line);
// The id to report for a line that is not a request.
json::JsonValue salvage_id(std::string_view line);

struct Dispatched {
  Response response;
  bool stop_requested = false;
};
Dispatched dispatch_command(Request&& request);

// Writes the response's JSON text (no line end). False when the sink failed.
bool write_response(json::JsonSink& sink, const Response& response);

// Answers every line that `in` gives on `out` until the end of input or "shutdown"; gives the
// stream failure that ended it early.
IoResult serve_lines(StdinReader& in, StdoutWriter& out);

// Reads request lines from standard input and answers each; returns at the end of input or after
// "shutdown"; ends the process on a stream failure.
void run_engine();

}  // namespace engine
