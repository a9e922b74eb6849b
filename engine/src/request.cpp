// Request decoding. The request's own object or array is read step by step rather than as a
// whole value: the members it needs are built, every other member is only checked and skipped,
// and each way of not being a request gets its own exact error at its own column.

#include "request.hpp"

#include <optional>
#include <utility>

#include "json/reader.hpp"
#include "json/reader_messages.hpp"
#include "json/shape_errors.hpp"
#include "quick/decoder.hpp"
#include "texts.hpp"

namespace engine {

using json::JsonReader;
using json::JsonValue;

namespace {

// The fields of a request as they are being read.
struct RequestFields {
  std::optional<JsonValue> id;
  std::optional<std::string> cmd;
  std::optional<JsonValue> args;
};

json::Status read_value_into(JsonReader& reader, std::optional<JsonValue>& slot) {
  json::Parsed<JsonValue> value = reader.read_value();
  if (!value) return std::move(value).error();
  slot.emplace(std::move(value).value());
  return {};
}

// `cmd` must be a string; anything else is described in an "invalid type" error.
json::Status read_cmd(JsonReader& reader, std::optional<std::string>& slot) {
  int next = reader.skip_whitespace();
  if (next < 0) return reader.error_at_next_byte(std::string(json::messages::eof_value));
  if (next != '"') return reader.invalid_type_at_cursor(texts::expected_cmd);
  reader.consume_byte();
  json::Parsed<std::string_view> text = reader.read_string();
  if (!text) return std::move(text).error();
  slot.emplace(*text);
  return {};
}

json::Status read_object_members(JsonReader& reader, RequestFields& fields) {
  for (;;) {
    json::Parsed<bool> more = reader.next_object_key();
    if (!more) return std::move(more).error();
    if (!*more) break;
    json::Parsed<std::string_view> key = reader.read_string();
    if (!key) return std::move(key).error();

    std::optional<JsonValue>* value_slot = nullptr;
    bool is_cmd = false;
    if (*key == request_keys::id) {
      value_slot = &fields.id;
    } else if (*key == request_keys::args) {
      value_slot = &fields.args;
    } else if (*key == request_keys::cmd) {
      is_cmd = true;
    }
    bool repeated = value_slot ? value_slot->has_value() : is_cmd && fields.cmd.has_value();
    if (repeated) return json::duplicate_field_error(*key);

    if (json::Status colon = reader.read_colon(); !colon) return colon;
    json::Status member = value_slot ? read_value_into(reader, *value_slot)
                          : is_cmd   ? read_cmd(reader, fields.cmd)
                                     : reader.skip_value();
    if (!member) return member;
  }
  if (!fields.id) return json::missing_field_error(request_keys::id);
  if (!fields.cmd) return json::missing_field_error(request_keys::cmd);
  return {};
}

json::Status read_array_elements(JsonReader& reader, RequestFields& fields) {
  json::Parsed<bool> more = reader.next_array_element();
  if (!more) return std::move(more).error();
  if (!*more) return json::invalid_length_error(0, texts::expected_request_array);
  if (json::Status id = read_value_into(reader, fields.id); !id) return id;

  more = reader.next_array_element();
  if (!more) return std::move(more).error();
  if (!*more) return json::invalid_length_error(1, texts::expected_request_array);
  if (json::Status cmd = read_cmd(reader, fields.cmd); !cmd) return cmd;

  more = reader.next_array_element();
  if (!more) return std::move(more).error();
  if (*more) return read_value_into(reader, fields.args);
  return {};
}

// Reads the request's own array or object; the closing bracket is read whether or not the
// members were, and the first error met is the one kept. Record errors made without a position
// are stamped where the closing step left the cursor.
json::Status read_record(JsonReader& reader, bool is_array, RequestFields& fields) {
  if (json::Status entered = reader.enter_nested(); !entered) return entered;
  reader.consume_byte();
  json::Status members =
      is_array ? read_array_elements(reader, fields) : read_object_members(reader, fields);
  reader.leave_nested();
  json::Status closed = is_array ? reader.close_array() : reader.close_object();
  if (!members) return reader.stamp_position(std::move(members).error());
  return closed;
}

json::Status read_request(JsonReader& reader, RequestFields& fields) {
  int next = reader.skip_whitespace();
  if (next < 0) return reader.error_at_next_byte(std::string(json::messages::eof_value));
  if (next != '[' && next != '{') return reader.invalid_type_at_cursor(texts::expected_request);
  if (json::Status record = read_record(reader, next == '[', fields); !record) return record;
  return reader.expect_end();
}

}  // namespace

json::Parsed<Request> decode_request(std::string_view line, Paths paths) {
  if (paths == Paths::quick_first) {
    if (Request quick; quick::decode_request(line, quick)) return quick;
  }
  RequestFields fields;
  {
    JsonReader reader(line);
    if (json::Status read = read_request(reader, fields); !read) return std::move(read).error();
  }
  Request request;
  request.id = std::move(*fields.id);
  request.cmd = std::move(*fields.cmd);
  if (fields.args) request.args = std::move(*fields.args);
  return request;
}

JsonValue salvage_id(std::string_view line) {
  json::Parsed<JsonValue> whole = json::parse_json_value(line);
  if (!whole || !whole->is_object()) return JsonValue();
  JsonValue* id = whole->as_object().find(request_keys::id);
  return id ? std::move(*id) : JsonValue();
}

}  // namespace engine
