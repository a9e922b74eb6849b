#pragma once

// The data-shape errors a record decoder reports when well-formed JSON has the wrong shape
// ("invalid type", "invalid length", "missing field", "duplicate field"). They are made without a
// position; the reader's stamp_position gives them one.

#include <cstdint>
#include <string_view>

#include "json/parse_error.hpp"
#include "json/value.hpp"

namespace json {

// What a record decoder found where it wanted something else, for invalid_type_error.
struct UnexpectedValue {
  enum class Kind : std::uint8_t { null, boolean, number, string, sequence, map };
  Kind kind = Kind::null;
  bool boolean = false;
  JsonNumber number;
  std::string_view string;  // borrowed

  static UnexpectedValue of(const JsonValue& value) noexcept;
};

// The data-shape errors, made without a position (stamp_position gives them one).
JsonParseError invalid_type_error(const UnexpectedValue& unexpected, std::string_view expected);
JsonParseError invalid_length_error(std::uint64_t count, std::string_view expected);
JsonParseError missing_field_error(std::string_view name);
JsonParseError duplicate_field_error(std::string_view name);

}  // namespace json
