// The bytes of one input, owned for the run: a read-only mapping of a regular file, or a buffer
// filled by reading.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "json/grow_buffer.h"

namespace k4z {

// The open regular file an input came from, with the size and modification time it had when it
// was read. Another process may write or truncate the file during the run; a new size or time
// afterwards shows that it did.
class FileWatch {
 public:
  FileWatch() = default;
  // Takes over `fd`, whose fstat gave `info`; it is closed when the watch ends.
  FileWatch(int fd, const struct stat& info);
  FileWatch(FileWatch&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        size_(other.size_),
        modified_seconds_(other.modified_seconds_),
        modified_nanoseconds_(other.modified_nanoseconds_) {}
  FileWatch& operator=(FileWatch&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(size_, other.size_);
    std::swap(modified_seconds_, other.modified_seconds_);
    std::swap(modified_nanoseconds_, other.modified_nanoseconds_);
    return *this;
  }
  ~FileWatch();

  // True when the file now has another size or modification time, or cannot say what it has.
  // False when nothing is watched.
  bool changed() const;

 private:
  int fd_ = -1;
  std::int64_t size_ = 0;
  std::int64_t modified_seconds_ = 0;
  std::int64_t modified_nanoseconds_ = 0;
};

class InputText {
 public:
  // Takes over a mapping made with mmap of `mapped_size` bytes at `base`; the text starts `skip`
  // bytes into it (a mapping begins on a page, the input need not). Bus errors in the mapping
  // are guarded (see driver/mapping_guard.h) until the text is destroyed and unmapped.
  static InputText mapping(const char* base, std::size_t mapped_size, std::size_t skip,
                           FileWatch file);
  static InputText buffer(GrowBuffer<char> buffer, FileWatch file = {}) {
    InputText text;
    text.buffer_ = std::move(buffer);
    text.file_ = std::move(file);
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
        skip_(std::exchange(other.skip_, 0)),
        buffer_(std::move(other.buffer_)),
        file_(std::move(other.file_)) {}
  InputText& operator=(InputText&& other) noexcept {
    std::swap(mapped_, other.mapped_);
    std::swap(mapped_size_, other.mapped_size_);
    std::swap(skip_, other.skip_);
    std::swap(buffer_, other.buffer_);
    std::swap(file_, other.file_);
    return *this;
  }
  ~InputText();

  std::string_view bytes() const {
    if (mapped_ != nullptr) return std::string_view(mapped_ + skip_, mapped_size_ - skip_);
    return std::string_view(buffer_.data(), buffer_.size());
  }
  // A mapping shows what the file holds at each read, so its bytes may change while the run
  // reads them; a buffer is the run's own.
  bool is_mapped() const { return mapped_ != nullptr; }
  // True when the input came from a regular file that has changed since it was read.
  bool file_changed() const { return file_.changed(); }

 private:
  InputText() = default;

  const char* mapped_ = nullptr;
  std::size_t mapped_size_ = 0;
  std::size_t skip_ = 0;
  GrowBuffer<char> buffer_;
  FileWatch file_;
};

}  // namespace k4z
