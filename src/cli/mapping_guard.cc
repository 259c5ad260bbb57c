#include "cli/mapping_guard.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string_view>

#include "cli/io.h"

namespace k4z {
namespace {

// Read by the signal handler, so lock-free atomics rather than anything that could be caught
// half-written.
std::atomic<std::uintptr_t> guarded_begin{0};
std::atomic<std::uintptr_t> guarded_end{0};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);

// Whether the bus error is the input's: a fault of an access inside the guarded mapping, past
// the end of a file cut short. A signal sent by a process (kill, sigqueue, tgkill) carries no
// fault address, and a machine-check report is not the file's doing.
bool is_fault_in_mapping(const siginfo_t* info) {
  if (info->si_code != BUS_ADRERR && info->si_code != BUS_OBJERR) return false;
  auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  return address >= guarded_begin.load() && address < guarded_end.load();
}

// Only async-signal-safe calls: write(2), _exit(2) and raise(3).
void on_bus_error(int, siginfo_t* info, void*) {
  if (is_fault_in_mapping(info)) {
    std::string_view line = FILE_CHANGED_LINE;
    while (!line.empty()) {
      ssize_t n = write(STDERR_FILENO, line.data(), line.size());
      if (n <= 0) _exit(OUTPUT_FAILURE_STATUS);
      line.remove_prefix(static_cast<std::size_t>(n));
    }
    _exit(INPUT_ERROR_STATUS);
  }
  // Not the input's fault. SA_RESETHAND has restored the default action; the signal raised
  // again is held until this returns and then ends the process as it would have without the
  // guard. (A fault would also come back by itself, but a signal sent by another process would
  // not: returning alone would swallow it.)
  raise(SIGBUS);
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
