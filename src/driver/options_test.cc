/*
 * Checks parse_run_options with a table of argument lists, each paired with the mode and the input
 * path it must give. One test puts a program name in front of every list and compares both fields,
 * since the two come from separate scans of the same arguments. The other passes lists whose first
 * element is itself an option, or that have no element at all.
 */
#include "driver/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace k4z {
namespace {

struct OptionsCase {
  std::vector<std::string> args;  // After the program's name.
  OutputMode mode;
  // std::nullopt means no path was given, while "" is a path that "--file=" or an empty argument
  // did give; the comparison keeps the two apart.
  std::optional<std::string> input_path;
};

// The scans can read one argument differently. In "--file --mode summary" the mode scan passes
// over "--file" and takes "summary", while the path scan takes "--mode" as the path. In "--mode
// --file x.json" the mode value is "--file", which names no mode and so gives Report; the path
// scan skips that value and finds "x.json" as a bare path.
const std::vector<OptionsCase> OPTIONS_CASES = {
    {{}, OutputMode::Report, std::nullopt},
    {{"bundle.json"}, OutputMode::Report, "bundle.json"},
    {{"bundle.json", "--mode", "summary"}, OutputMode::Summary, "bundle.json"},
    {{"--mode=forensic", "--file=b.json"}, OutputMode::Forensic, "b.json"},
    {{"--mode", "summary", "--mode", "forensic"}, OutputMode::Summary, std::nullopt},
    {{"--mode"}, OutputMode::Report, std::nullopt},
    {{"--mode=", "x.json"}, OutputMode::Report, "x.json"},
    {{"a.json", "b.json"}, OutputMode::Report, "a.json"},
    {{"a.json", "--file", "b.json"}, OutputMode::Report, "b.json"},
    {{"--file", "b.json", "a.json"}, OutputMode::Report, "b.json"},
    {{"a.json", "--file"}, OutputMode::Report, "a.json"},
    {{"--file"}, OutputMode::Report, std::nullopt},
    {{"--file", "--mode", "summary"}, OutputMode::Summary, "--mode"},
    {{"--mode", "--file", "x.json"}, OutputMode::Report, "x.json"},
    {{"--verbose", "x.json"}, OutputMode::Report, "x.json"},
    // Values are exact and case-sensitive; the first "--mode" form with a value counts.
    {{"--mode=Summary"}, OutputMode::Report, std::nullopt},
    {{"--mode", "FORENSIC"}, OutputMode::Report, std::nullopt},
    {{"--mode", "report"}, OutputMode::Report, std::nullopt},
    {{"--mode=summary", "--mode", "forensic"}, OutputMode::Summary, std::nullopt},
    {{"--mode=forensic", "--mode=summary"}, OutputMode::Forensic, std::nullopt},
    {{"--mode", "--mode=summary"}, OutputMode::Report, std::nullopt},
    {{"x.json", "--mode"}, OutputMode::Report, "x.json"},
    {{"--mode", "summary", "x.json"}, OutputMode::Summary, "x.json"},
    {{"--mode", "x.json"}, OutputMode::Report, std::nullopt},
    // "--file=" and bare paths: empty, "-" and short arguments are paths; "--" is not.
    {{"--file="}, OutputMode::Report, ""},
    {{"--file=", "a.json"}, OutputMode::Report, ""},
    {{"a.json", "--file=--mode=summary"}, OutputMode::Report, "--mode=summary"},
    {{"-"}, OutputMode::Report, "-"},
    {{"-x", "a.json"}, OutputMode::Report, "-x"},
    {{""}, OutputMode::Report, ""},
    {{"--", "--help", "--version", "x"}, OutputMode::Report, "x"},
    {{"--help"}, OutputMode::Report, std::nullopt},
    {{"--file=a.json", "--file=b.json"}, OutputMode::Report, "a.json"},
    {{"--file", "--file=b.json"}, OutputMode::Report, "--file=b.json"},
    {{"--filename", "x"}, OutputMode::Report, "x"},
    {{"--mode=summary", "--mode=forensic", "--file", "--mode=forensic"},
     OutputMode::Summary,
     "--mode=forensic"},
};

// Brackets keep empty arguments visible in a failure message: {""} gives "[]" and {} gives
// nothing.
std::string joined(const std::vector<std::string>& args) {
  std::ostringstream text;
  for (const std::string& arg : args) text << '[' << arg << ']';
  return text.str();
}

TEST(ParseRunOptions, ScansModeAndInputIndependently) {
  for (const OptionsCase& c : OPTIONS_CASES) {
    SCOPED_TRACE(joined(c.args));
    // Both scans start at index 1, so without this element the first argument of each case would
    // go unread.
    std::vector<std::string> args = {"k4z-verify"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunOptions options = parse_run_options(args);
    EXPECT_EQ(options.mode, c.mode);
    EXPECT_EQ(options.input_path, c.input_path);
  }
}

TEST(ParseRunOptions, NeverReadsTheProgramName) {
  // Scanning index 0 would give Summary here.
  RunOptions options = parse_run_options({"--mode=summary"});
  EXPECT_EQ(options.mode, OutputMode::Report);
  EXPECT_EQ(options.input_path, std::nullopt);
  // With no elements the loops starting at 1 never run, so nothing is read out of range.
  EXPECT_EQ(parse_run_options({}).input_path, std::nullopt);
}

}  // namespace
}  // namespace k4z
