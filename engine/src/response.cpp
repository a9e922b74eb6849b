// The response's JSON text. Its fixed keys and punctuation, and the error codes, need no
// escapes, so they go out as ready-made pieces; the id, the result and the error message are
// written by the JSON writer.

#include "response.hpp"

namespace engine {

namespace {

constexpr bool needs_no_escape(std::string_view code) {
  for (char c : code) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}
constexpr bool all_need_no_escape() {
  for (std::string_view code : codes::all) {
    if (!needs_no_escape(code)) return false;
  }
  return true;
}
static_assert(all_need_no_escape());

}  // namespace

bool write_response(json::JsonSink& sink, const Response& response) {
  if (!sink.append(envelope::before_id) || !json::write_json_value(response.id, sink)) return false;
  if (response.ok) {
    if (!sink.append(envelope::before_result)) return false;
    const bool result_written = response.written_result.empty()
                                    ? json::write_json_value(response.result, sink)
                                    : sink.append(response.written_result);
    return result_written && sink.append(envelope::after_result);
  }
  return sink.append(envelope::before_code) && sink.append(response.error.code) &&
         sink.append(envelope::before_message) &&
         json::write_json_string(response.error.message, sink) &&
         sink.append(envelope::after_message);
}

}  // namespace engine
