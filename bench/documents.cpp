/*
 * Builds repeatable JSON inputs for the benchmarks from a `Random` passed by reference, so one
 * seed always yields the same bytes. Each document kind grows a top-level array one element at a
 * time until it reaches the target size: rows of eight numbers, strings mixing ASCII words, raw
 * UTF-8 and escapes, or nested trees of objects and arrays. `make_document` picks the generator,
 * and `one_mib_document` builds all three kinds once and caches them. Batches of short number
 * texts and finite doubles come from the same number shapes and the same generator.
 */
#include "documents.hpp"

#include <array>
#include <bit>
#include <cmath>

namespace bench {
namespace {

void append_digits(std::string& out, Random& random, unsigned count, bool leading_nonzero) {
  for (unsigned i = 0; i < count; ++i) {
    // With leading_nonzero the first digit is drawn from 1..9, so a multi-digit integer never
    // starts with a zero, which JSON forbids.
    unsigned digit = (i == 0 && leading_nonzero) ? 1 + random.below(9) : random.below(10);
    out.push_back(static_cast<char>('0' + digit));
  }
}

// One number text in one of several everyday shapes.
void append_number(std::string& out, Random& random) {
  // Six outcomes: cases 0 and 1 give coordinates (one in three), case 2 gives exponent forms and
  // case 3 gives large integers (one in six each), and the default covers 4 and 5 (one in three).
  switch (random.below(6)) {
    case 0:  // a coordinate: -180..180 with up to 15 decimals
    case 1:
      if (random.chance(50)) out.push_back('-');
      out += std::to_string(random.below(180));
      out.push_back('.');
      append_digits(out, random, 1 + random.below(15), false);
      break;
    case 2:  // full precision with an exponent
      if (random.chance(30)) out.push_back('-');
      // One nonzero digit plus 1..16 decimals gives up to 17 significant digits, as in
      // "-7.0412e-118"; the exponent is 0..299 with an optional minus.
      append_digits(out, random, 1, true);
      out.push_back('.');
      append_digits(out, random, 1 + random.below(16), false);
      out.push_back('e');
      if (random.chance(50)) out.push_back('-');
      out += std::to_string(random.below(300));
      break;
    case 3:  // an integer of any magnitude that 64 bits hold
      if (random.chance(30)) {
        out.push_back('-');
        // Negatives get at most 18 digits, below 10^18, so they fit in a signed 64-bit integer;
        // positives get up to 19 digits, below 10^19, which is still under 2^64 (about 1.8e19).
        append_digits(out, random, 1 + random.below(18), true);
      } else {
        append_digits(out, random, 1 + random.below(19), true);
      }
      break;
    default:  // a small integer
      out += std::to_string(random.below(1000));
      break;
  }
}

std::string make_numbers(std::size_t target_size, Random& random) {
  std::string out = "[";
  // The size is checked before each row, so the result passes target_size by at most one row plus
  // the closing bracket.
  while (out.size() < target_size) {
    // "[" alone has size 1, so a comma goes in only before the second and later rows.
    if (out.size() > 1) out.push_back(',');
    out.push_back('[');
    for (int i = 0; i < 8; ++i) {
      if (i > 0) out.push_back(',');
      append_number(out, random);
    }
    out.push_back(']');
  }
  out.push_back(']');
  return out;
}

constexpr std::array<std::string_view, 12> ascii_words = {
    "the", "engine", "quick", "value", "line", "answer", "request", "of", "a", "JSON", "x", "42"};
// These are escape sequences as they appear inside JSON text, backslashes included, so the reader
// has to decode them; one entry is a surrogate pair.
constexpr std::array<std::string_view, 10> escapes = {
    "\\n", "\\t", "\\\"", "\\\\", "\\/", "\\u00e9", "\\u2028", "\\ud83d\\ude00", "\\u0001", "\\r"};
constexpr std::array<std::string_view, 8> utf8_words = {"caf\u00e9",
                                                        "stra\u00dfe",
                                                        "\u041f\u0440\u0438\u0432\u0435\u0442",
                                                        "\u65e5\u672c\u8a9e",
                                                        "\U0001F600",
                                                        "\u00e0 la",
                                                        "\u03b1\u03b2\u03b3",
                                                        "\u0928\u092e\u0938\u094d\u0924\u0947"};

void append_string(std::string& out, Random& random) {
  out.push_back('"');
  // 0..23 pieces, so some strings are empty; pieces are ASCII words 60% of the time, raw UTF-8
  // words 20% and escapes 20%.
  std::size_t pieces = random.below(24);
  for (std::size_t i = 0; i < pieces; ++i) {
    if (i > 0) out.push_back(' ');
    std::uint64_t pick = random.below(10);
    if (pick < 6) {
      out += ascii_words[random.below(ascii_words.size())];
    } else if (pick < 8) {
      out += utf8_words[random.below(utf8_words.size())];
    } else {
      out += escapes[random.below(escapes.size())];
    }
  }
  out.push_back('"');
}

std::string make_strings(std::size_t target_size, Random& random) {
  std::string out = "[";
  while (out.size() < target_size) {
    if (out.size() > 1) out.push_back(',');
    append_string(out, random);
  }
  out.push_back(']');
  return out;
}

// Sixteen distinct keys, while an object gets at most six children, so every object can take
// distinct keys from the shuffle.
constexpr std::array<std::string_view, 16> short_keys = {
    "a", "b", "c", "d", "e", "id", "x", "y", "z", "k", "ok", "on", "n1", "n2", "t", "v"};

void append_leaf(std::string& out, Random& random) {
  switch (random.below(4)) {
    case 0:
      out += "true";
      break;
    case 1:
      out += "false";
      break;
    case 2:
      out += "null";
      break;
    default:
      out += std::to_string(random.below(100));
      break;
  }
}

// depth counts the containers already open around this value; budget bounds the node count.
void append_tree(std::string& out, Random& random, unsigned depth, unsigned leaf_percent,
                 long& budget) {
  constexpr unsigned max_depth = 20;
  // The budget is shared by reference across the whole tree, so once it runs out every later node
  // becomes a leaf, while the containers already open still finish their children.
  --budget;
  if (depth >= max_depth || budget <= 0 || random.chance(leaf_percent)) {
    append_leaf(out, random);
    return;
  }
  // 1..6 children, so no container is ever empty.
  std::size_t children = 1 + random.below(6);
  if (random.chance(70)) {
    // Distinct keys in shuffled order, so the reader has to sort them.
    std::array<std::uint8_t, short_keys.size()> order;
    for (std::size_t i = 0; i < order.size(); ++i)
      order[i] = static_cast<std::uint8_t>(i);
    // A Fisher-Yates shuffle of the key indices; the first `children` entries are then distinct
    // keys in random order.
    for (std::size_t i = order.size() - 1; i > 0; --i)
      std::swap(order[i], order[random.below(i + 1)]);
    out.push_back('{');
    for (std::size_t i = 0; i < children; ++i) {
      if (i > 0) out.push_back(',');
      out.push_back('"');
      out += short_keys[order[i]];
      out += "\":";
      append_tree(out, random, depth + 1, leaf_percent, budget);
    }
    out.push_back('}');
  } else {
    out.push_back('[');
    for (std::size_t i = 0; i < children; ++i) {
      if (i > 0) out.push_back(',');
      append_tree(out, random, depth + 1, leaf_percent, budget);
    }
    out.push_back(']');
  }
}

std::string make_structure(std::size_t target_size, Random& random) {
  std::string out = "[";
  while (out.size() < target_size) {
    if (out.size() > 1) out.push_back(',');
    // Each top-level tree gets 20..419 nodes and a leaf chance of 10..39 percent; depth starts at
    // 1 because the outer array is already open.
    long budget = 20 + static_cast<long>(random.below(400));
    append_tree(out, random, 1, 10 + random.below(30), budget);
  }
  out.push_back(']');
  return out;
}

}  // namespace

std::string make_document(DocumentKind kind, std::size_t target_size, std::uint64_t seed) {
  Random random(seed);
  switch (kind) {
    case DocumentKind::numbers:
      return make_numbers(target_size, random);
    case DocumentKind::strings:
      return make_strings(target_size, random);
    case DocumentKind::structure:
      return make_structure(target_size, random);
  }
  // Reached only for a value outside the three enumerators.
  return {};
}

const std::string& one_mib_document(DocumentKind kind) {
  // 1 << 20 is 1,048,576 bytes.
  constexpr std::size_t size = 1 << 20;
  // A function-local static, built on the first call and then shared; building all three kinds at
  // once keeps that cost out of any timed loop that runs later.
  static const std::array<std::string, 3> documents = {
      make_document(DocumentKind::numbers, size, 1),
      make_document(DocumentKind::strings, size, 2),
      make_document(DocumentKind::structure, size, 3),
  };
  // Indexed by the enumerator value, so the array has to list the kinds in enumerator order.
  return documents[static_cast<std::size_t>(kind)];
}

std::vector<std::string> make_number_texts(std::size_t count, std::uint64_t seed) {
  Random random(seed);
  // Each text starts empty and receives exactly one number.
  std::vector<std::string> texts(count);
  for (std::string& text : texts)
    append_number(text, random);
  return texts;
}

std::vector<double> make_finite_doubles(std::size_t count, std::uint64_t seed) {
  Random random(seed);
  std::vector<double> values;
  values.reserve(count);
  while (values.size() < count) {
    // Random bit patterns cover every exponent, but those whose exponent field is all ones are
    // infinities or NaNs, about 1 in 2048 draws; they are dropped and drawn again.
    double value = std::bit_cast<double>(random.next());
    if (std::isfinite(value)) values.push_back(value);
  }
  return values;
}

}  // namespace bench
