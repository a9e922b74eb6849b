// Micro-benchmarks of the JSON library: reading, writing and copying whole documents, the float
// text and the number reader.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "discarding_sink.hpp"
#include "documents.hpp"
#include "json/float_text.hpp"
#include "json/reader.hpp"
#include "json/text_buffer.hpp"
#include "json/writer.hpp"

namespace {

using bench::DocumentKind;

// Parses the cached 1 MiB document on every iteration; the document is fetched before the loop, so
// building it is never timed.
void parse_document(benchmark::State& state, DocumentKind kind) {
  const std::string& text = bench::one_mib_document(kind);
  for (auto _ : state) {
    json::Parsed<json::JsonValue> parsed = json::parse_json_value(text);
    if (!parsed) {
      // A failed parse stops the benchmark with the reader's message instead of timing a failure.
      state.SkipWithError(parsed.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(parsed.value());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void write_document(benchmark::State& state, DocumentKind kind) {
  // Parsed once outside the loop, so only writing is measured.
  json::Parsed<json::JsonValue> parsed = json::parse_json_value(bench::one_mib_document(kind));
  if (!parsed) {
    state.SkipWithError(parsed.error().text().c_str());
    return;
  }
  // The sink lives across all iterations and keeps counting, so bytes() already totals every pass
  // and is not multiplied by iterations.
  bench::DiscardingSink sink;
  for (auto _ : state) {
    bool written = json::write_json_value(parsed.value(), sink);
    benchmark::DoNotOptimize(written);
  }
  // Bytes of JSON text written.
  state.SetBytesProcessed(static_cast<std::int64_t>(sink.bytes()));
}

// Reading a document and appending its written form in one pass, as an echo does, into a buffer
// that is reused as the engine reuses its response buffer.
void copy_document(benchmark::State& state, DocumentKind kind) {
  const std::string& text = bench::one_mib_document(kind);
  // Declared outside the loop and cleared at the start of each pass, so every iteration writes
  // into the same buffer object.
  json::TextBuffer out;
  for (auto _ : state) {
    out.clear(text.size() * 2);
    json::JsonReader reader(text);
    // copy_value reads one value from the text and appends its written form to out in the same
    // pass; false stops the benchmark.
    if (!reader.copy_value(out)) {
      state.SkipWithError("the document was not copied");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Each capture registers one benchmark per document kind, named like "parse_document/numbers" and
// reported in milliseconds.
BENCHMARK_CAPTURE(parse_document, numbers, DocumentKind::numbers)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_document, strings, DocumentKind::strings)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_document, structure, DocumentKind::structure)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_document, numbers, DocumentKind::numbers)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_document, strings, DocumentKind::strings)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(write_document, structure, DocumentKind::structure)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copy_document, numbers, DocumentKind::numbers)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copy_document, strings, DocumentKind::strings)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copy_document, structure, DocumentKind::structure)->Unit(benchmark::kMillisecond);

// Values per iteration in the batch benchmarks, so items processed is iterations × 4096.
constexpr std::size_t batch = 4096;

void format_float(benchmark::State& state) {
  const std::vector<double> values = bench::make_finite_doubles(batch, 4);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (double value : values) {
      json::FloatText text = json::format_json_float(value);
      // Summed over all iterations, so the byte total is reported as it stands.
      bytes += text.size;
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(format_float)->Name("format_json_float/random_bits");

// A decimal as the number reader gathers it, of 1 to 15 digits (some ending in zeros) and with
// an exponent of -22 to 22, and the double the reader computes for it.
struct ShortDecimal {
  bool negative;
  std::uint64_t significand;
  // The power of ten applied to significand, -22..22.
  int exponent;
  double value;
};

std::vector<ShortDecimal> make_short_decimals(std::size_t count, std::uint64_t seed) {
  // 10^0 through 10^22 are all exact in a double, so these serve both as integer powers for digit
  // counts and as exact scale factors.
  constexpr double exact_powers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::mt19937_64 random(seed);
  std::vector<ShortDecimal> decimals;
  decimals.reserve(count);
  while (decimals.size() < count) {
    const auto digits = static_cast<int>(1 + random() % 15);
    const auto lowest = static_cast<std::uint64_t>(exact_powers[digits - 1]);
    const auto zeros = static_cast<std::uint64_t>(exact_powers[random() % digits]);
    // lowest + draw % (9 × lowest) lies in [10^(d-1), 10^d), so it has exactly d digits; dividing
    // and multiplying by zeros then clears the low digits. For d = 4 and a draw of 3456 the sum is
    // 4456, and with zeros = 100 the result is 4400.
    const std::uint64_t significand = (lowest + random() % (lowest * 9)) / zeros * zeros;
    // 0..44 minus 22 gives -22..22.
    const int exponent = static_cast<int>(random() % 45) - 22;
    const bool negative = random() % 2 != 0;
    double value = static_cast<double>(significand);
    // The significand is below 10^15, which is under 2^53, and the power is exact, so one
    // multiplication or division gives the correctly rounded double.
    value = exponent < 0 ? value / exact_powers[-exponent] : value * exact_powers[exponent];
    decimals.push_back({negative, significand, exponent, negative ? -value : value});
  }
  return decimals;
}

void put_float_text_of_short_decimals(benchmark::State& state) {
  // Seed 6 in both benchmarks, so they format the same decimals: one starts from the double, the
  // other from its decimal parts.
  const std::vector<ShortDecimal> decimals = make_short_decimals(batch, 6);
  char out[json::float_text_room];
  for (auto _ : state) {
    for (const ShortDecimal& decimal : decimals) {
      benchmark::DoNotOptimize(json::put_float_text(decimal.value, out));
      // Makes the writes into out count as observable, so the formatting cannot be dropped.
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}
BENCHMARK(put_float_text_of_short_decimals)->Name("put_float_text/short_decimals");

void put_short_decimal_text(benchmark::State& state) {
  const std::vector<ShortDecimal> decimals = make_short_decimals(batch, 6);
  char out[json::float_text_room];
  for (auto _ : state) {
    for (const ShortDecimal& decimal : decimals) {
      benchmark::DoNotOptimize(json::put_short_decimal_text(decimal.negative, decimal.significand,
                                                            decimal.exponent, out));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}
BENCHMARK(put_short_decimal_text)->Name("put_short_decimal_text/short_decimals");

void read_numbers(benchmark::State& state) {
  const std::vector<std::string> texts = bench::make_number_texts(batch, 5);
  std::size_t text_bytes = 0;
  for (const std::string& text : texts)
    text_bytes += text.size();
  for (auto _ : state) {
    for (const std::string& text : texts) {
      json::Parsed<json::JsonValue> parsed = json::parse_json_value(text);
      if (!parsed) {
        // The message names the failing text; return ends the benchmark at once.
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
