// Blocks of memory that run to megabytes: the reader's arrays of nodes and collected texts, and
// the sets built from them. They are written once and then read, so beyond those writes their
// cost is the faults that bring their pages in, and, for a set read at random, the misses of
// the address cache.
#pragma once

#include <cstddef>

namespace k4z::json {

// Whether a block of `bytes` is one advise_large_block() acts on: smaller blocks gain little,
// and a huge page only partly used costs memory.
constexpr bool is_large_block(std::size_t bytes) {
  return bytes >= (std::size_t{8} << 20);
}

// Asks that the pages of the `bytes` bytes at `data` (a block of malloc's) not yet touched come
// in as huge pages where the system has them: on Linux a fault then brings in 2 MiB rather than
// 4 KiB. The advice is rounded out to whole pages, which for a block the allocator mapped on its
// own is its whole mapping: advice on a part would split the mapping, and a split one cannot
// grow in place (realloc then copies). Only a hint: where it is refused, or means nothing,
// nothing changes but the time.
//
// Measured pinned: faulting 64 MiB takes 4.6 ms rather than 43 ms; a 256 MiB citations bundle,
// whose collected ids take 48 MiB and whose id set 40 MiB, runs in 0.87 of the time (15 pinned
// interleaved pairs; the id set alone, 0.94).
void advise_large_block(void* data, std::size_t bytes);

}  // namespace k4z::json
