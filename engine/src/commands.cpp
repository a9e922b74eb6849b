// The commands. Each handler turns a request into its response; none keeps any state. A row may
// also name a quick answer (quick/) for the usual spellings of its command's lines.

#include "commands.hpp"

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "json/string_sink.hpp"
#include "quick/ping.hpp"

namespace engine {

using json::JsonArray;
using json::JsonNumber;
using json::JsonObject;
using json::JsonString;
using json::JsonValue;

namespace {

Response hello(Request& request);
Response ping(Request& request);
Response shutdown(Request& request);

// In the order "hello" lists them, which is the order of protocol_names.json.
constexpr Command commands[] = {
    command_row(command_entries::hello, hello),
    command_row(command_entries::ping, ping, quick::answer_ping),
    command_row(command_entries::shutdown, shutdown),
};

constexpr bool table_follows_entries() {
  if (std::size(commands) != std::size(command_entries::all)) return false;
  for (std::size_t i = 0; i < std::size(commands); ++i) {
    if (commands[i].name != command_entries::all[i]->name) return false;
  }
  return true;
}
static_assert(table_follows_entries(), "one row per entry of protocol_names.json, in its order");

// The value under `key` when `args` is an object that has it.
JsonValue* argument(JsonValue& args, std::string_view key) {
  return args.is_object() ? args.as_object().find(key) : nullptr;
}

JsonValue listed_command_names() {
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
        {JsonString("commands"), listed_command_names()},
    };
    json::StringSink sink;
    json::write_json_value(JsonObject::from_members(members, std::size(members)), sink);
    return std::move(sink.text);
  }();
  return text;
}

Response hello(Request& request) {
  namespace messages = command_messages::hello;
  const JsonValue* protocol = argument(request.args, argument_keys::hello::protocol);
  std::optional<std::uint64_t> spoken = protocol ? protocol->as_u64() : std::nullopt;
  if (!spoken) {
    return failure(std::move(request.id), codes::bad_args, fill(messages::bad_args, {}));
  }
  if (*spoken != ENGINE_PROTOCOL) {
    std::string message = fill(messages::protocol_mismatch,
                               {std::to_string(*spoken), std::to_string(ENGINE_PROTOCOL)});
    return failure(std::move(request.id), codes::protocol_mismatch, std::move(message));
  }
  return success_written(std::move(request.id), hello_result_text());
}

// The arguments are released with the request right after this, so the echoed value is moved
// out rather than copied: the written bytes are the same.
Response ping(Request& request) {
  JsonValue* echo = argument(request.args, ping_echo_key);
  json::JsonMember member{JsonString(ping_echo_key), echo ? std::move(*echo) : JsonValue()};
  return success(std::move(request.id), JsonObject::from_members(&member, 1));
}

Response shutdown(Request& request) {
  return success(std::move(request.id), JsonObject());
}

// The row of the command named `name`, or null. Inline, so that the dispatch compares the names
// in place.
inline const Command* find_row(std::string_view name) {
  for (const Command& command : commands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// One row's quick answer, when it has one, from the text as it was before any attempt. A
// template on the row, so that rows without one cost nothing and the others are direct calls.
template <std::size_t row>
bool try_quick_answer(std::string_view line, json::TextBuffer& response, std::size_t start) {
  constexpr QuickAnswer answer = commands[row].quick_answer;
  // Not `if constexpr`: with the sanitizers a function's address is no constant to compare.
  if (answer == nullptr) return false;
  response.truncate(start);
  return answer(line, response);
}

template <std::size_t... rows>
bool try_quick_answers(std::string_view line, json::TextBuffer& response,
                       std::index_sequence<rows...>) {
  const std::size_t start = response.size();
  return (try_quick_answer<rows>(line, response, start) || ...);
}

}  // namespace

const Command* find_command(std::string_view name) {
  return find_row(name);
}

Answer dispatch_command(Request&& request) {
  if (const Command* command = find_row(request.cmd)) {
    return {command->run(request), command->stops_engine};
  }
  std::string message = fill(code_messages::unknown_command, {request.cmd});
  return {failure(std::move(request.id), codes::unknown_command, std::move(message)), false};
}

bool answer_quickly(std::string_view line, json::TextBuffer& response) {
  return try_quick_answers(line, response, std::make_index_sequence<std::size(commands)>());
}

}  // namespace engine
