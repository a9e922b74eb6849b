#pragma once

// UTF-8 checking as a finite automaton whose whole transition table for one byte fits in one
// 64-bit word. Each state is a multiple of six from 0 to 48; the word for a byte holds, in the
// six bits at offset s, the state that follows state s on that byte. One step is therefore one
// load (which does not depend on the state) and one shift, so the steps for a run of non-ASCII
// text form a chain of single-cycle shifts instead of a decoding loop with its branches.

#include <array>
#include <cstdint>

namespace engine::utf8_automaton {

// The states: where a character stands after the bytes seen so far.
enum State : std::uint8_t {
  accept = 0,       // between characters
  reject = 6,       // not UTF-8; stays here
  one_more = 12,    // one continuation byte (80..BF) due
  two_more = 18,    // two continuation bytes due
  three_more = 24,  // three continuation bytes due
  after_e0 = 30,    // E0: A0..BF next (shorter forms are overlong)
  after_ed = 36,    // ED: 80..9F next (A0..BF would encode surrogates)
  after_f0 = 42,    // F0: 90..BF next (shorter forms are overlong)
  after_f4 = 48,    // F4: 80..8F next (above U+10FFFF otherwise)
};
inline constexpr State states[] = {accept,   reject,   one_more, two_more, three_more,
                                   after_e0, after_ed, after_f0, after_f4};

// The state that follows `state` on `byte`: the well-formed byte sequences of UTF-8.
constexpr State next_state(State state, unsigned byte) {
  const bool continuation = byte >= 0x80 && byte <= 0xBF;
  switch (state) {
    case accept:
      if (byte < 0x80) return accept;
      if (byte >= 0xC2 && byte <= 0xDF) return one_more;
      if (byte == 0xE0) return after_e0;
      if (byte == 0xED) return after_ed;
      if (byte >= 0xE1 && byte <= 0xEF) return two_more;
      if (byte == 0xF0) return after_f0;
      if (byte == 0xF4) return after_f4;
      if (byte >= 0xF1 && byte <= 0xF3) return three_more;
      return reject;
    case one_more:
      return continuation ? accept : reject;
    case two_more:
      return continuation ? one_more : reject;
    case three_more:
      return continuation ? two_more : reject;
    case after_e0:
      return byte >= 0xA0 && byte <= 0xBF ? one_more : reject;
    case after_ed:
      return byte >= 0x80 && byte <= 0x9F ? one_more : reject;
    case after_f0:
      return byte >= 0x90 && byte <= 0xBF ? two_more : reject;
    case after_f4:
      return byte >= 0x80 && byte <= 0x8F ? two_more : reject;
    case reject:
      break;
  }
  return reject;
}

inline constexpr std::array<std::uint64_t, 256> transitions = [] {
  std::array<std::uint64_t, 256> words{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (State state : states)
      words[byte] |= std::uint64_t{next_state(state, byte)} << state;
  }
  return words;
}();

// One step. The state is the low six bits of a word whose other bits are left over from the
// shift and never looked at: the shift itself uses only the low six bits of its count (as the
// processor does anyway), so a step is one load and one shift. Read the state with state_of.
inline std::uint64_t step(std::uint64_t state, unsigned char byte) noexcept {
  return transitions[byte] >> (state & 63);
}
inline std::uint64_t state_of(std::uint64_t word) noexcept {
  return word & 63;
}

}  // namespace engine::utf8_automaton
