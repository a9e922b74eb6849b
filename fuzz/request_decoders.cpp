// The quick request decoder against the general one, decoder against decoder: every line that the
// quick decoder takes, the general decoder takes too, with the same id, command name and
// arguments, down to the bytes they are written as (number forms, key order, repeated keys).
// Lines that the quick decoder declines are the general decoder's alone and are not compared.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json/string_sink.hpp"
#include "lines.hpp"
#include "quick/decoder.hpp"
#include "request.hpp"

namespace {

std::string written(const json::JsonValue& value) {
  json::StringSink sink;
  FUZZ_CHECK(json::write_json_value(value, sink), "a string sink never fails");
  return std::move(sink.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // The loop hands on only valid UTF-8 without line feeds.
  if (line.find('\n') != std::string_view::npos || !engine::is_valid_utf8(line)) return 0;
  engine::Request quick;
  if (!engine::quick::decode_request(line, quick)) return 0;
  json::Parsed<engine::Request> general = engine::decode_request(line, engine::Paths::general_only);
  FUZZ_CHECK(general, std::string(line) + "\n  the general decoder: " +
                          (general ? std::string() : general.error().text()));
  FUZZ_CHECK(quick.cmd == general->cmd, line);
  FUZZ_CHECK(written(quick.id) == written(general->id), line);
  FUZZ_CHECK(written(quick.args) == written(general->args), line);
  FUZZ_CHECK(quick.id == general->id && quick.args == general->args, line);
  return 0;
}
