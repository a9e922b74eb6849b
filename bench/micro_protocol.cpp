// Micro-benchmarks of one request line through the engine without its streams: decoding,
// the command and the response text, for a good line and for a malformed one.

#include <benchmark/benchmark.h>

#include <string_view>

#include "discarding_sink.hpp"
#include "serve.hpp"

namespace {

constexpr std::string_view ping_line =
    R"({"id":12345,"cmd":"ping","args":{"echo":{"name":"probe","seq":[1,2,3],"ok":true}}})";
constexpr std::string_view malformed_line = R"({"id":12346,"cmd":"ping","args":{"echo":[1,2,}})";

// One line through decoding, the command and the response text, as the loop runs it.
void answer_one(benchmark::State& state, std::string_view line) {
  bench::DiscardingSink sink;
  for (auto _ : state) {
    engine::Answer answer = engine::answer_line(line);
    bool written = engine::write_response(sink, answer.response);
    benchmark::DoNotOptimize(written);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}

void answer_request(benchmark::State& state) {
  if (!engine::answer_line(ping_line).response.ok) {
    state.SkipWithError("the request line was not answered with a result");
    return;
  }
  answer_one(state, ping_line);
}
BENCHMARK(answer_request)->Name("request_line/ping");

void answer_malformed(benchmark::State& state) {
  if (engine::answer_line(malformed_line).response.ok) {
    state.SkipWithError("the malformed line was answered with a result");
    return;
  }
  answer_one(state, malformed_line);
}
BENCHMARK(answer_malformed)->Name("request_line/bad_request");

}  // namespace
