#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "json/compact_vector.hpp"
#include "json/key_order.hpp"

namespace json {

class JsonValue;

// A JSON number in one of three forms. The form is part of the value: the unsigned 1 and the
// float 1.0 differ, and only the unsigned form reads as an unsigned 64-bit integer.
class JsonNumber {
 public:
  enum class Form : std::uint8_t { unsigned_integer, negative_integer, floating };

  constexpr JsonNumber() noexcept = default;

  static constexpr JsonNumber from_unsigned(std::uint64_t value) noexcept {
    JsonNumber n;
    n.bits_ = value;
    n.form_ = Form::unsigned_integer;
    return n;
  }
  // Negative values take the negative form; zero and positive values the unsigned form.
  static constexpr JsonNumber from_signed(std::int64_t value) noexcept {
    if (value >= 0) return from_unsigned(static_cast<std::uint64_t>(value));
    JsonNumber n;
    n.bits_ = static_cast<std::uint64_t>(value);
    n.form_ = Form::negative_integer;
    return n;
  }
  // The value must be finite.
  static constexpr JsonNumber from_float(double value) noexcept {
    JsonNumber n;
    n.bits_ = std::bit_cast<std::uint64_t>(value);
    n.form_ = Form::floating;
    return n;
  }
  // Rebuilds a number from the raw form and bits that JsonValue stores.
  static constexpr JsonNumber from_bits(Form form, std::uint64_t bits) noexcept {
    JsonNumber n;
    n.bits_ = bits;
    n.form_ = form;
    return n;
  }

  constexpr Form form() const noexcept { return form_; }
  constexpr bool is_unsigned() const noexcept { return form_ == Form::unsigned_integer; }
  constexpr bool is_negative() const noexcept { return form_ == Form::negative_integer; }
  constexpr bool is_float() const noexcept { return form_ == Form::floating; }

  // Succeeds for the unsigned form only (never for 1.0 or 1e0).
  constexpr std::optional<std::uint64_t> as_u64() const noexcept {
    if (form_ != Form::unsigned_integer) return std::nullopt;
    return bits_;
  }
  constexpr std::uint64_t unsigned_value() const noexcept { return bits_; }
  constexpr std::int64_t negative_value() const noexcept {
    return static_cast<std::int64_t>(bits_);
  }
  constexpr double float_value() const noexcept { return std::bit_cast<double>(bits_); }
  constexpr std::uint64_t bits() const noexcept { return bits_; }

  // Floats compare by their bits, so -0.0 and 0.0 are different values.
  friend constexpr bool operator==(JsonNumber a, JsonNumber b) noexcept {
    return a.form_ == b.form_ && a.bits_ == b.bits_;
  }

 private:
  std::uint64_t bits_ = 0;
  Form form_ = Form::unsigned_integer;
};

// Owned, immutable UTF-8 text in one machine word. Texts of up to 7 bytes (most object keys) are
// held in the word itself; longer ones in one allocation holding the length and the bytes.
class JsonString {
 public:
  static constexpr std::size_t inline_capacity = 7;

  JsonString() noexcept = default;
  explicit JsonString(std::string_view text) {
    if (text.size() <= inline_capacity) {
      store_inline(text);
    } else {
      store_allocated(text);
    }
  }
  JsonString(const JsonString& other) : JsonString(other.view()) {}
  JsonString(JsonString&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
  JsonString& operator=(const JsonString& other) {
    if (this != &other) *this = JsonString(other.view());
    return *this;
  }
  JsonString& operator=(JsonString&& other) noexcept {
    if (this != &other) {
      release();
      word_ = std::exchange(other.word_, 0);
    }
    return *this;
  }
  ~JsonString() { release(); }

  std::string_view view() const noexcept {
    if (word_ & inline_tag) {
      return {reinterpret_cast<const char*>(&word_) + 1, (word_ & 0xFF) >> 1};
    }
    const std::size_t* block = allocated();
    return block ? std::string_view(reinterpret_cast<const char*>(block + 1), *block)
                 : std::string_view();
  }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return word_ == 0 || word_ == inline_tag; }

  friend bool operator==(const JsonString& a, const JsonString& b) noexcept {
    if ((a.word_ & b.word_ & inline_tag) != 0) return a.word_ == b.word_;
    return a.view() == b.view();
  }
  // The order of keys (see key_order.hpp).
  static bool less(const JsonString& a, const JsonString& b) noexcept {
    if ((a.word_ & b.word_ & inline_tag) != 0) return a.inline_order() < b.inline_order();
    return compare_key_bytes(a.view(), b.view()) < 0;
  }

 private:
  // The allocation is at least 2-aligned, so a set lowest bit marks the inline form: the lowest
  // byte then holds the length times two plus one, the next seven bytes the text.
  static constexpr std::uintptr_t inline_tag = 1;
  static_assert(std::endian::native == std::endian::little);

  void store_inline(std::string_view text) noexcept {
    // Shifted in byte by byte: a library copy call costs more than these few bytes.
    std::uintptr_t word = (text.size() << 1) | inline_tag;
    for (std::size_t i = 0; i < text.size(); ++i) {
      word |= static_cast<std::uintptr_t>(static_cast<unsigned char>(text[i])) << (8 * (i + 1));
    }
    word_ = word;
  }
  void store_allocated(std::string_view text);
  // An inline text as a number that orders like the text (short_key_order): its bytes from the
  // most significant end (padded with zeros), then the length.
  static_assert(inline_capacity == short_key_max);
  std::uint64_t inline_order() const noexcept {
    return short_key_order(__builtin_bswap64(word_ >> 8), (word_ & 0xFF) >> 1);
  }
  std::size_t* allocated() const noexcept { return reinterpret_cast<std::size_t*>(word_); }
  void release() noexcept {
    if (word_ != 0 && !(word_ & inline_tag)) release_allocated();
    word_ = 0;
  }
  void release_allocated() noexcept;

  std::uintptr_t word_ = 0;
};

using JsonArray = CompactVector<JsonValue>;
struct JsonMember;

// A map from string keys to values, iterated in ascending byte order of the keys. Inserting a
// key that is present replaces its value. Held as a sorted vector of members.
class JsonObject {
 public:
  JsonObject() noexcept = default;

  // Builds an object from members in text order: sorts them by key, and of members with the
  // same key keeps the last. The members are moved from.
  static JsonObject from_members(JsonMember* members, std::size_t count);

  void insert(JsonString key, JsonValue value);
  void insert(std::string_view key, JsonValue value);
  const JsonValue* find(std::string_view key) const noexcept;
  JsonValue* find(std::string_view key) noexcept;

  std::size_t size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.empty(); }
  const JsonMember* begin() const noexcept { return members_.begin(); }
  const JsonMember* end() const noexcept { return members_.end(); }
  JsonMember* begin() noexcept { return members_.begin(); }
  JsonMember* end() noexcept { return members_.end(); }

  friend bool operator==(const JsonObject& a, const JsonObject& b) noexcept;

 private:
  std::size_t lower_bound(std::string_view key) const noexcept;

  CompactVector<JsonMember> members_;
};

enum class JsonKind : std::uint8_t { null, boolean, number, string, array, object };

// One JSON value: null, boolean, number, string, array or object. Values own their children;
// copying copies the whole subtree, moving is cheap. 16 bytes.
class JsonValue {
 public:
  JsonValue() noexcept : bits_(0) {}
  JsonValue(std::nullptr_t) noexcept : JsonValue() {}
  // Only a real bool, so that pointers and string literals do not turn into booleans.
  template <class B>
  requires std::same_as<B, bool> JsonValue(B value)
  noexcept : kind_(JsonKind::boolean), bits_(value ? 1 : 0) {}
  JsonValue(JsonNumber number) noexcept
      : kind_(JsonKind::number), form_(number.form()), bits_(number.bits()) {}
  JsonValue(JsonString text) noexcept : kind_(JsonKind::string) {
    new (&string_) JsonString(std::move(text));
  }
  JsonValue(std::string_view text) : JsonValue(JsonString(text)) {}
  JsonValue(const char* text) : JsonValue(JsonString(std::string_view(text))) {}
  JsonValue(JsonArray array) noexcept : kind_(JsonKind::array) {
    new (&array_) JsonArray(std::move(array));
  }
  JsonValue(JsonObject object) noexcept : kind_(JsonKind::object) {
    new (&object_) JsonObject(std::move(object));
  }

  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept
      : kind_(std::exchange(other.kind_, JsonKind::null)), form_(other.form_), bits_(other.bits_) {}
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept {
    if (this != &other) {
      destroy();
      kind_ = std::exchange(other.kind_, JsonKind::null);
      form_ = other.form_;
      bits_ = other.bits_;
    }
    return *this;
  }
  ~JsonValue() { destroy(); }

  JsonKind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == JsonKind::null; }
  bool is_bool() const noexcept { return kind_ == JsonKind::boolean; }
  bool is_number() const noexcept { return kind_ == JsonKind::number; }
  bool is_string() const noexcept { return kind_ == JsonKind::string; }
  bool is_array() const noexcept { return kind_ == JsonKind::array; }
  bool is_object() const noexcept { return kind_ == JsonKind::object; }

  // Accessors: each requires the matching kind.
  bool as_bool() const noexcept { return bits_ != 0; }
  JsonNumber as_number() const noexcept { return JsonNumber::from_bits(form_, bits_); }
  std::string_view as_string() const noexcept { return string_.view(); }
  const JsonArray& as_array() const noexcept { return array_; }
  JsonArray& as_array() noexcept { return array_; }
  const JsonObject& as_object() const noexcept { return object_; }
  JsonObject& as_object() noexcept { return object_; }

  // A number in the unsigned form; nothing for every other value.
  std::optional<std::uint64_t> as_u64() const noexcept {
    if (kind_ != JsonKind::number) return std::nullopt;
    return as_number().as_u64();
  }

  friend bool operator==(const JsonValue& a, const JsonValue& b) noexcept;

 private:
  void destroy() noexcept {
    if (kind_ >= JsonKind::string) destroy_children();
    kind_ = JsonKind::null;
  }
  void destroy_children() noexcept;

  JsonKind kind_ = JsonKind::null;
  JsonNumber::Form form_ = JsonNumber::Form::unsigned_integer;
  union {
    std::uint64_t bits_;  // boolean (0 or 1) and the three number forms
    JsonString string_;
    JsonArray array_;
    JsonObject object_;
  };
};

static_assert(sizeof(JsonValue) == 16);

struct JsonMember {
  JsonString key;
  JsonValue value;

  friend bool operator==(const JsonMember& a, const JsonMember& b) noexcept {
    return a.key == b.key && a.value == b.value;
  }
};

}  // namespace json
