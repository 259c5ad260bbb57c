// k4z_verify_path: a file read as the programs read it (src/cli/), then judged. Only the shared
// library has it; the WebAssembly module has no files.
#include <optional>

#include "capi/result.h"
#include "cli/io.h"
#include "k4z/k4z.h"
#include "k4z/verify.h"

extern "C" k4z_code k4z_verify_path(const char* path, k4z_mode mode, k4z_result** out) {
  if (out == nullptr) return K4Z_ERROR_BAD_ARGUMENT;
  *out = nullptr;
  if (path == nullptr) return K4Z_ERROR_BAD_ARGUMENT;
  const std::optional<k4z::OutputMode> output = k4z::capi::output_mode(mode);
  if (!output) return K4Z_ERROR_BAD_MODE;
  return k4z::capi::deliver(out, [&] {
    // Copied, not mapped: a mapped file cut short under a library raises a signal in the
    // caller's process, whose handlers are the caller's own.
    k4z::SystemIo io(k4z::RegularFiles::Copied);
    k4z::ReadOutcome input = io.read_file(path);
    if (!input.text) {
      k4z::Verification unread;
      unread.exit_status = k4z::INPUT_ERROR_STATUS;
      unread.error = k4z::read_error(input);
      return unread;
    }
    return k4z::verify_bundle(input.text->bytes(), *output);
  });
}
