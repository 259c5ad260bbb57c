// Reading bundles, and writing outputs and reports so that a reader never sees half of one.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <string_view>

#include "driver/io.h"

namespace k4z::batch {

// The bytes of the bundle at `path`, with k4z-verify's errors. A regular file is read into
// memory, never mapped: the bytes judged are then the batch's own, whatever another process
// does to the file, and no thread can fault on a mapping (k4z-verify's guard against a file cut
// short under its mapping watches one mapping per process, and ends the process). Reading also
// spares the threads the address-space lock that mapping and unmapping take. Anything but a
// regular file goes through `io`, as k4z-verify reads it.
ReadOutcome read_bundle(const std::string& path, Io& io);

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
