#pragma once

// A message with parts that vary, as engine/protocol_names.json writes it ("no command
// \"{cmd}\""): its fixed pieces, one more than the parts. protocol_names.hpp holds every such
// message of the engine; `fill` makes the text an add-on sees.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

template <std::size_t parts>
struct MessageTemplate {
  std::string_view pieces[parts + 1];
};

// The message with `values` in its parts, in order. The count of values is checked by the
// compiler against the message. The text is sized once and the pieces copied into it, which
// costs fewer instructions than appending them one by one.
template <std::size_t parts>
std::string fill(const MessageTemplate<parts>& message,
                 const std::array<std::string_view, parts>& values) {
  std::size_t size = message.pieces[parts].size();
  for (std::size_t i = 0; i < parts; ++i)
    size += message.pieces[i].size() + values[i].size();
  std::string text(size, '\0');
  char* out = text.data();
  for (std::size_t i = 0; i < parts; ++i) {
    out = std::copy(message.pieces[i].begin(), message.pieces[i].end(), out);
    out = std::copy(values[i].begin(), values[i].end(), out);
  }
  std::copy(message.pieces[parts].begin(), message.pieces[parts].end(), out);
  return text;
}

}  // namespace engine
