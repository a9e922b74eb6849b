// One request line through decoding, the command and the response writer: whatever the line,
// the answer is one compact line of JSON, an object whose members are "id", "ok" and then
// exactly one of "result" and "error", in that order; the error's code is one of the codes of
// engine/protocol_names.json, an error of a command is one that its entry lists with its message,
// and the command table decides what a decoded request gets. A line
// that a quick answer of the table takes gets the same answer from it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "answer.hpp"
#include "check.hpp"
#include "commands.hpp"
#include "json/reader.hpp"
#include "json_text.hpp"
#include "lines.hpp"
#include "protocol_names.hpp"
#include "quick/paths.hpp"
#include "request.hpp"
#include "texts.hpp"

namespace {

using json::JsonReader;

// Reads the next key of the object being stepped through and checks that it is `expected`.
void expect_key(JsonReader& reader, std::string_view expected, std::string_view response) {
  json::Parsed<bool> more = reader.next_object_key();
  FUZZ_CHECK(more && *more, response);
  json::Parsed<std::string_view> key = reader.read_string();
  FUZZ_CHECK(key && *key == expected, response);
  FUZZ_CHECK(reader.read_colon(), response);
}

void expect_object_end(JsonReader& reader, std::string_view response) {
  json::Parsed<bool> more = reader.next_object_key();
  FUZZ_CHECK(more && !*more, response);
  FUZZ_CHECK(reader.close_object(), response);
}

std::string read_string_member(JsonReader& reader, std::string_view key,
                               std::string_view response) {
  expect_key(reader, key, response);
  json::Parsed<json::JsonValue> value = reader.read_value();
  FUZZ_CHECK(value && value->is_string(), response);
  return std::string(value->as_string());
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}
bool starts_with(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// Whether `message` is the message of `pieces` (protocol_names.hpp) with some text in each of
// its varying parts.
bool fits(std::string_view message, std::span<const std::string_view> pieces) {
  if (pieces.size() == 1) return message == pieces[0];
  if (!starts_with(message, pieces.front()) || !ends_with(message, pieces.back())) return false;
  std::size_t at = pieces.front().size();
  const std::size_t end = message.size() - pieces.back().size();
  if (at > end) return false;
  for (std::string_view piece : pieces.subspan(1, pieces.size() - 2)) {
    const std::size_t found = message.substr(0, end).find(piece, at);
    if (found == std::string_view::npos) return false;
    at = found + piece.size();
  }
  return true;
}

// "not a request: " and a reading error positioned on line 1, within the line.
void check_bad_request_message(std::string_view message, std::string_view line) {
  FUZZ_CHECK(fits(message, engine::code_messages::bad_request.pieces), message);
  constexpr std::string_view position = " at line 1 column ";
  std::size_t at = message.rfind(position);
  FUZZ_CHECK(at != std::string_view::npos, message);
  std::string_view column = message.substr(at + position.size());
  FUZZ_CHECK(!column.empty() && column.size() <= 20, message);
  std::uint64_t value = 0;
  for (char c : column) {
    FUZZ_CHECK(c >= '0' && c <= '9', message);
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  FUZZ_CHECK(column == "0" || column[0] != '0', message);
  FUZZ_CHECK(value <= line.size(), message);
}

bool is_error_code(std::string_view code) {
  for (std::string_view known : engine::codes::all) {
    if (code == known) return true;
  }
  return false;
}

// What the line is to the general decoder and the command table: not a request, a request for
// no command, or a request for a command of the table.
struct Expectation {
  bool is_request = false;
  std::string cmd;
  const engine::Command* command = nullptr;
  const engine::CommandEntry* entry = nullptr;  // that command's entry
};

Expectation expectation_of(std::string_view line) {
  Expectation expected;
  json::Parsed<engine::Request> request = engine::decode_request(line, engine::Paths::general_only);
  if (!request) return expected;
  expected.is_request = true;
  expected.cmd = request->cmd;
  expected.command = engine::find_command(request->cmd);
  for (const engine::CommandEntry* entry : engine::command_entries::all) {
    if (entry->name == request->cmd) expected.entry = entry;
  }
  FUZZ_CHECK((expected.command == nullptr) == (expected.entry == nullptr), request->cmd);
  return expected;
}

void check_error_body(JsonReader& reader, std::string_view line, const Expectation& expected,
                      std::string_view response) {
  FUZZ_CHECK(reader.skip_whitespace() == '{', response);
  reader.consume_byte();
  std::string code = read_string_member(reader, "code", response);
  std::string message = read_string_member(reader, "message", response);
  expect_object_end(reader, response);
  FUZZ_CHECK(is_error_code(code), response);
  if (!expected.is_request) {
    FUZZ_CHECK(code == engine::codes::bad_request, response);
    check_bad_request_message(message, line);
  } else if (expected.command == nullptr) {
    FUZZ_CHECK(code == engine::codes::unknown_command, response);
    FUZZ_CHECK(message == engine::fill(engine::code_messages::unknown_command, {expected.cmd}),
               response);
  } else {
    // One of the errors that the command's entry lists, with its message.
    const engine::CommandError* error = nullptr;
    for (const engine::CommandError& listed : expected.entry->errors) {
      if (listed.code == code) error = &listed;
    }
    FUZZ_CHECK(error != nullptr, response);
    FUZZ_CHECK(fits(message, error->pieces), response);
  }
}

// Steps through the response text with the reader, so that the order of the members is checked
// as written rather than as an object would sort it.
void check_response(std::string_view response, std::string_view line, bool stop) {
  FUZZ_CHECK(fuzz::is_compact(response), response);
  FUZZ_CHECK(starts_with(response, engine::envelope::before_id), response);
  json::Parsed<json::JsonValue> whole = json::parse_json_value(response);
  FUZZ_CHECK(whole && whole->is_object(), response);
  const Expectation expected = expectation_of(line);

  JsonReader reader(response);
  reader.consume_byte();
  expect_key(reader, "id", response);
  FUZZ_CHECK(reader.read_value(), response);
  expect_key(reader, "ok", response);
  json::Parsed<json::JsonValue> ok = reader.read_value();
  FUZZ_CHECK(ok && ok->is_bool(), response);
  if (ok->as_bool()) {
    FUZZ_CHECK(expected.command != nullptr, response);
    expect_key(reader, "result", response);
    FUZZ_CHECK(reader.read_value(), response);
  } else {
    expect_key(reader, "error", response);
    check_error_body(reader, line, expected, response);
  }
  expect_object_end(reader, response);
  FUZZ_CHECK(reader.expect_end(), response);
  // Only a command whose entry says so stops the engine, and only after a success.
  FUZZ_CHECK(stop == (expected.entry != nullptr && expected.entry->ends_engine), response);
  FUZZ_CHECK(!stop || ok->as_bool(), response);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // The loop hands on only valid UTF-8 without line feeds.
  if (line.find('\n') != std::string_view::npos || !engine::is_valid_utf8(line)) return 0;
  fuzz::Answer answer = fuzz::answer_line(line);
  check_response(answer.response, line, answer.stop);
  // The quick answers take only lines they answer exactly as the general path does.
  json::TextBuffer quick;
  if (engine::answer_quickly(line, quick)) {
    FUZZ_CHECK(quick.view() == answer.response,
               std::string(quick.view()) + "\n  " + answer.response);
  }
  return 0;
}
