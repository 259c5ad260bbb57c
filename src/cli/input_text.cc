/*
 * Holds an input's bytes for as long as they are read and detects later changes to its file. A
 * FileWatch compares the fstat result it was given with a fresh one. An InputText made by
 * mapping() guards its pages at once and releases them in its destructor.
 */
#include "cli/input_text.h"

#include <sys/mman.h>
#include <unistd.h>

#include "cli/mapping_guard.h"

namespace k4z {

namespace {

FileWatch::Times modification_time(const struct stat& info) {
  return {.seconds = info.st_mtim.tv_sec, .nanoseconds = info.st_mtim.tv_nsec};
}

FileWatch::Times status_change_time(const struct stat& info) {
  return {.seconds = info.st_ctim.tv_sec, .nanoseconds = info.st_ctim.tv_nsec};
}

}  // namespace

FileWatch::FileWatch(int fd, const struct stat& info, Descriptor descriptor)
    : fd_(fd),
      descriptor_(descriptor),
      size_(info.st_size),
      modified_(modification_time(info)),
      status_changed_(status_change_time(info)) {}

FileWatch::~FileWatch() {
  if (fd_ >= 0 && descriptor_ == Descriptor::Owned) close(fd_);
}

bool FileWatch::changed() const {
  if (fd_ < 0) return false;
  struct stat info;
  if (fstat(fd_, &info) != 0) return true;
  return info.st_size != size_ || modification_time(info) != modified_ ||
         status_change_time(info) != status_changed_;
}

InputText InputText::mapping(const char* base, std::size_t mapped_size, std::size_t skip,
                             FileWatch file) {
  InputText text;
  text.mapped_ = base;
  text.mapped_size_ = mapped_size;
  // With 4096-byte pages, an input starting at offset 5000 is mapped from 4096, so skip is 904.
  text.skip_ = skip;
  text.file_ = std::move(file);
  guard_mapping(base, mapped_size);
  return text;
}

InputText::~InputText() {
  // Null for a buffer or a moved-from text, so each mapping is unmapped once.
  if (mapped_ == nullptr) return;
  // Must precede munmap: the addresses may be reused, and a later bus error there would be blamed
  // on this input.
  unguard_mapping(mapped_);
  munmap(const_cast<char*>(mapped_), mapped_size_);
}

}  // namespace k4z
