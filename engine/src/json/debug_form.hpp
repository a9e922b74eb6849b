#pragma once

// How "invalid type" messages quote a string.

#include <string>
#include <string_view>

namespace json {

// The debug form of a string, as "invalid type" messages quote it: in double quotes, with
// backslash escapes for \0 \t \n \r \\ \" and \u{hex} for characters that are not printable or
// that extend a grapheme.
std::string debug_form(std::string_view text);

}  // namespace json
