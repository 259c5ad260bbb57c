// Blocks of memory that run to megabytes, such as the arrays of a set of millions of ids. Each
// is written once, by partitions, and then read at random, so beyond the writes their cost is
// the faults that bring their pages in and the misses of the address cache.
#pragma once

#include <cstddef>

namespace k4z {

// Whether a block of `bytes` is one advise_large_block() acts on: smaller blocks gain little,
// and a huge page only partly used costs memory.
constexpr bool is_large_block(std::size_t bytes) {
  return bytes >= (std::size_t{8} << 20);
}

// Asks that the whole 2 MiB pages inside the `bytes` bytes at `data`, not yet touched, come in as
// huge pages where the system has them: on Linux a fault then brings in 2 MiB rather than 4 KiB,
// and lookups spread over the block miss the address cache less. Measured pinned: faulting
// 64 MiB takes 4.6 ms rather than 43 ms; a 256 MiB citations bundle, whose id set takes 40 MiB,
// runs in 0.94 of the time. Only a hint: where it is refused, or means nothing, nothing changes.
void advise_large_block(void* data, std::size_t bytes);

}  // namespace k4z
