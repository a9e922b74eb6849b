// The engine loop: lines in, decoded, dispatched, and answered one at a time, each response
// flushed before the next line is read.

#include "serve.hpp"

#include <string>
#include <utility>

#include "lines.hpp"
#include "process.hpp"
#include "texts.hpp"

namespace engine {

Answer answer_line(std::string_view line, Paths paths) {
  json::Parsed<Request> request = decode_request(line, paths);
  if (request) return dispatch_command(std::move(*request));
  std::string message = fill(code_messages::bad_request, {request.error().text()});
  return {failure(salvage_id(line), codes::bad_request, std::move(message)), false};
}

IoStatus write_response_line(StdoutWriter& out, const Response& response) {
  StdoutSink sink(out);
  const bool written = write_response(sink, response);
  sink.close();
  if (!written) return sink.status();
  return out.end_line();
}

namespace {

// The response text of a line answered quickly; as with the line buffer, the memory of an
// unusually long response is given back once it is written.
constexpr std::size_t kept_response_capacity = std::size_t{1} << 20;

// As the response writer hands its pieces over: into the writer's buffer when the text fits.
IoStatus write_text_line(StdoutWriter& out, std::string_view text) {
  StdoutSink sink(out);
  const bool written = sink.append(text);
  sink.close();
  if (!written) return sink.status();
  return out.end_line();
}

// A template on the paths, so that the engine's loop has no test for them.
template <Paths paths>
IoStatus serve_lines_by(StdinReader& in, StdoutWriter& out) {
  LineReader lines(in);
  json::TextBuffer response(resize_block);
  for (;;) {
    IoResult<std::string_view> next = lines.next_line();
    if (!next) return std::move(next).error();
    const std::string_view raw = *next;
    if (raw.empty()) return {};
    if (!is_valid_utf8(raw)) return IoError::fixed(texts::invalid_utf8);
    const std::string_view line = strip_line_end(raw);
    if (is_blank(line)) continue;
    if constexpr (paths == Paths::quick_first) {
      const bool answered_quickly = answer_quickly(line, response);
      if (answered_quickly) {
        if (IoStatus written = write_text_line(out, response.view()); !written) return written;
      }
      // Written, or a declined attempt's partial text, dropped before the general path runs.
      response.clear(kept_response_capacity);
      if (answered_quickly) {
        lines.finish_line();
        continue;
      }
    }
    const Answer answer = answer_line(line, paths);
    if (IoStatus written = write_response_line(out, answer.response); !written) return written;
    lines.finish_line();
    if (answer.stop_requested) return {};
  }
}

}  // namespace

IoStatus serve_lines(StdinReader& in, StdoutWriter& out, Paths paths) {
  return paths == Paths::quick_first ? serve_lines_by<Paths::quick_first>(in, out)
                                     : serve_lines_by<Paths::general_only>(in, out);
}

void run_engine() {
  // The loop keeps both streams to itself for the whole run.
  StdinReader& in = StdinReader::instance();
  StdoutWriter& out = StdoutWriter::instance();
  in.lock();
  out.lock();
  IoStatus served = serve_lines(in, out);
  out.unlock();
  in.unlock();
  if (!served) {
    const std::string text = served.error().text();
    print_diagnostic({texts::diagnostic_prefix, text, "\n"});
    exit_process(1);
  }
}

}  // namespace engine
