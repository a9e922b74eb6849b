// Micro-benchmarks of one request line through the engine without its streams: decoding,
// the command and the response text, for a good line and for a malformed one.

#include <benchmark/benchmark.h>

#include <string_view>
#include <utility>
#include <variant>

#include "discarding_sink.hpp"
#include "protocol.hpp"

namespace {

constexpr std::string_view ping_line =
    R"({"id":12345,"cmd":"ping","args":{"echo":{"name":"probe","seq":[1,2,3],"ok":true}}})";
constexpr std::string_view malformed_line = R"({"id":12346,"cmd":"ping","args":{"echo":[1,2,}})";

void answer_request(benchmark::State& state) {
  bench::DiscardingSink sink;
  for (auto _ : state) {
    auto decoded = engine::decode_request(ping_line);
    auto* request = std::get_if<engine::Request>(&decoded);
    if (request == nullptr) {
      state.SkipWithError("the request line was not decoded");
      return;
    }
    engine::Dispatched dispatched = engine::dispatch_command(std::move(*request));
    bool written = engine::write_response(sink, dispatched.response);
    benchmark::DoNotOptimize(written);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ping_line.size()));
}
BENCHMARK(answer_request)->Name("request_line/ping");

void answer_malformed(benchmark::State& state) {
  bench::DiscardingSink sink;
  for (auto _ : state) {
    auto decoded = engine::decode_request(malformed_line);
    auto* response = std::get_if<engine::Response>(&decoded);
    if (response == nullptr) {
      state.SkipWithError("the malformed line was decoded as a request");
      return;
    }
    bool written = engine::write_response(sink, *response);
    benchmark::DoNotOptimize(written);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * malformed_line.size()));
}
BENCHMARK(answer_malformed)->Name("request_line/bad_request");

}  // namespace
