// The verifier as a WebAssembly module. It exports the C interface of <k4z/k4z.h> (all of it but
// k4z_verify_path: the module has no files), the one the shared library exports, and beside it
// what a host such as JavaScript needs to use it: memory to copy a bundle into (k4z_alloc,
// k4z_free) and the start of the command's line for an input it refuses itself. The host copies
// the bundle in, calls k4z_verify with a 4-byte slot for the result, reads the result through
// the accessors, then frees both.
//
// Exceptions cannot unwind in this build. When memory runs out, the call ends in a trap instead:
// the host sees the call fail, asks k4z_ran_out_of_memory whether that was the reason and
// starts a new instance, since the old heap may be half-updated.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <typeinfo>

#include "k4z/verify.h"

#define K4Z_EXPORT(name) extern "C" __attribute__((export_name(#name), used))

namespace {

bool ran_out_of_memory = false;

[[noreturn]] void trap_out_of_memory() {
  ran_out_of_memory = true;
  __builtin_trap();
}

}  // namespace

// Every allocation of the C++ runtime comes here; the library's own buffers throw
// std::bad_alloc when realloc fails. Both end in the marked trap.
void* operator new(std::size_t size) {
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  trap_out_of_memory();
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

// A throw needs room for its object before it calls __cxa_throw; no throw here ever returns.
extern "C" void* __cxa_allocate_exception(std::size_t size) noexcept {
  alignas(std::max_align_t) static unsigned char room[64];
  if (size > sizeof room) __builtin_trap();
  return room;
}

extern "C" [[noreturn]] void __cxa_throw(void*, std::type_info* type, void (*)(void*)) {
  if (*type == typeid(std::bad_alloc)) trap_out_of_memory();
  __builtin_trap();  // Nothing else is thrown: a fault, not a full memory.
}

// `size` bytes for the host to fill, or 0 when the memory cannot grow that far. The size is
// 64-bit, so that a host's count past what this module addresses is refused, never wrapped.
K4Z_EXPORT(k4z_alloc) void* k4z_alloc(std::uint64_t size) {
  if (size > SIZE_MAX) return nullptr;
  return std::malloc(size == 0 ? 1 : static_cast<std::size_t>(size));
}

K4Z_EXPORT(k4z_free) void k4z_free(void* memory) {
  std::free(memory);
}

// What the command's line for an unreadable input starts with ("k4z-verifier: cannot read
// input: "), for a host that refuses a bundle before the module sees it.
K4Z_EXPORT(k4z_input_error_prefix) const char* k4z_input_error_prefix() {
  return k4z::CANNOT_READ_INPUT.data();
}
K4Z_EXPORT(k4z_input_error_prefix_len) std::size_t k4z_input_error_prefix_len() {
  return k4z::CANNOT_READ_INPUT.size();
}

// Whether the last call that trapped did so because memory ran out.
K4Z_EXPORT(k4z_ran_out_of_memory) int k4z_ran_out_of_memory() {
  return ran_out_of_memory ? 1 : 0;
}
