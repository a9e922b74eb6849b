#pragma once

// The commands: one table of handlers and quick answers, a row for each entry of
// engine/protocol_names.json (protocol_names.hpp), from which the dispatch, the quick paths tried
// first and the list that "hello" reports are all made. An entry gives its command's name, its
// error messages and whether the engine ends after it; README.md's "Adding a command" lists every
// file that a new command touches.

#include <cstdint>
#include <string_view>

#include "json/text_buffer.hpp"
#include "protocol_names.hpp"
#include "request.hpp"
#include "response.hpp"
#include "version.hpp"

namespace engine {

inline constexpr std::uint32_t ENGINE_PROTOCOL = 1;

// "ping"'s argument, which is also the one member of its result: {"echo": V}.
inline constexpr std::string_view ping_echo_key = argument_keys::ping::echo;

// A command's response, and whether the engine stops after writing it ("shutdown").
struct Answer {
  Response response;
  bool stop_requested = false;
};

// A quick answer: when `line` is one of the usual spellings of its command's request and reads
// without error, appends the whole response text (no line end) to `response` and gives true,
// the same bytes as the general path would give. Otherwise gives false, leaving the line to the
// general path; `response` may then hold part of a text, to be thrown away.
using QuickAnswer = bool (*)(std::string_view line, json::TextBuffer& response);

// One row of the command table, made by `command_row` from the command's entry.
struct Command {
  std::string_view name;
  Response (*run)(Request& request);
  bool stops_engine;         // after its response is written ("shutdown")
  QuickAnswer quick_answer;  // null when the command has none
};

// The row of the command that `entry` describes. A quick answer gives no stop flag (the loop goes
// on after it), so a command that ends the engine cannot have one: such a row does not compile.
consteval Command command_row(const CommandEntry& entry, Response (*run)(Request& request),
                              QuickAnswer quick_answer = nullptr) {
  if (entry.ends_engine && quick_answer != nullptr) {
    throw "a command that ends the engine is answered by the general path alone";
  }
  return {entry.name, run, entry.ends_engine, quick_answer};
}

// The row of the command named `name`, or null.
const Command* find_command(std::string_view name);

// Runs the command the request names, or answers "unknown_command".
Answer dispatch_command(Request&& request);

// Tries the quick answers of the table's rows in turn (see QuickAnswer).
bool answer_quickly(std::string_view line, json::TextBuffer& response);

}  // namespace engine
