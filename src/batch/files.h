// Writing outputs and reports so that a reader never sees half of one.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <string_view>

#include "cli/io.h"

namespace k4z::batch {

class FileWriter {
 public:
  // Writes `bytes` to `path` and returns 0 or the errno value of what failed. The bytes go to
  // a temporary file in the same directory, which is renamed over `path`, so a crash or a
  // failed write leaves the old file or none, never part of the new one.
  int replace(const std::string& path, std::string_view bytes) const;

  // As replace, except that a `path` that is not a regular file (a device such as /dev/stdout,
  // a pipe) is written in place, since renaming over it would replace the device.
  int write(const std::string& path, std::string_view bytes) const;

 private:
  mutable std::atomic<unsigned long> serial_ = 0;  // Names this process's temporary files.
};

// Creates `path` and its missing parents as directories; 0 or the errno value.
int make_directories(const std::string& path);

// The part of `path` before its last "/" ("." when it has none).
std::string parent_of(const std::string& path);

}  // namespace k4z::batch
