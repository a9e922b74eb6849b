#pragma once

// The quick way through request decoding for the request shape that add-ons send (see
// quick/decoder.cpp), and the two spellings it takes, which the quick "ping" answer extends.

#include <string_view>

#include "quick/joined.hpp"
#include "request.hpp"

namespace engine::quick {

// The two request spellings, each as its fixed bytes: before the id, between the id and the
// command name's opening quote, between the name's closing quote and the arguments, and at the
// end. Built from the request's keys, so that both decoders take the same names.

// {"id":ID,"cmd":"NAME","args":ARGS}
struct ObjectSpelling {
  static constexpr std::string_view key_open = joined<comma, quote>;
  static constexpr std::string_view key_close = joined<quote, colon>;
  static constexpr std::string_view open = joined<open_object, quote, request_keys::id, key_close>;
  static constexpr std::string_view before_cmd =
      joined<key_open, request_keys::cmd, key_close, quote>;
  static constexpr std::string_view before_args = joined<key_open, request_keys::args, key_close>;
  static constexpr std::string_view close = close_object;
};

// [ID,"NAME",ARGS]
struct ArraySpelling {
  static constexpr std::string_view open = open_array;
  static constexpr std::string_view before_cmd = joined<comma, quote>;
  static constexpr std::string_view before_args = comma;
  static constexpr std::string_view close = close_array;
};

// Decodes `line` when it is spelled exactly {"id":ID,"cmd":"NAME"},
// {"id":ID,"cmd":"NAME","args":ARGS}, [ID,"NAME"] or [ID,"NAME",ARGS], white space allowed only
// before and within the values and at the end, and every value reads without error; false
// otherwise, and `out` is then to be ignored.
bool decode_request(std::string_view line, Request& out);

}  // namespace engine::quick
