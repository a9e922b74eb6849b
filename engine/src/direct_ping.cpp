// Nearly every line an add-on sends is a "ping" spelled in one of two fixed ways. Its response,
// {"id":ID,"ok":true,"result":{"echo":VALUE}}, holds the id and the echoed value written as the
// writer writes them, and the reader can give exactly those bytes while it reads (it copies a
// value, see json/reader_copy.cpp), so these lines are answered without building the id and the
// value, without the request decoder, the command table and the response writer. The request's
// own object and its arguments' object take one level of depth each, as in the general decoder,
// so the same values are refused for their nesting. Any other spelling, and any error, is
// declined: the general path then answers the line from its start, with its exact error where
// there is one, and the response is the same either way.

#include "direct_ping.hpp"

#include "json/reader.hpp"

namespace engine {

namespace {

// The fixed bytes of a spelling: before the id, between the id and the echoed value, and after.
struct Spelling {
  std::string_view open;
  std::string_view middle;
  std::string_view close;
};
constexpr Spelling object_spelling = {R"({"id":)", R"(,"cmd":"ping","args":{"echo":)", "}}"};
constexpr Spelling array_spelling = {"[", R"(,"ping",{"echo":)", "}]"};

template <const Spelling& spelling>
bool answer_spelling(json::JsonReader& reader, json::TextBuffer& response) {
  if (!reader.consume_exact(spelling.open) || !reader.enter_nested()) return false;
  response.append(R"({"id":)");
  if (!reader.copy_value(response) || !reader.consume_exact(spelling.middle)) return false;
  // The arguments' object, opened by the fixed bytes.
  if (!reader.enter_nested()) return false;
  response.append(R"(,"ok":true,"result":{"echo":)");
  if (!reader.copy_value(response)) return false;
  if (!reader.consume_exact(spelling.close) || reader.skip_whitespace() != -1) return false;
  response.append("}}");
  return true;
}

}  // namespace

bool answer_ping_directly(std::string_view line, json::TextBuffer& response) {
  json::JsonReader reader(line);
  if (line.starts_with('[')) return answer_spelling<array_spelling>(reader, response);
  return answer_spelling<object_spelling>(reader, response);
}

}  // namespace engine
