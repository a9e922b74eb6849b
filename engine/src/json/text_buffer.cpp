/*
 * Gives TextBuffer its out-of-line growth and release: memory is resized through the stored resize
 * function and released with free.
 */
#include "json/text_buffer.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace json {

namespace {
// The first allocation, enough for a typical response.
constexpr std::size_t initial_capacity = 256;
}  // namespace

void* TextBuffer::resize_or_throw(void* data, std::size_t capacity) {
  void* resized = std::realloc(data, capacity);
  if (resized == nullptr) throw std::bad_alloc();
  return resized;
}

TextBuffer::~TextBuffer() {
  std::free(data_);
}

void TextBuffer::grow(std::size_t count) {
  const std::size_t needed = size_ + count;
  if (needed < size_) resize_(data_, SIZE_MAX);  // cannot be met: reported as exhaustion
  // Capacity starts at 256 and doubles until it covers the need, so 600 bytes needed gives 512 and
  // then 1024; once doubling would overflow, it takes exactly `needed`.
  std::size_t capacity = capacity_ < initial_capacity ? initial_capacity : capacity_;
  while (capacity < needed)
    capacity = capacity > SIZE_MAX / 2 ? needed : capacity * 2;
  data_ = static_cast<char*>(resize_(data_, capacity));
  capacity_ = capacity;
}

void TextBuffer::clear(std::size_t keep_capacity) noexcept {
  size_ = 0;
  if (capacity_ > keep_capacity) {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
  }
}

}  // namespace json
