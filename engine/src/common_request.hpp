#pragma once

// The quick way through request decoding for the request shape that add-ons send (see
// common_request.cpp).

#include <string_view>

#include "request.hpp"

namespace engine {

// Decodes `line` when it is spelled exactly {"id":ID,"cmd":"NAME"},
// {"id":ID,"cmd":"NAME","args":ARGS}, [ID,"NAME"] or [ID,"NAME",ARGS], white space allowed only
// before and within the values and at the end, and every value reads without error; false
// otherwise, and `out` is then to be ignored.
bool decode_common_request(std::string_view line, Request& out);

}  // namespace engine
