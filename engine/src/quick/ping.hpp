#pragma once

// The quick answer to the usual "ping" lines (see quick/ping.cpp), named in ping's row of the
// command table.

#include <string_view>

#include "json/text_buffer.hpp"

namespace engine::quick {

// When `line` is a "ping" spelled {"id":ID,"cmd":"ping","args":{"echo":VALUE}} or
// [ID,"ping",{"echo":VALUE}] (white space allowed only before ID and VALUE and at the end) and
// reads without error, appends its response text (no line end) to `response` and gives true.
// Otherwise gives false; `response` may then hold part of a text, to be thrown away.
bool answer_ping(std::string_view line, json::TextBuffer& response);

}  // namespace engine::quick
