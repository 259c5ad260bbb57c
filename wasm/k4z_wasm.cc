// The verifier as a WebAssembly module: a small C interface over verify_bundle for a host such
// as JavaScript. The host takes memory with k4z_alloc, copies the bundle into it, calls
// k4z_verify and reads the outcome through the accessors, then gives both back (k4z_release,
// k4z_free). Texts come back as a pointer and a byte length (no NUL), valid until k4z_release.
//
// Exceptions cannot unwind in this build. When memory runs out, the call ends in a trap instead:
// the host sees the call fail, asks k4z_ran_out_of_memory whether that was the reason and
// starts a new instance, since the old heap may be half-updated.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <typeinfo>

#include "k4z/verify.h"

#define K4Z_EXPORT(name) extern "C" __attribute__((export_name(#name), used))

namespace {

struct Outcome {
  k4z::Verification verification;
  std::string error_line;  // The command's standard error line, when the bundle was not judged.
};

bool ran_out_of_memory = false;

[[noreturn]] void trap_out_of_memory() {
  ran_out_of_memory = true;
  __builtin_trap();
}

const k4z::ControlResult& result_at(const Outcome* outcome, std::size_t index) {
  return outcome->verification.results[index];
}

k4z::OutputMode mode_of(int mode) {
  switch (mode) {
    case 0: return k4z::OutputMode::Summary;
    case 2: return k4z::OutputMode::Forensic;
    default: return k4z::OutputMode::Report;
  }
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

// Judges the `size` bytes at `bundle` and renders them in `mode`: 0 summary, 1 report,
// 2 forensic (anything else: report), as the command does for a file with these bytes. The
// bytes may be freed once this returns.
K4Z_EXPORT(k4z_verify) Outcome* k4z_verify(const char* bundle, std::size_t size, int mode) {
  auto* outcome =
      new Outcome{k4z::verify_bundle(std::string_view(bundle, size), mode_of(mode)), std::string()};
  if (outcome->verification.error) {
    outcome->error_line = k4z::input_error_line(*outcome->verification.error);
  }
  return outcome;
}

K4Z_EXPORT(k4z_release) void k4z_release(Outcome* outcome) {
  delete outcome;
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

// The command's exit status: 0, 1 or 3, or 2 when the bundle could not be judged.
K4Z_EXPORT(k4z_status) int k4z_status(const Outcome* outcome) {
  return outcome->verification.exit_status;
}

// The overall verdict: 0 PASS, 1 PASS WITH WARNINGS, 2 INCONCLUSIVE, 3 FAIL; -1 on an input error.
K4Z_EXPORT(k4z_overall) int k4z_overall(const Outcome* outcome) {
  if (outcome->verification.error) return -1;
  return static_cast<int>(outcome->verification.overall);
}

// The rendering, byte for byte what the command prints on standard output.
K4Z_EXPORT(k4z_output) const char* k4z_output(const Outcome* outcome) {
  return outcome->verification.output.data();
}
K4Z_EXPORT(k4z_output_len) std::size_t k4z_output_len(const Outcome* outcome) {
  return outcome->verification.output.size();
}

// -1 when the bundle was judged; else 0 unreadable, 1 not UTF-8, 2 not JSON.
K4Z_EXPORT(k4z_error_kind) int k4z_error_kind(const Outcome* outcome) {
  const auto& error = outcome->verification.error;
  return error ? static_cast<int>(error->kind) : -1;
}

// What went wrong, without prefix or line feed ("trailing comma at line 2 column 19").
K4Z_EXPORT(k4z_error_description) const char* k4z_error_description(const Outcome* outcome) {
  const auto& error = outcome->verification.error;
  return error ? error->description.data() : "";
}
K4Z_EXPORT(k4z_error_description_len)
std::size_t k4z_error_description_len(const Outcome* outcome) {
  const auto& error = outcome->verification.error;
  return error ? error->description.size() : 0;
}

// The line the command writes on standard error, line feed included; empty when judged.
K4Z_EXPORT(k4z_error_line) const char* k4z_error_line(const Outcome* outcome) {
  return outcome->error_line.data();
}
K4Z_EXPORT(k4z_error_line_len) std::size_t k4z_error_line_len(const Outcome* outcome) {
  return outcome->error_line.size();
}

K4Z_EXPORT(k4z_result_count) std::size_t k4z_result_count(const Outcome* outcome) {
  return outcome->verification.results.size();
}

// The fields of result `index`, in list order: id ("EC-3"), label, verdict (as k4z_overall) and
// note, which may be absent (k4z_result_has_note 0) or present and empty.
K4Z_EXPORT(k4z_result_id) const char* k4z_result_id(const Outcome* outcome, std::size_t index) {
  return result_at(outcome, index).id.data();
}
K4Z_EXPORT(k4z_result_id_len)
std::size_t k4z_result_id_len(const Outcome* outcome, std::size_t index) {
  return result_at(outcome, index).id.size();
}
K4Z_EXPORT(k4z_result_label)
const char* k4z_result_label(const Outcome* outcome, std::size_t index) {
  return result_at(outcome, index).label.data();
}
K4Z_EXPORT(k4z_result_label_len)
std::size_t k4z_result_label_len(const Outcome* outcome, std::size_t index) {
  return result_at(outcome, index).label.size();
}
K4Z_EXPORT(k4z_result_verdict) int k4z_result_verdict(const Outcome* outcome, std::size_t index) {
  return static_cast<int>(result_at(outcome, index).verdict);
}
K4Z_EXPORT(k4z_result_has_note) int k4z_result_has_note(const Outcome* outcome, std::size_t index) {
  return result_at(outcome, index).note ? 1 : 0;
}
K4Z_EXPORT(k4z_result_note) const char* k4z_result_note(const Outcome* outcome, std::size_t index) {
  const auto& note = result_at(outcome, index).note;
  return note ? note->data() : "";
}
K4Z_EXPORT(k4z_result_note_len)
std::size_t k4z_result_note_len(const Outcome* outcome, std::size_t index) {
  const auto& note = result_at(outcome, index).note;
  return note ? note->size() : 0;
}
