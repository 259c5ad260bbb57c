// The command line: which rendering to print and where the bundle comes from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "k4z/verify.h"

namespace k4z {

struct RunOptions {
  OutputMode mode = OutputMode::Report;   // "summary", "report" or "forensic"; Report otherwise.
  std::optional<std::string> input_path;  // Used unchanged, even when empty; absent: stdin.
};

// Reads the mode and the input from `args`, whose first element (the program's name) is skipped.
// Never fails: an argument that fits no form is ignored.
RunOptions parse_run_options(const std::vector<std::string>& args);

}  // namespace k4z
