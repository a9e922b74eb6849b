#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "check.hpp"
#include "json/writer.hpp"
#include "protocol.hpp"

namespace fuzz {

// Collects written JSON text in memory.
class StringSink final : public json::JsonSink {
 public:
  bool write_bytes(std::string_view piece) override {
    text.append(piece);
    return true;
  }
  std::string text;
};

struct Answer {
  std::string response;  // without a line end
  bool stop = false;
};

// What the engine answers to one line (already stripped of its line end): decoding, the
// command and the response text, as the loop runs them.
inline Answer answer_line(std::string_view line) {
  std::variant<engine::Request, engine::Response> decoded = engine::decode_request(line);
  Answer answer;
  engine::Response response;
  if (auto* request = std::get_if<engine::Request>(&decoded)) {
    engine::Dispatched dispatched = engine::dispatch_command(std::move(*request));
    response = std::move(dispatched.response);
    answer.stop = dispatched.stop_requested;
  } else {
    response = std::move(std::get<engine::Response>(decoded));
  }
  StringSink sink;
  FUZZ_CHECK(engine::write_response(sink, response), "a string sink never fails");
  answer.response = std::move(sink.text);
  return answer;
}

}  // namespace fuzz
