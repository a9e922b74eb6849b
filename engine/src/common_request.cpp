// Nearly every line an add-on sends is an object with "id", "cmd" and "args" in that order,
// without white space between the members. For that spelling the keys are matched as fixed
// bytes, so the general decoder's steps (each key read and compared, each separator checked,
// each field kept in an optional until the end) are not needed. The line is read by the same
// reader as the general decoder, with the same depth taken for the request's own object, so the
// values come out the same. Any other spelling, and any error, is declined: the general decoder
// then reads the line from its start and gives the exact error, so failures cost one partial
// read more and nothing else changes.

#include "common_request.hpp"

#include <utility>

#include "json/reader.hpp"

namespace engine {

bool decode_common_request(std::string_view line, Request& out) {
  json::JsonReader reader(line);
  if (!reader.consume_exact("{\"id\":")) return false;
  // The request's object is one level, as when the general decoder enters it.
  if (!reader.enter_nested()) return false;

  json::Parsed<json::JsonValue> id = reader.read_value();
  if (!id || !reader.consume_exact(",\"cmd\":\"")) return false;
  json::Parsed<std::string_view> cmd = reader.read_string();
  if (!cmd) return false;
  out.cmd.assign(cmd->data(), cmd->size());

  if (reader.consume_exact(",\"args\":")) {
    json::Parsed<json::JsonValue> args = reader.read_value();
    if (!args) return false;
    out.args = std::move(*args);
  }
  if (!reader.consume_exact("}") || reader.skip_whitespace() != -1) return false;
  out.id = std::move(*id);
  return true;
}

}  // namespace engine
