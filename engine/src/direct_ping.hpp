#pragma once

// The quick way through the engine for the usual "ping" lines (see direct_ping.cpp).

#include <string_view>

#include "json/text_buffer.hpp"

namespace engine {

// When `line` is a "ping" spelled {"id":ID,"cmd":"ping","args":{"echo":VALUE}} or
// [ID,"ping",{"echo":VALUE}] (white space allowed only before ID and VALUE and at the end) and
// reads without error, appends its response text (no line end) to `response` and gives true.
// Otherwise gives false; `response` may then hold part of a text, to be thrown away.
bool answer_ping_directly(std::string_view line, json::TextBuffer& response);

}  // namespace engine
