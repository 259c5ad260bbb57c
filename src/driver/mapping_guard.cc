#include "driver/mapping_guard.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string_view>

#include "driver/run.h"

namespace k4z {
namespace {

// Read by the signal handler, so lock-free atomics rather than anything that could be caught
// half-written.
std::atomic<std::uintptr_t> guarded_begin{0};
std::atomic<std::uintptr_t> guarded_end{0};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);

// Only async-signal-safe calls: write(2) and _exit(2).
void on_bus_error(int, siginfo_t* info, void*) {
  auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (address >= guarded_begin.load() && address < guarded_end.load()) {
    std::string_view line = FILE_CHANGED_LINE;
    while (!line.empty()) {
      ssize_t n = write(STDERR_FILENO, line.data(), line.size());
      if (n <= 0) _exit(OUTPUT_FAILURE_STATUS);
      line.remove_prefix(static_cast<std::size_t>(n));
    }
    _exit(INPUT_ERROR_STATUS);
  }
  // Not the input's fault: SA_RESETHAND has restored the default action, so the access faults
  // again once this returns and ends the process as it would have without the guard.
}

void install_handler_once() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  (void)installed;
}

}  // namespace

void guard_mapping(const void* begin, std::size_t size) {
  install_handler_once();
  auto first = reinterpret_cast<std::uintptr_t>(begin);
  guarded_begin.store(first);
  guarded_end.store(first + size);
}

void unguard_mapping(const void* begin) {
  if (guarded_begin.load() != reinterpret_cast<std::uintptr_t>(begin)) return;
  guarded_end.store(0);
  guarded_begin.store(0);
}

}  // namespace k4z
