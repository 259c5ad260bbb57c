// The command line: which rendering to print and where the bundle comes from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace k4z {

// "summary", "report" or "forensic" on the command line; Report for anything else.
enum class OutputMode : std::uint8_t { Summary, Report, Forensic };

struct RunOptions {
  OutputMode mode = OutputMode::Report;
  std::optional<std::string> input_path;  // Used unchanged, even when empty; absent: stdin.
};

// Reads the mode and the input from `args`, whose first element (the program's name) is skipped.
// Never fails: an argument that fits no form is ignored.
RunOptions parse_run_options(const std::vector<std::string>& args);

}  // namespace k4z
