#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace json {

// A failed reading: a message and, once positioned, a 1-based line and a byte column.
// Line 0 means the error has no position yet.
struct JsonParseError {
  std::string message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  // The message, then " at line L column C" when the error has a position.
  std::string text() const;

  friend bool operator==(const JsonParseError&, const JsonParseError&) = default;
};

// The outcome of a reading step: a value, or the error that ended the reading.
template <class T>
class [[nodiscard]] Parsed {
 public:
  Parsed(T value) : outcome_(std::in_place_index<0>, std::move(value)) {}
  Parsed(JsonParseError error) : outcome_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const noexcept { return outcome_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & noexcept { return *std::get_if<0>(&outcome_); }
  const T& value() const& noexcept { return *std::get_if<0>(&outcome_); }
  T&& value() && noexcept { return std::move(*std::get_if<0>(&outcome_)); }
  T& operator*() & noexcept { return value(); }
  const T& operator*() const& noexcept { return value(); }
  T* operator->() noexcept { return &value(); }
  const T* operator->() const noexcept { return &value(); }

  JsonParseError& error() & noexcept { return *std::get_if<1>(&outcome_); }
  const JsonParseError& error() const& noexcept { return *std::get_if<1>(&outcome_); }
  JsonParseError&& error() && noexcept { return std::move(*std::get_if<1>(&outcome_)); }

 private:
  std::variant<T, JsonParseError> outcome_;
};

// A reading step that gives nothing but success or its error.
template <>
class [[nodiscard]] Parsed<void> {
 public:
  Parsed() noexcept = default;
  Parsed(JsonParseError error) : error_(std::move(error)) {}

  bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }

  JsonParseError& error() & noexcept { return *error_; }
  const JsonParseError& error() const& noexcept { return *error_; }
  JsonParseError&& error() && noexcept { return std::move(*error_); }

 private:
  std::optional<JsonParseError> error_;
};

using Status = Parsed<void>;

}  // namespace json
