#pragma once

#include <string_view>

namespace engine {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// Whether valid UTF-8 text is empty or holds only Unicode White_Space characters.
bool is_blank(std::string_view text) noexcept;

}  // namespace engine
