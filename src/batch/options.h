// The command line of k4z-batch.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "k4z/verify.h"

namespace k4z::batch {

enum class Command : std::uint8_t { Verify, MergeJunit, MergeSummary, MergeSarif, Help, Version };

struct Shard {
  std::uint64_t index = 1;  // 1 to count.
  std::uint64_t count = 1;
};

// "K/N" with 1 <= K <= N, as --shard takes it and the reports of a shard say it; and back.
std::optional<Shard> shard_named(std::string_view text);
std::string shard_text(const Shard& shard);

// The most jobs -j takes: more threads than this only cost memory, the work being bound by the
// cores.
constexpr unsigned MAX_JOBS = 1024;

struct BatchOptions {
  Command command = Command::Verify;
  OutputMode mode = OutputMode::Forensic;
  unsigned jobs = 0;  // 0: one per available core.
  std::optional<std::string> out_dir;
  std::optional<std::string> junit_path;
  std::optional<std::string> summary_path;
  std::optional<std::string> jsonl_path;
  std::optional<std::string> sarif_path;
  std::optional<Shard> shard;
  bool follow_symlinks = false;
  unsigned quiet = 0;          // 1: only the tally line on standard error; 2: not even that.
  bool fail_on_empty = false;  // No bundle found is an input error (status 2).
  bool junit_time = false;     // The JUnit report gives each bundle's time.
  std::optional<std::uint64_t> max_failures;  // Stop after this many bundles did not pass.
  bool null_separated = false;  // A list on standard input is NUL-separated, not by lines.
  // Verify: the paths ("-" reads a list from standard input). A merge: the merged report's
  // path, then the shards' reports.
  std::vector<std::string> operands;
};

// What an option's value is, so that shell completions can offer the right words.
enum class OptionValue : std::uint8_t { None, Number, Mode, Directory, File, Shard, Merge };

// One option as --help, the manual's OPTIONS and the shell completions show it: the table
// below is the one list of k4z-batch's options.
struct OptionSpec {
  std::string_view long_name;   // "--jobs"; "--" for the end of the options.
  std::string_view short_name;  // "-j", or empty.
  std::string_view value;       // "N", or empty for an option that takes none.
  OptionValue kind = OptionValue::None;
  std::string_view help;  // Lines of --help, separated by line feeds.
};
std::span<const OptionSpec> option_specs();

// The values --mode takes.
constexpr std::string_view MODE_NAMES[] = {"summary", "report", "forensic"};

// Options, or the reason the command line is not usable (no line feed, no prefix).
struct ParsedOptions {
  std::optional<BatchOptions> options;
  std::string error;
};

// `args` holds the program's name first.
ParsedOptions parse_batch_options(const std::vector<std::string>& args);

constexpr int USAGE_STATUS = 64;
constexpr std::string_view USAGE_LINE =
    "usage: k4z-batch [OPTIONS] PATH...  (k4z-batch --help lists the options)\n";

// The text of --help, and of --version.
std::string help_text();
std::string version_text();

}  // namespace k4z::batch
