/*
 * Notices changes to an open file by its size and modification time, and ties a mapped input to an
 * object that unmaps it when destroyed.
 */
#include "driver/input_text.h"

#include <sys/mman.h>
#include <unistd.h>

#include "driver/mapping_guard.h"

namespace k4z {

FileWatch::FileWatch(int fd, const struct stat& info)
    : fd_(fd),
      size_(info.st_size),
      modified_seconds_(info.st_mtim.tv_sec),
      modified_nanoseconds_(info.st_mtim.tv_nsec) {}

FileWatch::~FileWatch() {
  if (fd_ >= 0) close(fd_);
}

bool FileWatch::changed() const {
  if (fd_ < 0) return false;
  struct stat info;
  // A file that can no longer be queried counts as changed.
  if (fstat(fd_, &info) != 0) return true;
  return info.st_size != size_ || info.st_mtim.tv_sec != modified_seconds_ ||
         info.st_mtim.tv_nsec != modified_nanoseconds_;
}

InputText InputText::mapping(const char* base, std::size_t mapped_size, std::size_t skip,
                             FileWatch file) {
  InputText text;
  text.mapped_ = base;
  text.mapped_size_ = mapped_size;
  text.skip_ = skip;
  text.file_ = std::move(file);
  guard_mapping(base, mapped_size);
  return text;
}

InputText::~InputText() {
  if (mapped_ == nullptr) return;
  // Comes before munmap, since the system may reuse the addresses for another mapping once they
  // are released.
  unguard_mapping(mapped_);
  munmap(const_cast<char*>(mapped_), mapped_size_);
}

}  // namespace k4z
