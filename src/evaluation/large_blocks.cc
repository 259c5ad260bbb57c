/*
 * Rounds a large block inward to 2 MiB boundaries and advises the kernel to back that range with
 * huge pages.
 */
#include "evaluation/large_blocks.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace k4z {

void advise_large_block(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (!is_large_block(bytes)) return;
  constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // The start rounds up and the end down, so the advice stays inside the block: 8 MiB starting at
  // address 1 MiB gives 2 MiB to 8 MiB.
  const std::uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const std::uintptr_t last = (start + bytes) & ~(HUGE_PAGE - 1);
  if (last <= first) return;
  // A hint: whatever it returns, the memory holds the same.
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace k4z
