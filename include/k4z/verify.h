// Verifying a bundle in-process: bundle bytes and a mode in; the rendering, the results and the
// exit status out. No I/O and no global state, so calls may run on any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "k4z/result.h"

namespace k4z {

// Which rendering to produce: the boxed summary, the Markdown report or the forensic JSON.
enum class OutputMode : std::uint8_t { Summary, Report, Forensic };

// Why a bundle could not be judged.
enum class InputErrorKind : std::uint8_t {
  Unreadable,  // The bytes could not be had or held: a read error, a bundle too large for the
               // document tree or for the memory available.
  NotUtf8,     // The bytes are not UTF-8.
  NotJson,     // The bytes are UTF-8 but not one JSON value.
};

struct InputError {
  InputErrorKind kind = InputErrorKind::Unreadable;
  // What went wrong, e.g. "trailing comma at line 2 column 19"; no prefix and no line feed.
  std::string description;
};

struct Verification {
  // 0 (PASS, PASS WITH WARNINGS), 1 (INCONCLUSIVE) or 3 (FAIL); 2 when `error` is set.
  int exit_status = 0;
  // The rendering of the chosen mode, exactly as the command prints it; empty on an input error.
  std::string output;
  // The results in list order; empty on an input error.
  std::vector<ControlResult> results;
  // The most severe verdict of `results`.
  Verdict overall = Verdict::Pass;
  // Set when the bundle could not be judged; then nothing else is.
  std::optional<InputError> error;
};

// The exit statuses beside the verdicts' 0, 1 and 3: the bundle could not be read or is not
// JSON; standard output (or standard error, for an input error's line) could not be written.
constexpr int INPUT_ERROR_STATUS = 2;
constexpr int OUTPUT_FAILURE_STATUS = 101;

// How the two input-error lines begin.
constexpr std::string_view CANNOT_READ_INPUT = "k4z-verifier: cannot read input: ";
constexpr std::string_view NOT_VALID_JSON = "k4z-verifier: bundle is not valid JSON: ";

// The line `k4z-verify` writes on standard error for `error`, line feed included:
// "k4z-verifier: cannot read input: ..." or "k4z-verifier: bundle is not valid JSON: ...".
std::string input_error_line(const InputError& error);

// Judges `bundle_text` and renders it in `mode`, as `k4z-verify --mode ...` would for a file
// holding these bytes. The bytes are only read during the call. Throws nothing: memory that runs
// out is an Unreadable error, "bundle is too large for the memory available".
Verification verify_bundle(std::string_view bundle_text, OutputMode mode);

}  // namespace k4z
