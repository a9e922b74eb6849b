#pragma once

// A growable run of bytes that JSON text is written into in place, and a sink over it.

#include <cstddef>
#include <cstring>
#include <string_view>

#include "json/writer.hpp"

namespace json {

// Bytes appended in place: a caller asks for room, writes into it, and then takes what it wrote.
// Grown with realloc, so that the buffer of a very long text is extended where it lies (the C
// library moves large blocks by remapping pages) instead of being copied into a second buffer
// beside it, which would hold the text twice at the moment of growth.
class TextBuffer {
 public:
  // Resizes `data` to `capacity` bytes as realloc does, but never gives null: a program decides
  // how running out of memory ends. The default throws std::bad_alloc, as `new` would.
  using Resize = void* (*)(void* data, std::size_t capacity);
  static void* resize_or_throw(void* data, std::size_t capacity);

  explicit TextBuffer(Resize resize = resize_or_throw) noexcept : resize_(resize) {}
  ~TextBuffer();
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  // Room for `count` more bytes, at the end of the text.
  char* room(std::size_t count) {
    if (capacity_ - size_ < count) grow(count);
    return data_ + size_;
  }
  // Takes the bytes written into the room up to `end`.
  void take_until(char* end) noexcept { size_ = static_cast<std::size_t>(end - data_); }

  void append(std::string_view bytes) {
    char* at = room(bytes.size());
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  void push_back(char byte) {
    *room(1) = byte;
    ++size_;
  }

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  char* data() noexcept { return data_; }
  const char* data() const noexcept { return data_; }
  std::string_view view() const noexcept { return {data_, size_}; }

  // Keeps the first `size` bytes (at most the current size).
  void truncate(std::size_t size) noexcept { size_ = size; }
  // Empties the buffer; memory beyond `keep_capacity` bytes is given back.
  void clear(std::size_t keep_capacity) noexcept;

 private:
  void grow(std::size_t count);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  Resize resize_;
};

// A sink that appends to a text buffer: its window is the buffer's spare room, so the writer
// puts its pieces straight there, and a piece that does not fit grows the buffer. `close` must
// run before the buffer is used otherwise.
class TextBufferSink final : public JsonSink {
 public:
  explicit TextBufferSink(TextBuffer& buffer) noexcept : buffer_(buffer) { open_window(); }

  bool write_bytes(std::string_view piece) override {
    buffer_.take_until(window_next_);
    buffer_.append(piece);
    open_window();
    return true;
  }
  void close() noexcept { buffer_.take_until(window_next_); }

 private:
  void open_window() noexcept {
    window_next_ = buffer_.data() + buffer_.size();
    window_end_ = buffer_.data() + buffer_.capacity();
  }

  TextBuffer& buffer_;
};

}  // namespace json
