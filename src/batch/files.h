// Writing outputs and reports so that a reader never sees half of one.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace k4z::batch {

class FileWriter {
 public:
  // Reads the process's umask, so construct it before any thread starts.
  FileWriter();

  // Writes `bytes` to `path` and returns 0 or the errno value of what failed. A regular file
  // (or none yet) is replaced atomically: the bytes go to a temporary file in the same
  // directory, which is renamed over `path`, so a crash or a failed write leaves the old file
  // or none, never part of the new one. Anything else (a device such as /dev/stdout, a pipe)
  // is written in place, since it cannot be renamed over.
  int write(const std::string& path, std::string_view bytes) const;

 private:
  mode_t mode_;  // 0666 less the umask, as a plain open would create it.
};

// Creates `path` and its missing parents as directories; 0 or the errno value.
int make_directories(const std::string& path);

// The part of `path` before its last "/" ("." when it has none).
std::string parent_of(const std::string& path);

}  // namespace k4z::batch
