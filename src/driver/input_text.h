// The bytes of one input, owned for the run: a read-only mapping of a regular file, or a buffer
// filled by reading.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "json/grow_buffer.h"

namespace k4z {

class InputText {
 public:
  // Takes over a mapping made with mmap; it is unmapped when the text is destroyed.
  static InputText mapping(const void* data, std::size_t size) {
    InputText text;
    text.mapped_ = data;
    text.mapped_size_ = size;
    return text;
  }
  static InputText buffer(GrowBuffer<char> buffer) {
    InputText text;
    text.buffer_ = std::move(buffer);
    return text;
  }
  // A copy of `bytes` (for inputs that live in memory, such as tests).
  static InputText copy_of(std::string_view bytes) {
    GrowBuffer<char> copy;
    copy.append(bytes.data(), bytes.size());
    return buffer(std::move(copy));
  }

  InputText(InputText&& other) noexcept
      : mapped_(std::exchange(other.mapped_, nullptr)),
        mapped_size_(std::exchange(other.mapped_size_, 0)),
        buffer_(std::move(other.buffer_)) {}
  InputText& operator=(InputText&& other) noexcept {
    std::swap(mapped_, other.mapped_);
    std::swap(mapped_size_, other.mapped_size_);
    std::swap(buffer_, other.buffer_);
    return *this;
  }
  ~InputText();

  std::string_view bytes() const {
    if (mapped_ != nullptr)
      return std::string_view(static_cast<const char*>(mapped_), mapped_size_);
    return std::string_view(buffer_.data(), buffer_.size());
  }

 private:
  InputText() = default;

  const void* mapped_ = nullptr;
  std::size_t mapped_size_ = 0;
  GrowBuffer<char> buffer_;
};

}  // namespace k4z
