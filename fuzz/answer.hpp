#pragma once

// The text the engine answers to one line, for the targets that compare or check it.

#include <string>
#include <string_view>
#include <utility>

#include "check.hpp"
#include "json/string_sink.hpp"
#include "serve.hpp"

namespace fuzz {

struct Answer {
  std::string response;  // without a line end
  bool stop = false;
};

// What the engine's general path alone answers to one line (already stripped of its line end):
// the targets hold the quick paths to it.
inline Answer answer_line(std::string_view line) {
  engine::Answer answer = engine::answer_line(line, engine::Paths::general_only);
  json::StringSink sink;
  FUZZ_CHECK(engine::write_response(sink, answer.response), "a string sink never fails");
  return {std::move(sink.text), answer.stop_requested};
}

}  // namespace fuzz
