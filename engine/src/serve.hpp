#pragma once

// The engine loop: every request line answered in order, until the end of input, "shutdown",
// or a failure of a standard stream.

#include <string_view>

#include "commands.hpp"
#include "quick/paths.hpp"
#include "streams.hpp"

namespace engine {

// The answer to one line (without its line end, not blank) by the general path: the decoded
// request's command, or the "bad_request" response when the line is not a request.
Answer answer_line(std::string_view line, Paths paths = Paths::quick_first);

// Writes the response's text and its "\n", and flushes.
IoStatus write_response_line(StdoutWriter& out, const Response& response);

// Answers every line that `in` gives on `out` until the end of input or "shutdown"; gives the
// stream failure that ended it early. The engine tries the quick paths first; the tests also
// serve with the general path alone.
IoStatus serve_lines(StdinReader& in, StdoutWriter& out, Paths paths = Paths::quick_first);

// Reads request lines from standard input and answers each; returns at the end of input or after
// "shutdown"; ends the process on a stream failure.
void run_engine();

}  // namespace engine
