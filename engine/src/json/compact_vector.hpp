#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "json/block_cache.hpp"

namespace json {

// A growable array held through a single pointer: size, capacity and the elements share one
// allocation (from the block cache), and an empty vector allocates nothing. Keeps JsonValue at
// 16 bytes.
template <class T>
class CompactVector {
 public:
  CompactVector() noexcept = default;
  CompactVector(const CompactVector& other) {
    if (other.empty()) return;
    reserve(other.size());
    for (const T& item : other)
      push_back(T(item));
  }
  CompactVector(CompactVector&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  CompactVector& operator=(const CompactVector& other) {
    if (this != &other) *this = CompactVector(other);
    return *this;
  }
  CompactVector& operator=(CompactVector&& other) noexcept {
    if (this != &other) {
      release();
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  ~CompactVector() { release(); }

  std::size_t size() const noexcept { return block_ ? block_->size : 0; }
  std::size_t capacity() const noexcept { return block_ ? block_->capacity : 0; }
  bool empty() const noexcept { return size() == 0; }

  T* begin() noexcept { return items(); }
  T* end() noexcept { return items() + size(); }
  const T* begin() const noexcept { return items(); }
  const T* end() const noexcept { return items() + size(); }
  T* data() noexcept { return items(); }
  const T* data() const noexcept { return items(); }
  T& operator[](std::size_t i) noexcept { return items()[i]; }
  const T& operator[](std::size_t i) const noexcept { return items()[i]; }
  T& back() noexcept { return items()[size() - 1]; }

  void reserve(std::size_t wanted) {
    if (wanted <= capacity()) return;
    Header* grown = allocate(wanted);
    std::size_t count = size();
    T* target = reinterpret_cast<T*>(grown + 1);
    for (std::size_t i = 0; i < count; ++i) {
      new (target + i) T(std::move(items()[i]));
      items()[i].~T();
    }
    grown->size = count;
    if (block_) BlockCache::release(block_, block_bytes(block_->capacity));
    block_ = grown;
  }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size() == capacity()) reserve(capacity() < 4 ? 4 : capacity() * 2);
    T* slot = new (items() + block_->size) T(std::forward<Args>(args)...);
    ++block_->size;
    return *slot;
  }
  void push_back(T&& item) { emplace_back(std::move(item)); }

  // Inserts before position `index` (0..size), shifting the later elements up by one.
  T& insert_at(std::size_t index, T&& item) {
    if (size() == capacity()) reserve(capacity() < 4 ? 4 : capacity() * 2);
    T* base = items();
    std::size_t count = block_->size;
    if (index == count) {
      new (base + count) T(std::move(item));
    } else {
      new (base + count) T(std::move(base[count - 1]));
      for (std::size_t i = count - 1; i > index; --i)
        base[i] = std::move(base[i - 1]);
      base[index] = std::move(item);
    }
    ++block_->size;
    return base[index];
  }

  // Appends `count` elements by copying their bytes, then zeroes the source bytes. Only for
  // element types that may be moved bytewise and whose all-zero bytes are an empty value
  // (JsonValue, JsonMember): the source is left as empty values, cheap to destroy.
  void append_relocated(T* source, std::size_t count) {
    if (count == 0) return;
    reserve(size() + count);
    std::memcpy(static_cast<void*>(items() + block_->size), static_cast<const void*>(source),
                count * sizeof(T));
    std::memset(static_cast<void*>(source), 0, count * sizeof(T));
    block_->size += count;
  }

  // Destroys the elements from `new_size` on.
  void truncate(std::size_t new_size) noexcept {
    if (new_size >= size()) return;
    for (std::size_t i = new_size; i < block_->size; ++i)
      items()[i].~T();
    block_->size = new_size;
  }
  void clear() noexcept { truncate(0); }

 private:
  struct alignas(std::max_align_t) Header {
    std::size_t size;
    std::size_t capacity;
  };
  static std::size_t block_bytes(std::size_t capacity) noexcept {
    return sizeof(Header) + capacity * sizeof(T);
  }
  static Header* allocate(std::size_t capacity) {
    static_assert(alignof(T) <= alignof(Header));
    auto* header = static_cast<Header*>(BlockCache::allocate(block_bytes(capacity)));
    header->size = 0;
    header->capacity = capacity;
    return header;
  }
  T* items() const noexcept { return block_ ? reinterpret_cast<T*>(block_ + 1) : nullptr; }
  void release() noexcept {
    if (!block_) return;
    clear();
    BlockCache::release(block_, block_bytes(block_->capacity));
    block_ = nullptr;
  }

  Header* block_ = nullptr;
};

}  // namespace json
