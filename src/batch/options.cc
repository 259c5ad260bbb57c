/*
 * Turns the command line into BatchOptions or an error message, and prints the help from the same
 * option table. The table decides which names exist and whether they take a value, while flag and
 * valued decide what each one does, so a new option needs an entry in the table and a branch in
 * one of the two. The scan only collects; check runs after the last argument and settles the
 * command, so the order of the options does not matter to it.
 */
#include "batch/options.h"

#include <charconv>

#include "k4z/version.h"
#include "render/render.h"

namespace k4z::batch {
namespace {

// The whole text must be decimal digits that fit 64 bits. from_chars skips no spaces and takes no
// sign for an unsigned type, and the test of `end` refuses a tail, as in "8x".
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || status != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<OutputMode> mode_named(std::string_view name) {
  if (name == "summary") return OutputMode::Summary;
  if (name == "report") return OutputMode::Report;
  if (name == "forensic") return OutputMode::Forensic;
  return std::nullopt;
}

// An empty value column makes the option a flag; otherwise the text is both shown in the help and
// the reason the parser asks for a value. The entries appear in the help in this order, and a line
// feed in a help text marks where help_text starts an indented line.
constexpr OptionSpec OPTION_SPECS[] = {
    {"--null", "-0", "", OptionValue::None,
     "the list on standard input is NUL-separated (find -print0)"},
    {"--follow-symlinks", "", "", OptionValue::None,
     "follow symbolic links found in directories (never twice into the\nsame directory along "
     "one path)"},
    {"--jobs", "-j", "N", OptionValue::Number,
     "verify N bundles at a time (default: the available cores, within\nthe cgroup's CPU quota)"},
    {"--mode", "", "MODE", OptionValue::Mode, "summary, report or forensic (default: forensic)"},
    {"--out", "", "DIR", OptionValue::Directory,
     "write each bundle's output to DIR/PATH.verdict.EXT (txt, md or json),\nor its error line "
     "to DIR/PATH.error.txt; DIR mirrors the input paths"},
    {"--junit", "", "FILE", OptionValue::File, "write a JUnit XML report"},
    {"--junit-time", "", "", OptionValue::None,
     "give each bundle's time in the JUnit report (which then differs from\nrun to run)"},
    {"--summary", "", "FILE", OptionValue::File, "write a Markdown summary"},
    {"--jsonl", "", "FILE", OptionValue::File,
     "write one JSON record per bundle (JSON Lines), with the SHA-256 of\nthe bytes judged"},
    {"--sarif", "", "FILE", OptionValue::File, "write a SARIF 2.1.0 report for code scanning"},
    {"--shard", "", "K/N", OptionValue::Shard,
     "verify only the K-th of N shards (FNV-1a 64 of the path, mod N)"},
    {"--quiet", "-q", "", OptionValue::None,
     "write only the tally line on standard error; -qq, not even that"},
    {"--fail-on-empty", "", "", OptionValue::None, "no bundle found is an input error (status 2)"},
    {"--max-failures", "", "N", OptionValue::Number,
     "stop after N bundles did not pass; the reports hold the bundles up\nto the N-th"},
    {"--merge-junit", "", "OUT IN...", OptionValue::Merge,
     "merge the JUnit reports of all the shards into OUT"},
    {"--merge-summary", "", "OUT IN...", OptionValue::Merge,
     "merge the Markdown summaries of all the shards into OUT"},
    {"--merge-sarif", "", "OUT IN...", OptionValue::Merge,
     "merge the SARIF reports of all the shards into OUT"},
    {"--help", "-h", "", OptionValue::None, "print this help"},
    {"--version", "", "", OptionValue::None, "print the version"},
    {"--", "", "", OptionValue::None, "every argument after it is a PATH"},
};

const OptionSpec* spec_named(std::string_view long_name) {
  for (const OptionSpec& spec : OPTION_SPECS) {
    // "--" is in the table only to be listed in the help. Leaving it out here makes "--=x" an
    // unknown option.
    if (spec.long_name == long_name && long_name != "--") return &spec;
  }
  return nullptr;
}

// False for an unknown name too, as is is_flag; option() needs both to tell an unknown name from a
// flag.
bool takes_value(std::string_view name) {
  const OptionSpec* spec = spec_named(name);
  return spec && !spec->value.empty();
}

bool is_flag(std::string_view name) {
  const OptionSpec* spec = spec_named(name);
  return spec && spec->value.empty();
}

class ArgumentScanner {
 public:
  // Keeps a reference, so `args` must outlive the scanner.
  explicit ArgumentScanner(const std::vector<std::string>& args) : args_(args) {}

  ParsedOptions parse() {
    bool operands_only = false;
    // Starts after the program name. The loop has no step of its own because option() also
    // advances next_ when it takes the following argument as a value.
    for (next_ = 1; next_ < args_.size();) {
      std::string_view arg = args_[next_++];
      // A lone "-" is an operand, the list on standard input, and so is whatever follows "--",
      // even if it begins with a dash.
      if (operands_only || arg == "-" || !arg.starts_with("-")) {
        options_.operands.emplace_back(arg);
      } else if (arg == "--") {
        operands_only = true;
      } else if (!option(arg)) {
        return ParsedOptions{.options = std::nullopt, .error = error_};
      }
    }
    if (!check()) return ParsedOptions{.options = std::nullopt, .error = error_};
    return ParsedOptions{.options = options_, .error = {}};
  }

 private:
  // Returns false so that a caller can record the message and give up in one statement.
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // One option, its value taken from "=value", the argument after it or, for -j, "-jN".
  bool option(std::string_view arg) {
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (arg.starts_with("--")) {
      // Splits at the first "=", so a value may hold more of them: "--out=a=b" names the directory
      // "a=b".
      if (std::size_t equals = arg.find('='); equals != std::string_view::npos) {
        name = arg.substr(0, equals);
        value = arg.substr(equals + 1);
      }
    } else if (arg.starts_with("-j")) {
      name = "--jobs";
      // The rest is the value as it stands: "-j8" gives "8", while "-j=8" gives "=8", which valued
      // refuses as no number.
      if (arg.size() > 2) value = arg.substr(2);
    } else if (arg.find_first_not_of('q', 1) == std::string_view::npos) {
      options_.quiet += static_cast<unsigned>(arg.size() - 1);  // -q, -qq.
      return true;
    } else {
      // If no short name matches, `name` stays the argument itself and is reported as unknown
      // below.
      for (const OptionSpec& spec : OPTION_SPECS) {
        if (!spec.short_name.empty() && spec.short_name == arg) name = spec.long_name;
      }
    }
    if (!takes_value(name)) {
      if (!is_flag(name)) return fail("unknown option '" + std::string(name) + "'");
      if (value) return fail("option '" + std::string(name) + "' takes no value");
      return flag(name);
    }
    if (!value) {
      if (next_ >= args_.size()) return fail("option '" + std::string(name) + "' needs a value");
      // The next argument is taken whatever it looks like: "--out --quiet" names a directory
      // "--quiet".
      value = args_[next_++];
    }
    return valued(name, *value);
  }

  bool flag(std::string_view name) {
    if (name == "--follow-symlinks") {
      options_.follow_symlinks = true;
    } else if (name == "--null") {
      options_.null_separated = true;
    } else if (name == "--help") {
      help_ = true;
    } else if (name == "--version") {
      version_ = true;
    } else if (name == "--quiet") {
      ++options_.quiet;
    } else if (name == "--fail-on-empty") {
      options_.fail_on_empty = true;
    } else if (name == "--junit-time") {
      options_.junit_time = true;
    } else {
      return fail("unknown option '" + std::string(name) + "'");
    }
    return true;
  }

  // An option given again replaces its earlier value, except for the merges, of which a second is
  // refused.
  bool valued(std::string_view name, std::string_view value) {
    if (name == "--mode") {
      std::optional<OutputMode> mode = mode_named(value);
      if (!mode)
        return fail("--mode takes summary, report or forensic, not '" + std::string(value) + "'");
      options_.mode = *mode;
    } else if (name == "--jobs") {
      std::optional<std::uint64_t> jobs = number(value);
      // The upper bound is checked on the 64-bit value, before the cast to unsigned below could
      // cut it.
      if (!jobs || *jobs == 0 || *jobs > MAX_JOBS) {
        return fail("-j takes a number of jobs from 1 to " + std::to_string(MAX_JOBS) + ", not '" +
                    std::string(value) + "'");
      }
      options_.jobs = static_cast<unsigned>(*jobs);
    } else if (name == "--max-failures") {
      std::optional<std::uint64_t> count = number(value);
      if (!count || *count == 0) {
        return fail("--max-failures takes a number from 1, not '" + std::string(value) + "'");
      }
      options_.max_failures = *count;
    } else if (name == "--shard") {
      options_.shard = shard_named(value);
      if (!options_.shard) {
        return fail("--shard takes K/N with 1 <= K <= N, not '" + std::string(value) + "'");
      }
    } else if (name == "--merge-junit" || name == "--merge-summary" || name == "--merge-sarif") {
      if (merge_) return fail("only one --merge-junit, --merge-summary or --merge-sarif at a time");
      // The option's value is OUT alone; the reports to merge arrive as ordinary operands.
      merge_ = name == "--merge-junit"     ? Command::MergeJunit
               : name == "--merge-summary" ? Command::MergeSummary
                                           : Command::MergeSarif;
      merge_out_ = std::string(value);
    } else {
      // The last case stands for --summary but catches each name not listed, so a new option with
      // a value needs its own branch before this, or it would set the summary path.
      std::optional<std::string>& path = name == "--out"     ? options_.out_dir
                                         : name == "--junit" ? options_.junit_path
                                         : name == "--jsonl" ? options_.jsonl_path
                                         : name == "--sarif" ? options_.sarif_path
                                                             : options_.summary_path;
      if (value.empty()) return fail("option '" + std::string(name) + "' needs a path");
      path = std::string(value);
    }
    return true;
  }

  // Help and version come first because they need no paths. They do not excuse a bad argument,
  // though: the scan has by then stopped at an unknown option, so "--help --bogus" is an error.
  bool check() {
    if (help_) {
      options_.command = Command::Help;
      return true;
    }
    if (version_) {
      options_.command = Command::Version;
      return true;
    }
    if (merge_) {
      if (options_.out_dir || options_.junit_path || options_.summary_path || options_.jsonl_path ||
          options_.sarif_path || options_.shard) {
        return fail("a merge takes no --out, --junit, --summary, --jsonl, --sarif or --shard");
      }
      // Must come before the output is inserted below, after which the operands are never empty.
      if (options_.operands.empty()) return fail("a merge needs the reports to merge");
      options_.command = *merge_;
      // The output becomes the first operand: "--merge-junit all.xml a.xml b.xml" leaves all.xml,
      // a.xml, b.xml.
      options_.operands.insert(options_.operands.begin(), merge_out_);
      return true;
    }
    if (options_.operands.empty()) return fail("no paths to verify");
    return true;
  }

  const std::vector<std::string>& args_;
  std::size_t next_ = 1;
  BatchOptions options_;
  std::string error_;
  bool help_ = false;
  bool version_ = false;
  // Empty until a merge option is seen, which is also how a second one is noticed.
  std::optional<Command> merge_;
  std::string merge_out_;
};

}  // namespace

ParsedOptions parse_batch_options(const std::vector<std::string>& args) {
  return ArgumentScanner(args).parse();
}

std::optional<Shard> shard_named(std::string_view text) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<std::uint64_t> index = number(text.substr(0, slash));
  std::optional<std::uint64_t> count = number(text.substr(slash + 1));
  // Shards count from 1, so "3/3" is the last one and "0/3" and "4/3" are refused. "1/2/3" has
  // failed already, as "2/3" is not a number.
  if (!index || !count || *count == 0 || *index == 0 || *index > *count) return std::nullopt;
  return Shard{.index = *index, .count = *count};
}

// Writes no leading zeros, so "02/3" is read as a shard but comes back as "2/3"; the JSON Lines
// reader refuses such a line for that reason.
std::string shard_text(const Shard& shard) {
  return std::to_string(shard.index) + "/" + std::to_string(shard.count);
}

std::span<const OptionSpec> option_specs() {
  // The table has static storage, so the span stays valid for the whole run.
  return OPTION_SPECS;
}

std::string help_text() {
  constexpr std::size_t HELP_COLUMN = 24;
  // Keeps the usage line up to the first two spaces followed by a parenthesis, or all of it when
  // there are none.
  std::string text(USAGE_LINE.substr(0, USAGE_LINE.find("  (")));
  text.append("\n");
  for (const OptionSpec& spec : OPTION_SPECS) {
    if (spec.kind == OptionValue::Merge) {
      text.append("       k4z-batch ").append(spec.long_name).append(" ").append(spec.value);
      text.append("\n");
    }
  }
  text.append(
      "\nVerifies every bundle named, and every *.json file under each directory named, in "
      "parallel,\nwith the same outputs and verdicts as k4z-verify on each file.\n\n"
      "  PATH                  a bundle file, or a directory searched for *.json; \"-\" reads "
      "a list\n                        of paths from standard input, one per line\n");
  for (const OptionSpec& spec : OPTION_SPECS) {
    std::string spelling = "  ";
    if (!spec.short_name.empty()) {
      spelling.append(spec.short_name);
      if (!spec.value.empty()) spelling.append(" ").append(spec.value);
      spelling.append(", ");
    }
    spelling.append(spec.long_name);
    if (!spec.value.empty()) spelling.append(" ").append(spec.value);
    // Pads to the help column, but with at least two spaces. "  -j N, --jobs N" is 16 long and
    // gets 8; "  --merge-summary OUT IN..." is 27 long and gets 2, so its help starts further
    // right. The test also keeps the unsigned subtraction from wrapping.
    spelling.append(spelling.size() + 2 <= HELP_COLUMN ? HELP_COLUMN - spelling.size() : 2, ' ');
    text.append(spelling);
    std::string_view help = spec.help;
    // Each line feed is followed by an indent to the help column, so continuation lines stand
    // under the first; the piece after the last one is added below the loop.
    for (std::size_t end; (end = help.find('\n')) != std::string_view::npos;) {
      text.append(help.substr(0, end)).append("\n").append(HELP_COLUMN, ' ');
      help.remove_prefix(end + 1);
    }
    text.append(help).append("\n");
  }
  text.append(
      "\nExit status: 0 all passed, 1 some inconclusive, 3 some failed, 2 some could not be read "
      "or\nparsed (before 3), 101 an output or report could not be written, 64 a usage error.\n");
  return text;
}

std::string version_text() {
  // The literals around K4Z_VERSION_STRING are joined by the compiler, so that macro must remain a
  // string literal.
  return "k4z-batch " K4Z_VERSION_STRING " (" + std::string(VERIFIER_VERSION) + ")\n";
}

}  // namespace k4z::batch
