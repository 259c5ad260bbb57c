// A growable array of trivially copyable items on malloc/realloc. Large blocks grow in place by
// remapping, so growth neither copies nor touches memory that is not used yet; blocks of
// megabytes ask for huge pages (json/large_blocks.h).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "json/large_blocks.h"

namespace k4z {

template <typename T>
class GrowBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "items are moved by realloc and memcpy");

 public:
  GrowBuffer() = default;
  GrowBuffer(GrowBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  GrowBuffer& operator=(GrowBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~GrowBuffer() { std::free(data_); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

  // Drops the items from `size` on; a larger `size` changes nothing.
  void truncate(std::size_t size) {
    if (size < size_) size_ = size;
  }

  // Each throws std::bad_alloc when the memory cannot be had; the buffer is then unchanged.
  // The reader pushes a node per value: the push is inlined, the growth kept out of line.
  [[gnu::always_inline]] void push_back(const T& item) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = item;
  }
  void append(const T* items, std::size_t count) {
    if (count == 0) return;
    if (count > capacity_ - size_) grow(size_ + count);
    std::memcpy(data_ + size_, items, count * sizeof(T));
    size_ += count;
  }

 private:
  [[gnu::noinline]] void grow(std::size_t needed) {
    constexpr std::size_t MAX_ITEMS = SIZE_MAX / 2 / sizeof(T);
    if (needed < size_ || needed > MAX_ITEMS) throw std::bad_alloc();
    std::size_t capacity = capacity_ == 0 ? 4096 / sizeof(T) : capacity_;
    while (capacity < needed) capacity = capacity > MAX_ITEMS / 2 ? MAX_ITEMS : capacity * 2;
    void* grown = std::realloc(data_, capacity * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
    json::advise_large_block(grown, capacity * sizeof(T));
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace k4z
