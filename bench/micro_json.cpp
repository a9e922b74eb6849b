// Micro-benchmarks of the JSON library: reading and writing whole documents, the float text
// and the number reader.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "discarding_sink.hpp"
#include "documents.hpp"
#include "json/float_text.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

using bench::DocumentKind;

void parse_document(benchmark::State& state, DocumentKind kind) {
  const std::string& text = bench::one_mib_document(kind);
  for (auto _ : state) {
    json::Parsed<json::JsonValue> parsed = json::parse_json_value(text);
    if (!parsed) {
      state.SkipWithError(parsed.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(parsed.value());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void write_document(benchmark::State& state, DocumentKind kind) {
  json::Parsed<json::JsonValue> parsed = json::parse_json_value(bench::one_mib_document(kind));
  if (!parsed) {
    state.SkipWithError(parsed.error().text().c_str());
    return;
  }
  bench::DiscardingSink sink;
  for (auto _ : state) {
    bool written = json::write_json_value(parsed.value(), sink);
    benchmark::DoNotOptimize(written);
  }
  // Bytes of JSON text written.
  state.SetBytesProcessed(static_cast<std::int64_t>(sink.bytes()));
}

BENCHMARK_CAPTURE(parse_document, numbers, DocumentKind::numbers)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_document, strings, DocumentKind::strings)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_document, structure, DocumentKind::structure)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_document, numbers, DocumentKind::numbers)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_document, strings, DocumentKind::strings)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_document, structure, DocumentKind::structure)
    ->Unit(benchmark::kMillisecond);

constexpr std::size_t batch = 4096;

void format_float(benchmark::State& state) {
  const std::vector<double> values = bench::make_finite_doubles(batch, 4);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (double value : values) {
      json::FloatText text = json::format_json_float(value);
      bytes += text.size;
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(format_float)->Name("format_json_float/random_bits");

void read_numbers(benchmark::State& state) {
  const std::vector<std::string> texts = bench::make_number_texts(batch, 5);
  std::size_t text_bytes = 0;
  for (const std::string& text : texts)
    text_bytes += text.size();
  for (auto _ : state) {
    for (const std::string& text : texts) {
      json::Parsed<json::JsonValue> parsed = json::parse_json_value(text);
      if (!parsed) {
        state.SkipWithError((text + ": " + parsed.error().text()).c_str());
        return;
      }
      benchmark::DoNotOptimize(parsed.value());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text_bytes));
}
BENCHMARK(read_numbers)->Name("parse_json_value/number_texts");

}  // namespace
