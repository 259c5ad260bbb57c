// Verifying a bundle in-process: bundle text in; the rendering, the results and the exit status
// out. No I/O and no global state, so calls may run on any thread at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/options.h"
#include "evaluation/verdict.h"

namespace k4z {

struct Verification {
  // 0 (PASS, PASS WITH WARNINGS), 1 (INCONCLUSIVE) or 3 (FAIL); 2 when the text is not UTF-8
  // or not JSON.
  int exit_status = 0;
  // The rendering of the chosen mode, exactly as the command prints it; empty on an input error.
  std::string output;
  // On an input error, the command's one-line message for standard error (with its line feed);
  // otherwise empty.
  std::string diagnostic;
  // The results in list order; empty on an input error.
  std::vector<ControlResult> results;
  // The most severe verdict of `results`.
  Verdict overall = Verdict::Pass;
};

// Judges `bundle_text` and renders it in `mode`, as `k4z-verify --mode ...` would for a file
// holding these bytes. The text is only read during the call.
Verification verify_bundle(std::string_view bundle_text, OutputMode mode);

}  // namespace k4z
