// Nearly every line an add-on sends is an object with "id", "cmd" and "args" in that order,
// without white space between the members, or the array [id,"cmd",args] written the same way.
// For these spellings the keys and separators are matched as fixed bytes, so the general decoder's
// steps (each key read and compared, each separator checked, each field kept in an optional until
// the end) are not needed. The line is read by the same reader as the general decoder, with the
// same depth taken for the request's own object, so the values come out the same. Any other
// spelling, and any error, is declined: the general decoder then reads the line from its start and
// gives the exact error, so failures cost one partial read more and nothing else changes.
//
// It relies on: the request keys (request.hpp), from which its spellings are built
// (quick/decoder.hpp); the reader's values and strings; and one level of depth for the request's
// own object or array. The fuzz target request_decoders compares it with the general decoder.

#include "quick/decoder.hpp"

#include <utility>

#include "json/reader.hpp"

namespace engine::quick {

namespace {

// A template on the spelling, so that each fixed piece is compared as the constant it is.
template <class Spelling>
bool decode_spelling(json::JsonReader& reader, Request& out) {
  if (!reader.consume_exact(Spelling::open)) return false;
  // The request's own object or array is one level, as when the general decoder enters it.
  if (!reader.enter_nested()) return false;

  json::Parsed<json::JsonValue> id = reader.read_value();
  if (!id || !reader.consume_exact(Spelling::before_cmd)) return false;
  json::Parsed<std::string_view> cmd = reader.read_string();
  if (!cmd) return false;
  out.cmd.assign(cmd->data(), cmd->size());

  if (reader.consume_exact(Spelling::before_args)) {
    json::Parsed<json::JsonValue> args = reader.read_value();
    if (!args) return false;
    out.args = std::move(*args);
  }
  if (!reader.consume_exact(Spelling::close) || reader.skip_whitespace() != -1) return false;
  out.id = std::move(*id);
  return true;
}

}  // namespace

bool decode_request(std::string_view line, Request& out) {
  json::JsonReader reader(line);
  if (line.starts_with(open_array)) return decode_spelling<ArraySpelling>(reader, out);
  return decode_spelling<ObjectSpelling>(reader, out);
}

}  // namespace engine::quick
