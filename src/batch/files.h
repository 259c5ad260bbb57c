// Reading bundles, and writing a whole buffer to a descriptor.
#pragma once

#include <sys/types.h>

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

// Writes all of `bytes` to `fd`; 0 or the errno value of the write that failed.
int write_all(int fd, std::string_view bytes);

}  // namespace k4z::batch
