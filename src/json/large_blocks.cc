#include "json/large_blocks.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace k4z::json {

void advise_large_block(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (!is_large_block(bytes)) return;
  // The smallest page any Linux target has; rounding to a larger one would reach further out.
  constexpr std::uintptr_t PAGE = 4096;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = start & ~(PAGE - 1);
  const std::uintptr_t last = (start + bytes + PAGE - 1) & ~(PAGE - 1);
  // A hint: whatever it returns, the memory holds the same.
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace k4z::json
