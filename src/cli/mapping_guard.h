// A regular file is mapped, not copied. When another process cuts the file short during the run,
// reading the mapping past the new end raises SIGBUS; this guard turns that into the input-error
// line and status 2 instead of a death by signal.
#pragma once

#include <cstddef>

namespace k4z {

// From now until unguard_mapping, a bus error inside the `size` bytes at `begin` writes
// "k4z-verifier: cannot read input: the file changed while it was read" to standard error and
// ends the process with status 2 (101 when that write fails). One mapping is guarded at a time.
void guard_mapping(const void* begin, std::size_t size);

// Ends the guard of the mapping at `begin`, before it is unmapped.
void unguard_mapping(const void* begin);

}  // namespace k4z
