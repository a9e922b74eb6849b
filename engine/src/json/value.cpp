/*
 * Long strings are kept in a BlockCache block whose first word is the length, and objects are kept
 * as a vector sorted by key so that lookups can binary-search it. JsonValue copies, destroys and
 * compares by switching on its kind. from_members, insert and find all depend on the members
 * staying in the key order that lower_bound searches.
 */
#include "json/value.hpp"

#include <algorithm>
#include <cstring>

#include "json/block_cache.hpp"

namespace json {

void JsonString::store_allocated(std::string_view text) {
  // The block holds one size_t length followed by the bytes, with no terminator, and the handle
  // word is the block's address.
  auto* block = static_cast<std::size_t*>(BlockCache::allocate(sizeof(std::size_t) + text.size()));
  *block = text.size();
  std::memcpy(block + 1, text.data(), text.size());
  word_ = reinterpret_cast<std::uintptr_t>(block);
}

void JsonString::release_allocated() noexcept {
  std::size_t* block = allocated();
  // The release size is rebuilt from the stored length, so it matches the size store_allocated
  // asked for.
  BlockCache::release(block, sizeof(std::size_t) + *block);
}

namespace {

bool key_less(const JsonMember& a, const JsonMember& b) noexcept {
  return JsonString::less(a.key, b.key);
}

bool same_key(const JsonMember& a, const JsonMember& b) noexcept {
  return a.key == b.key;
}

}  // namespace

JsonObject JsonObject::from_members(JsonMember* members, std::size_t count) {
  JsonObject object;
  if (count == 0) return object;
  if (count == 1) {
    // The common case of a request's arguments and of a response's result, without the sort
    // and with a copy of known size.
    object.members_.append_relocated(members, 1);
    return object;
  }
  // A stable sort keeps members with equal keys in their text order, which is what lets
  // is_superseded choose among them. The count of distinct keys then decides whether every member
  // can be moved over in one step.
  sort_members_stably(members, count, key_less);
  std::size_t distinct = count;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (is_superseded(members, count, i, same_key)) --distinct;
  }
  if (distinct == count) {
    object.members_.append_relocated(members, count);
    return object;
  }
  // Duplicates are present, so only the members that are not superseded are moved, into exactly
  // reserved room.
  object.members_.reserve(distinct);
  for (std::size_t i = 0; i < count; ++i) {
    if (!is_superseded(members, count, i, same_key))
      object.members_.push_back(std::move(members[i]));
  }
  return object;
}

std::size_t JsonObject::lower_bound(std::string_view key) const noexcept {
  std::size_t low = 0;
  std::size_t high = members_.size();
  while (low < high) {
    // This finds the first member whose key is not below `key`. For keys a, c, e and key d: mid 1
    // (c) moves low to 2, then mid 2 (e) sets high to 2, which gives 2.
    std::size_t mid = low + (high - low) / 2;
    if (compare_key_bytes(members_[mid].key.view(), key) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

void JsonObject::insert(JsonString key, JsonValue value) {
  std::size_t at = lower_bound(key.view());
  // A key that is already present keeps its slot and takes the new value, so keys stay unique and
  // sorted.
  if (at < members_.size() && members_[at].key.view() == key.view()) {
    members_[at].value = std::move(value);
    return;
  }
  members_.insert_at(at, JsonMember{std::move(key), std::move(value)});
}

void JsonObject::insert(std::string_view key, JsonValue value) {
  insert(JsonString(key), std::move(value));
}

const JsonValue* JsonObject::find(std::string_view key) const noexcept {
  // A short key held in the handle compares with each member's key as one word, which for the
  // few members of most objects is quicker than a binary search comparing texts.
  constexpr std::size_t linear_search_limit = 8;
  if (key.size() <= JsonString::inline_capacity && members_.size() <= linear_search_limit) {
    // The key fits in seven bytes, so the probe is held inline and needs no allocation.
    const JsonString probe(key);
    for (const JsonMember& member : members_) {
      if (member.key == probe) return &member.value;
    }
    return nullptr;
  }
  std::size_t at = lower_bound(key);
  if (at < members_.size() && members_[at].key.view() == key) return &members_[at].value;
  return nullptr;
}

JsonValue* JsonObject::find(std::string_view key) noexcept {
  return const_cast<JsonValue*>(std::as_const(*this).find(key));
}

bool operator==(const JsonObject& a, const JsonObject& b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

JsonValue::JsonValue(const JsonValue& other) : kind_(other.kind_), form_(other.form_) {
  switch (other.kind_) {
    case JsonKind::string:
      // Kinds that own memory are copied deeply into the union; every other kind copies just its
      // bits.
      new (&string_) JsonString(other.string_);
      break;
    case JsonKind::array:
      new (&array_) JsonArray(other.array_);
      break;
    case JsonKind::object:
      new (&object_) JsonObject(other.object_);
      break;
    default:
      bits_ = other.bits_;
  }
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  // Building the copy in a temporary first leaves *this unchanged if the copy throws.
  if (this != &other) *this = JsonValue(other);
  return *this;
}

void JsonValue::destroy_children() noexcept {
  switch (kind_) {
    case JsonKind::string:
      string_.~JsonString();
      break;
    case JsonKind::array:
      array_.~JsonArray();
      break;
    case JsonKind::object:
      object_.~JsonObject();
      break;
    default:
      break;
  }
}

bool operator==(const JsonValue& a, const JsonValue& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case JsonKind::null:
      return true;
    case JsonKind::boolean:
      return a.as_bool() == b.as_bool();
    case JsonKind::number:
      return a.as_number() == b.as_number();
    case JsonKind::string:
      return a.as_string() == b.as_string();
    case JsonKind::array:
      return std::equal(a.array_.begin(), a.array_.end(), b.array_.begin(), b.array_.end());
    case JsonKind::object:
      // Both objects hold their members sorted by key, so equal maps compare equal member by
      // member.
      return a.object_ == b.object_;
  }
  return false;
}

}  // namespace json
