// Nearly every line an add-on sends is a "ping" in one of the two request spellings that the
// quick decoder takes (quick/decoder.hpp), with the arguments {"echo":VALUE}. Its response,
// {"id":ID,"ok":true,"result":{"echo":VALUE}}, holds the id and the echoed value written as the
// writer writes them, and the reader can give exactly those bytes while it reads (it copies a
// value, see json/reader_copy.cpp), so these lines are answered without building the id and the
// value, without the request decoder, the command's handler and the response writer.
//
// It relies on: the request spellings and keys (quick/decoder.hpp, request.hpp), the command's
// name and its argument key (protocol_names.json, commands.hpp), the response envelope
// (response.hpp), the reader's copy giving the writer's bytes, and the depth taken for the
// request's own object and the arguments' object, one level each as in the general decoder, so
// that the same values are refused for their nesting. Any other spelling, and any error, is
// declined: the general path then answers the line from its start, with its exact error where
// there is one, and the response is the same either way.

#include "quick/ping.hpp"

#include "commands.hpp"
#include "json/reader.hpp"
#include "quick/decoder.hpp"
#include "quick/joined.hpp"
#include "response.hpp"

namespace engine::quick {

namespace {

// {"echo": -- ping's arguments and its result begin alike.
constexpr std::string_view echo_open = joined<open_object, quote, ping_echo_key, quote, colon>;
constexpr std::string_view ping_name_end = joined<command_names::ping, quote>;

// The fixed bytes of a ping in one request spelling: before the id, between the id and the
// echoed value, and after it.
template <class RequestSpelling>
struct PingSpelling {
  static constexpr std::string_view open = RequestSpelling::open;
  static constexpr std::string_view middle =
      joined<RequestSpelling::before_cmd, ping_name_end, RequestSpelling::before_args, echo_open>;
  static constexpr std::string_view close = joined<close_object, RequestSpelling::close>;
};

// The fixed bytes of its response, around the id and the echoed value.
constexpr std::string_view response_middle = joined<envelope::before_result, echo_open>;
constexpr std::string_view response_close = joined<close_object, envelope::after_result>;

template <class Spelling>
bool answer_spelling(json::JsonReader& reader, json::TextBuffer& response) {
  if (!reader.consume_exact(Spelling::open) || !reader.enter_nested()) return false;
  response.append(envelope::before_id);
  if (!reader.copy_value(response) || !reader.consume_exact(Spelling::middle)) return false;
  // The arguments' object, opened by the fixed bytes.
  if (!reader.enter_nested()) return false;
  response.append(response_middle);
  if (!reader.copy_value(response)) return false;
  if (!reader.consume_exact(Spelling::close) || reader.skip_whitespace() != -1) return false;
  response.append(response_close);
  return true;
}

}  // namespace

bool answer_ping(std::string_view line, json::TextBuffer& response) {
  json::JsonReader reader(line);
  if (line.starts_with(open_array)) {
    return answer_spelling<PingSpelling<ArraySpelling>>(reader, response);
  }
  return answer_spelling<PingSpelling<ObjectSpelling>>(reader, response);
}

}  // namespace engine::quick
