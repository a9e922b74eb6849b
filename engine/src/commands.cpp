// The commands. Each handler turns a request into its response; none keeps any state.

#include "commands.hpp"

#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "json/string_sink.hpp"
#include "messages.hpp"

namespace engine {

using json::JsonArray;
using json::JsonNumber;
using json::JsonObject;
using json::JsonString;
using json::JsonValue;

namespace {

struct Command {
  std::string_view name;
  Response (*run)(Request& request);
  bool stops_engine;
};

Response hello(Request& request);
Response ping(Request& request);
Response shutdown(Request& request);

// In the order "hello" lists them.
constexpr Command commands[] = {
    {"hello", hello, false},
    {"ping", ping, false},
    {"shutdown", shutdown, true},
};

// The value under `key` when `args` is an object that has it.
JsonValue* argument(JsonValue& args, std::string_view key) {
  return args.is_object() ? args.as_object().find(key) : nullptr;
}

JsonValue command_names() {
  JsonArray names;
  names.reserve(std::size(commands));
  for (const Command& command : commands)
    names.push_back(JsonValue(command.name));
  return JsonValue(std::move(names));
}

// What "hello" answers when the protocols match. It never changes, so it is written once.
std::string_view hello_result_text() {
  static const std::string text = [] {
    json::JsonMember members[] = {
        {JsonString("protocol"), JsonNumber::from_unsigned(ENGINE_PROTOCOL)},
        {JsonString("engine"), JsonValue(ENGINE_VERSION)},
        {JsonString("commands"), command_names()},
    };
    json::StringSink sink;
    json::write_json_value(JsonObject::from_members(members, std::size(members)), sink);
    return std::move(sink.text);
  }();
  return text;
}

Response hello(Request& request) {
  const JsonValue* protocol = argument(request.args, "protocol");
  std::optional<std::uint64_t> spoken = protocol ? protocol->as_u64() : std::nullopt;
  if (!spoken) {
    return failure(std::move(request.id), codes::bad_args,
                   std::string(messages::hello_needs_protocol));
  }
  if (*spoken != ENGINE_PROTOCOL) {
    std::string message(messages::add_on_speaks);
    message += std::to_string(*spoken);
    message += messages::engine_speaks;
    message += std::to_string(ENGINE_PROTOCOL);
    return failure(std::move(request.id), codes::protocol_mismatch, std::move(message));
  }
  return success_written(std::move(request.id), hello_result_text());
}

// The arguments are released with the request right after this, so the echoed value is moved
// out rather than copied: the written bytes are the same.
Response ping(Request& request) {
  JsonValue* echo = argument(request.args, "echo");
  json::JsonMember member{JsonString("echo"), echo ? std::move(*echo) : JsonValue()};
  return success(std::move(request.id), JsonObject::from_members(&member, 1));
}

Response shutdown(Request& request) {
  return success(std::move(request.id), JsonObject());
}

}  // namespace

Answer dispatch_command(Request&& request) {
  for (const Command& command : commands) {
    if (request.cmd == command.name) return {command.run(request), command.stops_engine};
  }
  std::string message(messages::no_command);
  message += request.cmd;
  message += '"';
  return {failure(std::move(request.id), codes::unknown_command, std::move(message)), false};
}

}  // namespace engine
