#pragma once

// Deterministic inputs for the micro-benchmarks. Every generator draws from its own seeded
// generator, so each run measures the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// A small, fast generator whose sequence depends only on its seed (unlike the standard
// distributions, whose results differ between library implementations).
class Random {
 public:
  explicit Random(std::uint64_t seed) noexcept : state_(seed) {}

  std::uint64_t next() noexcept {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound); bound > 0. The tiny bias of the modulo does not matter here.
  std::uint64_t below(std::uint64_t bound) noexcept { return next() % bound; }
  bool chance(unsigned percent) noexcept { return below(100) < percent; }

 private:
  std::uint64_t state_;
};

enum class DocumentKind { numbers, strings, structure };

// A JSON text of about target_size bytes:
// - numbers: float coordinates and integers of every magnitude;
// - strings: strings with escapes and raw UTF-8 text;
// - structure: nesting up to depth 20, many short keys, booleans, nulls and small integers.
std::string make_document(DocumentKind kind, std::size_t target_size, std::uint64_t seed);

// The same documents, about 1 MiB each, made once per process.
const std::string& one_mib_document(DocumentKind kind);

// Short JSON number texts: integers, negatives, fractions and exponents.
std::vector<std::string> make_number_texts(std::size_t count, std::uint64_t seed);

// Finite doubles from random bit patterns.
std::vector<double> make_finite_doubles(std::size_t count, std::uint64_t seed);

}  // namespace bench
