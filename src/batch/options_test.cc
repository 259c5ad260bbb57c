/*
 * Checks the command-line parser purely through its results: each test hands a list of words to
 * one helper, then looks at the parsed options or at the error text. Accepted command lines are
 * compared field by field and refused ones by their exact message, so rewording an error in the
 * parser means changing it here too. The tests share no state and can run in any order.
 */
#include "batch/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace k4z::batch {
namespace {

ParsedOptions parse(std::vector<std::string> args) {
  // The parser expects the program's name first. The vector is taken by value, so the insertion
  // changes only this copy.
  args.insert(args.begin(), "k4z-batch");
  return parse_batch_options(args);
}

TEST(BatchOptions, ReadsEveryOptionInBothSpellings) {
  ParsedOptions parsed =
      parse({"-j", "4", "--mode=summary", "--out", "o", "--junit=j.xml", "--summary", "s.md",
             "--shard", "2/3", "--follow-symlinks", "-0", "a", "-", "--", "--mode"});
  // An ASSERT, since the next line dereferences the optional; a refusal stops the test here and
  // prints the parser's reason.
  ASSERT_TRUE(parsed.options) << parsed.error;
  const BatchOptions& o = *parsed.options;
  EXPECT_EQ(o.command, Command::Verify);
  EXPECT_EQ(o.jobs, 4u);
  EXPECT_EQ(o.mode, OutputMode::Summary);
  EXPECT_EQ(o.out_dir, "o");
  EXPECT_EQ(o.junit_path, "j.xml");
  EXPECT_EQ(o.summary_path, "s.md");
  ASSERT_TRUE(o.shard);
  EXPECT_EQ(o.shard->index, 2u);
  EXPECT_EQ(o.shard->count, 3u);
  EXPECT_TRUE(o.follow_symlinks);
  EXPECT_TRUE(o.null_separated);
  // "-" stays an operand like a path. "--" ends the options and is dropped itself, so the "--mode"
  // after it is a path and not an option lacking its value.
  EXPECT_EQ(o.operands, (std::vector<std::string>{"a", "-", "--mode"}));

  ParsedOptions switches = parse(
      {"-qq", "-q", "--fail-on-empty", "--max-failures", "7", "--jsonl=r", "--sarif", "s", "x"});
  ASSERT_TRUE(switches.options) << switches.error;
  // The letters add up across words: -qq gives 2 and -q one more. The count is not capped at 2.
  EXPECT_EQ(switches.options->quiet, 3u);
  EXPECT_TRUE(switches.options->fail_on_empty);
  EXPECT_EQ(switches.options->max_failures, 7u);
  EXPECT_EQ(switches.options->jsonl_path, "r");
  EXPECT_EQ(switches.options->sarif_path, "s");

  // A repeated option overrides the earlier one: -j8 sets 8, then --jobs=2 leaves 2.
  ParsedOptions defaults = parse({"-j8", "--jobs=2", "x"});
  ASSERT_TRUE(defaults.options);
  EXPECT_EQ(defaults.options->jobs, 2u);
  EXPECT_EQ(defaults.options->mode, OutputMode::Forensic);
  EXPECT_FALSE(defaults.options->out_dir);
}

TEST(BatchOptions, MergesTakeTheOutputThenTheReports) {
  ParsedOptions junit = parse({"--merge-junit", "all.xml", "1.xml", "2.xml"});
  ASSERT_TRUE(junit.options) << junit.error;
  EXPECT_EQ(junit.options->command, Command::MergeJunit);
  // The value given to the merge option itself becomes the first operand, ahead of the reports.
  EXPECT_EQ(junit.options->operands, (std::vector<std::string>{"all.xml", "1.xml", "2.xml"}));
  ParsedOptions summary = parse({"--merge-summary=all.md", "1.md"});
  ASSERT_TRUE(summary.options) << summary.error;
  EXPECT_EQ(summary.options->command, Command::MergeSummary);
}

TEST(BatchOptions, HelpAndVersionWinOverEverythingElse) {
  EXPECT_EQ(parse({"--help"}).options->command, Command::Help);
  // Comparing with nullopt only asks whether the optional is empty, so BatchOptions needs no
  // operator==.
  EXPECT_EQ(parse({"-h", "--mode=x"}).options, std::nullopt);  // A bad value is still bad.
  EXPECT_EQ(parse({"x", "-h"}).options->command, Command::Help);
  EXPECT_EQ(parse({"--version"}).options->command, Command::Version);
}

TEST(BatchOptions, RefusesWhatItCannotUse) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Unknown long options are quoted without their "=value", but a bad short cluster such as -qx is
  // quoted whole. An explicit -j0 is refused although 0 is the field's default.
  const Case cases[] = {
      {{}, "no paths to verify"},
      {{"--mode", "summary"}, "no paths to verify"},
      {{"--verbose", "x"}, "unknown option '--verbose'"},
      {{"-v", "x"}, "unknown option '-v'"},
      {{"--bogus=1", "x"}, "unknown option '--bogus'"},
      {{"-qx", "x"}, "unknown option '-qx'"},
      {{"--quiet=1", "x"}, "option '--quiet' takes no value"},
      {{"--max-failures", "0", "x"}, "--max-failures takes a number from 1, not '0'"},
      {{"--max-failures=", "x"}, "--max-failures takes a number from 1, not ''"},
      {{"--format=json", "x"}, "unknown option '--format'"},
      {{"--mode=Summary", "x"}, "--mode takes summary, report or forensic, not 'Summary'"},
      {{"x", "--out"}, "option '--out' needs a value"},
      {{"--out=", "x"}, "option '--out' needs a path"},
      {{"-j0", "x"}, "-j takes a number of jobs from 1 to 1024, not '0'"},
      {{"-j", "many", "x"}, "-j takes a number of jobs from 1 to 1024, not 'many'"},
      {{"--shard", "4/3", "x"}, "--shard takes K/N with 1 <= K <= N, not '4/3'"},
      {{"--shard=0/3", "x"}, "--shard takes K/N with 1 <= K <= N, not '0/3'"},
      {{"--shard=1/0", "x"}, "--shard takes K/N with 1 <= K <= N, not '1/0'"},
      {{"--shard=1", "x"}, "--shard takes K/N with 1 <= K <= N, not '1'"},
      {{"--follow-symlinks=yes", "x"}, "option '--follow-symlinks' takes no value"},
      {{"--merge-junit", "out.xml"}, "a merge needs the reports to merge"},
      {{"--merge-junit", "o", "--junit", "j", "a"},
       "a merge takes no --out, --junit, --summary, --jsonl, --sarif or --shard"},
      {{"--merge-junit", "o", "--merge-sarif", "p", "a"},
       "only one --merge-junit, --merge-summary or --merge-sarif at a time"},
  };
  for (const Case& c : cases) {
    // All cases fail at the same two lines below, so the trace shows which arguments were being
    // parsed.
    SCOPED_TRACE(testing::PrintToString(c.args));
    ParsedOptions parsed = parse(c.args);
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.error, c.error);
  }
}

}  // namespace
}  // namespace k4z::batch
