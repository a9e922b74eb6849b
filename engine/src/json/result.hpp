#pragma once

// The one way a step reports failure, in the JSON library and in the engine around it: a
// Result holds the step's value or the error that ended it, and reads as true on success, so
// callers write `if (!result) return std::move(result).error();`.

#include <optional>
#include <utility>
#include <variant>

namespace json {

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : outcome_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : outcome_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const noexcept { return outcome_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & noexcept { return *std::get_if<0>(&outcome_); }
  const T& value() const& noexcept { return *std::get_if<0>(&outcome_); }
  T&& value() && noexcept { return std::move(*std::get_if<0>(&outcome_)); }
  T& operator*() & noexcept { return value(); }
  const T& operator*() const& noexcept { return value(); }
  T* operator->() noexcept { return &value(); }
  const T* operator->() const noexcept { return &value(); }

  E& error() & noexcept { return *std::get_if<1>(&outcome_); }
  const E& error() const& noexcept { return *std::get_if<1>(&outcome_); }
  E&& error() && noexcept { return std::move(*std::get_if<1>(&outcome_)); }

 private:
  std::variant<T, E> outcome_;
};

// A step that gives nothing but success or its error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() noexcept = default;
  Result(E error) : error_(std::move(error)) {}

  bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }

  E& error() & noexcept { return *error_; }
  const E& error() const& noexcept { return *error_; }
  E&& error() && noexcept { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace json
