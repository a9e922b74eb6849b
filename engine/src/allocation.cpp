// The program's allocation functions. An allocation that the C library refuses ends the process
// with one line on standard error and abort(); `new` never throws.

#include <cstddef>
#include <cstdlib>
#include <new>
#include "process.hpp"

namespace {

void* allocate(std::size_t size) noexcept {
  // A zero-size request asks for one byte, so even an empty new gets a real pointer, and a null
  // result from malloc always means refusal.
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) engine::memory_exhausted(size);
  return memory;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) noexcept {
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a whole number of alignments.
  const std::size_t rounded = size == 0 ? align : (size + align - 1) / align * align;
  // Rounds up to a whole number of alignments: size 100 with alignment 64 gives (100 + 63) / 64 ×
  // 64 = 128, and size 0 gives 64. If size + align - 1 wraps around, rounded comes out smaller
  // than size and is treated as a refusal.
  void* memory = rounded < size ? nullptr : std::aligned_alloc(align, rounded);
  if (memory == nullptr) engine::memory_exhausted(size);
  return memory;
}

}  // namespace

// Every plain and array form goes through allocate, so all share one path on refusal.
void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
// The nothrow forms take the same path, so a refused allocation ends the process here too rather
// than yielding null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
// The over-aligned forms go through allocate_aligned, which rounds the size before asking for
// memory.
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}

// Every delete form calls free, which releases memory from malloc and from aligned_alloc alike;
// the size and alignment arguments are ignored.
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(memory);
}
