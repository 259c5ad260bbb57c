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

// The open regular file an input came from, with the size, modification time and status-change
// time it had when it was read. Another process may write or truncate the file during the run;
// a new size or time afterwards shows that it did. A writer can put the modification time back
// (`touch -r`), but not the status-change time, which every write and every such touch moves on.
class FileWatch {
 public:
  struct Times {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const Times&) const = default;
  };
  // Whether the watch closes its descriptor when it ends: standard input is only borrowed.
  enum class Descriptor : std::uint8_t { Owned, Borrowed };

  FileWatch() = default;
  // Watches `fd`, whose fstat gave `info`.
  FileWatch(int fd, const struct stat& info, Descriptor descriptor);
  FileWatch(FileWatch&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        descriptor_(other.descriptor_),
        size_(other.size_),
        modified_(other.modified_),
        status_changed_(other.status_changed_) {}
  FileWatch& operator=(FileWatch&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(descriptor_, other.descriptor_);
    std::swap(size_, other.size_);
    std::swap(modified_, other.modified_);
    std::swap(status_changed_, other.status_changed_);
    return *this;
  }
  ~FileWatch();

  // True when the file now has another size, modification time or status-change time, or
  // cannot say what it has. False when nothing is watched.
  bool changed() const;

 private:
  int fd_ = -1;
  Descriptor descriptor_ = Descriptor::Owned;
  std::int64_t size_ = 0;
  Times modified_;
  Times status_changed_;
};

class InputText {
 public:
  // Takes over a mapping made with mmap of `mapped_size` bytes at `base`; the text starts `skip`
  // bytes into it (a mapping begins on a page, the input need not). Bus errors in the mapping
  // are guarded (see cli/mapping_guard.h) until the text is destroyed and unmapped.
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
