#pragma once

// The commands: one table of names and handlers, from which both the dispatch and the list that
// "hello" reports are made. Adding a command that keeps no state is one row, one handler and
// its wire cases.

#include <cstdint>

#include "request.hpp"
#include "response.hpp"
#include "version.hpp"

namespace engine {

inline constexpr std::uint32_t ENGINE_PROTOCOL = 1;

// A command's response, and whether the engine stops after writing it ("shutdown").
struct Answer {
  Response response;
  bool stop_requested = false;
};

// Runs the command the request names, or answers "unknown_command".
Answer dispatch_command(Request&& request);

}  // namespace engine
