// The response's JSON text. Its fixed keys and punctuation need no escapes, so they go out as
// ready-made pieces; the id, result and error texts are written by the JSON writer.

#include "response.hpp"

namespace engine {

bool write_response(json::JsonSink& sink, const Response& response) {
  if (!sink.append("{\"id\":") || !json::write_json_value(response.id, sink)) return false;
  if (response.ok) {
    if (!sink.append(",\"ok\":true,\"result\":")) return false;
    const bool result_written = response.written_result.empty()
                                    ? json::write_json_value(response.result, sink)
                                    : sink.append(response.written_result);
    return result_written && sink.append("}");
  }
  return sink.append(",\"ok\":false,\"error\":{\"code\":") &&
         json::write_json_string(response.error.code, sink) && sink.append(",\"message\":") &&
         json::write_json_string(response.error.message, sink) && sink.append("}}");
}

}  // namespace engine
