#pragma once

#include <string_view>

// The fixed texts of the reading errors. Add-ons see them word for word, so they never change.
namespace json::messages {

inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_a_string = "key must be a string";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit_exceeded = "recursion limit exceeded";

// The words of the data-shape errors, around the parts that vary.
inline constexpr std::string_view invalid_type = "invalid type: ";       // what was found
inline constexpr std::string_view invalid_length = "invalid length ";    // the count
inline constexpr std::string_view expected = ", expected ";              // then what was wanted
inline constexpr std::string_view missing_field = "missing field ";      // `name`
inline constexpr std::string_view duplicate_field = "duplicate field ";  // `name`
// How an "invalid type" error names what it found.
inline constexpr std::string_view found_integer = "integer `";       // the number, then "`"
inline constexpr std::string_view found_float = "floating point `";  // the float text, then "`"
inline constexpr std::string_view found_null = "null";
inline constexpr std::string_view found_true = "boolean `true`";
inline constexpr std::string_view found_false = "boolean `false`";
inline constexpr std::string_view found_string = "string ";  // then its debug form
inline constexpr std::string_view found_sequence = "sequence";
inline constexpr std::string_view found_map = "map";

}  // namespace json::messages
