// The JUnit and Markdown reports of a batch, and how reports of shards are merged. Both list
// bundles in the byte order of their names and spell names reversibly, so a merge of shard
// reports is byte for byte the report of one run over all the bundles.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/options.h"
#include "batch/record.h"

namespace k4z::batch {

// One <testcase> element, as whole lines.
struct JunitCase {
  std::string name;                 // The bundle's name, the sort key.
  Outcome outcome = Outcome::Pass;  // PassWithWarnings reads back as Pass.
  std::string xml;
  std::optional<std::uint64_t> microseconds;
};

// A JUnit report read back: its cases, and the shard it is of when a --shard run wrote it.
struct JunitReport {
  std::optional<Shard> shard;
  std::vector<JunitCase> cases;
};

// One row of the summary's table of bundles that did not pass, as a whole line.
struct SummaryRow {
  std::string name;
  std::string markdown;
};

struct Summary {
  std::optional<Shard> shard;
  Tally tally;
  std::vector<SummaryRow> rows;  // In name order.
};

JunitCase junit_case(const BundleRecord& record);
// The whole JUnit document over `cases`, which are in name order; a shard's report says which
// shard it is of.
std::string assemble_junit(const std::vector<JunitCase>& cases,
                           const std::optional<Shard>& shard = std::nullopt);

// The row of a bundle that did not pass; nothing for one that did.
std::optional<SummaryRow> summary_row(const BundleRecord& record);
// The most bytes a summary takes, under the 1 MiB that a GitHub job summary holds: past it,
// the rows that do not fit give way to a line saying how many more there are.
constexpr std::size_t SUMMARY_LIMIT = 1000 * 1024;

// The whole Markdown summary.
std::string assemble_summary(const Summary& summary);

// The reports of `records`, which are in name order, by the run or shard `shard`.
std::string render_junit_report(const std::vector<BundleRecord>& records,
                                const std::optional<Shard>& shard = std::nullopt);
std::string render_markdown_summary(const std::vector<BundleRecord>& records,
                                    const std::optional<Shard>& shard = std::nullopt);

// Reading back what the functions above wrote, and only that: each case or row is taken apart
// into what its bundle's record held and written again from it, and the whole report written
// again must be the text read. On failure, `error` says what is wrong.
std::optional<JunitReport> parse_junit(std::string_view text, std::string& error);
std::optional<Summary> parse_summary(std::string_view text, std::string& error);

// Why the shards of a merge, one per report (named by `paths`), are not every shard of one N
// exactly once; empty when they are.
std::string shard_set_problem(const std::vector<std::optional<Shard>>& shards,
                              const std::vector<std::string>& paths);

// The cases or summaries of disjoint shards as one report; fails when a name occurs twice.
std::optional<std::vector<JunitCase>> merge_junit(std::vector<std::vector<JunitCase>> shards,
                                                  std::string& error);
std::optional<Summary> merge_summaries(std::vector<Summary> shards, std::string& error);

// The batch's exit status as the merged cases tell it (see batch_status).
int junit_status(const std::vector<JunitCase>& cases);

}  // namespace k4z::batch
