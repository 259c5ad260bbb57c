#include "driver/options.h"

#include <string_view>

namespace k4z {
namespace {

constexpr std::string_view MODE_OPTION = "--mode";
constexpr std::string_view MODE_PREFIX = "--mode=";
constexpr std::string_view FILE_OPTION = "--file";
constexpr std::string_view FILE_PREFIX = "--file=";
constexpr std::string_view OPTION_START = "--";

// The first value that a "--mode" form gives. This scan does not know that "--file" takes a
// value, so "--file --mode summary" selects the summary.
std::optional<std::string_view> find_mode_value(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == MODE_OPTION) {
      if (i + 1 < args.size()) return args[i + 1];
      continue;
    }
    if (arg.starts_with(MODE_PREFIX)) return arg.substr(MODE_PREFIX.size());
  }
  return std::nullopt;
}

OutputMode mode_from_value(std::optional<std::string_view> value) {
  if (value == "summary") return OutputMode::Summary;
  if (value == "forensic") return OutputMode::Forensic;
  return OutputMode::Report;
}

// The first "--file" form wins over every bare path; among bare paths the first wins.
std::optional<std::string> find_input_path(const std::vector<std::string>& args) {
  std::optional<std::string_view> candidate;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == FILE_OPTION) {
      if (i + 1 < args.size()) return args[i + 1];
      break;
    }
    if (arg.starts_with(FILE_PREFIX)) return std::string(arg.substr(FILE_PREFIX.size()));
    if (arg == MODE_OPTION) {
      ++i;  // Its value is no path.
      continue;
    }
    if (arg.size() >= OPTION_START.size() && arg.starts_with(OPTION_START)) continue;
    if (!candidate) candidate = arg;
  }
  if (!candidate) return std::nullopt;
  return std::string(*candidate);
}

}  // namespace

RunOptions parse_run_options(const std::vector<std::string>& args) {
  return RunOptions{.mode = mode_from_value(find_mode_value(args)),
                    .input_path = find_input_path(args)};
}

}  // namespace k4z
