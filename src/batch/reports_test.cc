/*
 * Checks that the JUnit and Markdown writers produce exact text, that the parsers recover the
 * bundles from it, and that merged shard reports equal the report of a single run. Most tests
 * start from fixed records in name order, render them, and then compare the text or send it on
 * through parse, merge and assemble. Going through the text matters because a merge works from
 * what the reports hold, not from the original records. The rest cover the shard set check, the
 * summary's size limit and altered reports that the parsers must refuse.
 */
#include "batch/reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/paths.h"

namespace k4z::batch {
namespace {

// One bundle for each verdict, already in the byte order of the names, as the writers require.
// Several tests rely on these exact counts: five bundles, of which three did not pass, namely one
// FAIL, one INCONCLUSIVE and one input error. Changing a record here means changing the expected
// texts, and the substrings that the refusal tests replace.
std::vector<BundleRecord> sample_records() {
  return {
      {.name = "a/pass.json", .outcome = Outcome::Pass, .findings = {}},
      {.name = "a/warn.json",
       .outcome = Outcome::PassWithWarnings,
       .findings = {},
       .warnings = {"EC-2 Decision-Time Model Fingerprint: PASS WITH WARNINGS: self <attested>"}},
      {.name = "b/fail.json",
       .outcome = Outcome::Fail,
       .findings = {"EC-3 Time-Bound Authority: FAIL: id <x> & 'y'", "EC-7 Evidence: FAIL"}},
      {.name = "b/maybe.json",
       .outcome = Outcome::Inconclusive,
       .findings = {"EC-4 Abstention: INCONCLUSIVE: why"}},
      {.name = "c/broken.json",
       .outcome = Outcome::InputError,
       .findings = {"k4z-verifier: bundle is not valid JSON: trailing comma at line 2 column 19"}},
  };
}

// FAIL and INCONCLUSIVE both count as failures, hence failures="2", while an input error counts
// under errors. Warnings of a passing bundle go to system-out and leave it a pass. The message
// attribute takes only the leading identifier of each finding, so two findings give "FAIL: EC-3,
// EC-7", whereas the element's text keeps both in full, one per line.
TEST(JunitReport, OneTestcasePerBundleWithFailuresAndErrors) {
  EXPECT_EQ(render_junit_report(sample_records()), R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="k4z-batch" tests="5" failures="2" errors="1">
  <testsuite name="k4z-batch" tests="5" failures="2" errors="1" skipped="0">
    <testcase classname="a" name="a/pass.json" file="a/pass.json"/>
    <testcase classname="a" name="a/warn.json" file="a/warn.json">
      <system-out>EC-2 Decision-Time Model Fingerprint: PASS WITH WARNINGS: self &lt;attested&gt;</system-out>
    </testcase>
    <testcase classname="b" name="b/fail.json" file="b/fail.json">
      <failure type="FAIL" message="FAIL: EC-3, EC-7">EC-3 Time-Bound Authority: FAIL: id &lt;x&gt; &amp; &apos;y&apos;
EC-7 Evidence: FAIL</failure>
    </testcase>
    <testcase classname="b" name="b/maybe.json" file="b/maybe.json">
      <failure type="INCONCLUSIVE" message="INCONCLUSIVE: EC-4">EC-4 Abstention: INCONCLUSIVE: why</failure>
    </testcase>
    <testcase classname="c" name="c/broken.json" file="c/broken.json">
      <error type="input error" message="k4z-verifier: bundle is not valid JSON: trailing comma at line 2 column 19">k4z-verifier: bundle is not valid JSON: trailing comma at line 2 column 19</error>
    </testcase>
  </testsuite>
</testsuites>
)");
}

// With --junit-time, each case gives its bundle's time and the suite their sum; a case read
// back keeps its time, so that shards merge into the report of one run but for the times.
TEST(JunitReport, TimesEachBundleWhenAsked) {
  // The times are chosen to exercise both zero padding and carrying into whole seconds: 1250 µs is
  // written 0.001250, 3000001 µs is written 3.000001, and the suite's sum of 3001251 µs is written
  // 3.001251.
  std::vector<BundleRecord> records = {
      {.name = "top.json", .outcome = Outcome::Pass, .microseconds = 1250},
      {.name = "x/y/z.json",
       .outcome = Outcome::Fail,
       .findings = {"EC-1 P: FAIL"},
       .microseconds = 3000001}};
  std::string junit = render_junit_report(records);
  EXPECT_NE(junit.find(" skipped=\"0\" time=\"3.001251\">\n"), std::string::npos) << junit;
  // A bundle name without a directory gets the classname "."; otherwise the classname is
  // everything before the last slash, as "x/y" below.
  EXPECT_NE(junit.find("<testcase classname=\".\" name=\"top.json\" file=\"top.json\" "
                       "time=\"0.001250\"/>"),
            std::string::npos)
      << junit;
  EXPECT_NE(junit.find("<testcase classname=\"x/y\" name=\"x/y/z.json\" file=\"x/y/z.json\" "
                       "time=\"3.000001\">"),
            std::string::npos)
      << junit;
  std::string error;
  std::optional<JunitReport> report = parse_junit(junit, error);
  ASSERT_TRUE(report) << error;
  EXPECT_EQ(report->cases.at(1).microseconds, 3000001u);
  // The suite's total is not handed over separately: assembling must add it up again from the
  // cases' microseconds, so equality here shows that no precision was lost in the text.
  EXPECT_EQ(assemble_junit(report->cases), junit);
}

// A pass with warnings counts as passed, so five bundles give "3 did not pass" and a/warn.json has
// no row in the second table. A row must stay on one line, so several findings are joined with
// <br>, and characters that Markdown could take as markup get a backslash, while the apostrophe
// needs none.
TEST(MarkdownSummary, CountsPerVerdictAndATableOfWhatDidNotPass) {
  EXPECT_EQ(render_markdown_summary(sample_records()), R"(### k4z-batch: 5 bundles, 3 did not pass

| verdict | bundles |
|---|---:|
| PASS | 1 |
| PASS WITH WARNINGS | 1 |
| INCONCLUSIVE | 1 |
| FAIL | 1 |
| input error | 1 |

| bundle | verdict | details |
|---|---|---|
| b/fail.json | FAIL | EC-3 Time-Bound Authority: FAIL: id \<x\> \& 'y'<br>EC-7 Evidence: FAIL |
| b/maybe.json | INCONCLUSIVE | EC-4 Abstention: INCONCLUSIVE: why |
| c/broken.json | input error | k4z-verifier: bundle is not valid JSON: trailing comma at line 2 column 19 |
)");
}

// However many bundles fail and however long their notes, the summary fits a job summary: the
// rows past the limit give way to one line saying how many more there are, and the table
// still renders with the rows it has.
TEST(MarkdownSummary, StaysUnderTheLimitOfAJobSummary) {
  std::vector<BundleRecord> records;
  // Numbering from 10000 keeps all the names at five digits, so their byte order is the order of
  // the loop. Notes made only of pipes are a costly case for a table cell, where each pipe has to
  // be escaped and takes more room than in the record.
  for (int i = 0; i < 3000; ++i) {
    records.push_back({.name = "b/" + std::to_string(10000 + i) + ".json",
                       .outcome = Outcome::Fail,
                       .findings = {std::string(NOTE_LIMIT, '|')}});
  }
  std::string summary = render_markdown_summary(records);
  EXPECT_LE(summary.size(), SUMMARY_LIMIT);
  std::size_t rows = 0;
  // Counts the rows by the start of their line. The slash in the pattern keeps the header line "|
  // bundle |" out of the count, and the ++at steps past the match just found, without which the
  // search would find it again forever.
  for (std::size_t at = 0; (at = summary.find("\n| b/", at)) != std::string::npos; ++at) ++rows;
  EXPECT_GT(rows, 100u);
  // The text before the closing line must end in a complete row, so the cut falls between rows and
  // not inside one. The number left out follows from the rows counted above, so shown and omitted
  // bundles must add up to 3000.
  EXPECT_TRUE(summary.ends_with("|\n\n… and " + std::to_string(3000 - rows) +
                                " more bundles that did not pass, listed in the JUnit, SARIF and "
                                "JSON Lines reports.\n"));
  std::string error;
  // The names of the omitted bundles are gone from the text, so a merge could neither list them
  // nor notice duplicates among them. The error is therefore its own, and points to the reports
  // that are still complete.
  EXPECT_FALSE(parse_summary(summary, error));
  EXPECT_EQ(error,
            "a summary cut short at its size limit cannot be merged (merge the JUnit or SARIF "
            "reports)");
}

// The verdict table keeps its rows with a count of zero, but the table of bundles is left out
// altogether when there is nothing to list. One bundle takes the singular in the heading.
TEST(MarkdownSummary, SaysSoWhenEverythingPassedOrNothingWasFound) {
  EXPECT_EQ(render_markdown_summary({{.name = "a.json", .outcome = Outcome::Pass, .findings = {}}}),
            "### k4z-batch: 1 bundle, all passed\n\n| verdict | bundles |\n|---|---:|\n"
            "| PASS | 1 |\n| PASS WITH WARNINGS | 0 |\n| INCONCLUSIVE | 0 |\n| FAIL | 0 |\n"
            "| input error | 0 |\n");
  EXPECT_TRUE(render_markdown_summary({}).starts_with("### k4z-batch: no bundles\n\n"));
}

// Names that a file system allows and that XML, Markdown or the parsers could trip over.
std::vector<BundleRecord> hostile_records() {
  // Some names look already escaped, such as a&amp;.json and a\x41.json, and must come back as
  // they are, not decoded once too often. Others hold what XML cannot carry directly: a NUL, a
  // byte that is not UTF-8, and U+FFFF. "    </testcase>" copies a line of the writer's own
  // layout. The NUL name needs its explicit length of 9, as a plain literal would end at "nul".
  const std::vector<std::string> names = {
      "a\"q'.json",      "a&amp;.json",      "a<b>.json",
      "a\\x41.json",     "a\\.json",         "a|b|.json",
      "a`*_[]#!~$.json", "line\nbreak.json", std::string("nul\0.json", 9),
      "bad\xff.json",    "é.json",           "    </testcase>",
      " | x | .json",    "\xef\xbf\xbf.json"};
  std::vector<BundleRecord> records;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Cycles through the verdicts so that hostile names meet different kinds of element and row.
    // The cast relies on the enumerators running from 0 to OUTCOME_COUNT - 1.
    Outcome outcome = static_cast<Outcome>(i % OUTCOME_COUNT);
    std::vector<std::string> findings;
    if (outcome == Outcome::InputError) findings = {"k4z-verifier: cannot read input: " + names[i]};
    if (outcome == Outcome::Fail || outcome == Outcome::Inconclusive) {
      findings = {"EC-8 Citations: FAIL: " + names[i], "EC-1 Policy: FAIL: </failure>\n|"};
    }
    // Warnings beside any verdict, hostile as the names.
    std::vector<std::string> warnings;
    // A step of 3 does not fall in with the cycle of five verdicts: indexes 0, 3, 6, 9 and 12 land
    // on five different ones, and the input error among them is left without warnings.
    if (i % 3 == 0 && outcome != Outcome::InputError) {
      warnings = {"EC-2 Model: PASS WITH WARNINGS: </system-out>" + names[i]};
    }
    records.push_back(
        {.name = names[i], .outcome = outcome, .findings = findings, .warnings = warnings});
  }
  // The writers expect name order. Comparing std::string treats bytes as unsigned, so names
  // starting with a non-ASCII byte sort after the ASCII ones.
  std::sort(records.begin(), records.end(),
            [](const BundleRecord& a, const BundleRecord& b) { return a.name < b.name; });
  return records;
}

TEST(Reports, ReadBackTheExactNamesOfHostileBundles) {
  std::vector<BundleRecord> records = hostile_records();
  std::string error;
  std::optional<JunitReport> report = parse_junit(render_junit_report(records), error);
  ASSERT_TRUE(report) << error;
  const std::vector<JunitCase>* cases = &report->cases;
  std::optional<Summary> summary = parse_summary(render_markdown_summary(records), error);
  ASSERT_TRUE(summary) << error;
  ASSERT_EQ(cases->size(), records.size());
  // Walks the summary's rows separately from the records, because only bundles that did not pass
  // have a row. The check after the loop makes sure that no row is left over.
  std::size_t row = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*cases)[i].name, records[i].name);
    // A JUnit case does not tell a pass with warnings from a plain pass once it is read back.
    Outcome expected =
        records[i].outcome == Outcome::PassWithWarnings ? Outcome::Pass : records[i].outcome;
    EXPECT_EQ((*cases)[i].outcome, expected);
    if (expected != Outcome::Pass) {
      EXPECT_EQ(summary->rows.at(row++).name, records[i].name);
    }
  }
  EXPECT_EQ(row, summary->rows.size());
  EXPECT_EQ(summary->tally.total(), records.size());
}

TEST(Reports, MergedShardsEqualTheUnshardedReport) {
  std::vector<BundleRecord> records = hostile_records();
  for (const BundleRecord& r : sample_records()) records.push_back(r);
  std::sort(records.begin(), records.end(),
            [](const BundleRecord& a, const BundleRecord& b) { return a.name < b.name; });
  for (std::uint64_t count : {1u, 2u, 3u, 7u}) {
    SCOPED_TRACE(count);
    std::vector<std::vector<JunitCase>> junit_shards;
    std::vector<Summary> summary_shards;
    std::string error;
    for (std::uint64_t k = 1; k <= count; ++k) {
      std::vector<BundleRecord> shard;
      for (const BundleRecord& r : records) {
        // Each record goes to the one shard that shard_of names, counted from 1. Taking the
        // records in their sorted order leaves every shard sorted too.
        if (shard_of(r.name, count) == k) shard.push_back(r);
      }
      // Through the text, as a merge gets the shards' reports, which say which shard they are.
      Shard which{.index = k, .count = count};
      std::optional<JunitReport> report = parse_junit(render_junit_report(shard, which), error);
      ASSERT_TRUE(report) << error;
      EXPECT_EQ(report->shard->index, k);
      junit_shards.push_back(report->cases);
      std::optional<Summary> summary = parse_summary(render_markdown_summary(shard, which), error);
      ASSERT_TRUE(summary) << error;
      EXPECT_EQ(summary->shard->count, count);
      summary_shards.push_back(*summary);
    }
    std::optional<std::vector<JunitCase>> cases = merge_junit(junit_shards, error);
    ASSERT_TRUE(cases) << error;
    // No shard is passed here, since the merged report must read like that of an unsharded run.
    // The merged summary below must likewise have dropped its shard.
    EXPECT_EQ(assemble_junit(*cases), render_junit_report(records));
    std::optional<Summary> summary = merge_summaries(summary_shards, error);
    ASSERT_TRUE(summary) << error;
    EXPECT_EQ(assemble_summary(*summary), render_markdown_summary(records));
    EXPECT_EQ(junit_status(*cases), 2);
  }
}

TEST(Reports, MergeRefusesABundleInTwoReports) {
  std::vector<BundleRecord> records = sample_records();
  std::string error;
  std::vector<JunitCase> cases = parse_junit(render_junit_report(records), error)->cases;
  EXPECT_FALSE(merge_junit({cases, cases}, error));
  EXPECT_EQ(error, "the bundle a/pass.json is in more than one report");
  Summary summary = *parse_summary(render_markdown_summary(records), error);
  // A summary names only the bundles that did not pass, so here the duplicate has to show in its
  // rows.
  EXPECT_FALSE(merge_summaries({summary, summary}, error));
}

// A merge takes every shard of one N exactly once, and says which are missing.
TEST(Reports, AMergeNeedsEveryShardOfOneCountOnce) {
  auto shard = [](std::uint64_t k, std::uint64_t n) { return std::optional<Shard>({k, n}); };
  struct Case {
    std::vector<std::optional<Shard>> shards;
    std::string problem;
  };
  // The order of the reports does not matter, as the first case shows. At most ten missing shards
  // are spelled out and the rest counted: with 1/100 given, 99 are missing, so 89 more. The case
  // with the largest 64-bit count makes sure that this number is computed, as a loop over all the
  // shards would not finish, and that it does not overflow.
  const Case cases[] = {
      {{shard(2, 3), shard(1, 3), shard(3, 3)}, ""},
      {{shard(1, 1)}, ""},
      {{shard(1, 3), shard(3, 3)}, "missing shard 2/3"},
      {{shard(2, 4)}, "missing shards 1/4, 3/4, 4/4"},
      {{shard(1, 100)},
       "missing shards 2/100, 3/100, 4/100, 5/100, 6/100, 7/100, 8/100, 9/100, 10/100, 11/100 "
       "and 89 more"},
      {{shard(1, 18446744073709551615u)},
       "missing shards 2/18446744073709551615, 3/18446744073709551615, 4/18446744073709551615, "
       "5/18446744073709551615, 6/18446744073709551615, 7/18446744073709551615, "
       "8/18446744073709551615, 9/18446744073709551615, 10/18446744073709551615, "
       "11/18446744073709551615 and 18446744073709551604 more"},
      {{shard(1, 2), shard(1, 2)}, "shard 1/2 is given twice: r1 and r2"},
      {{shard(1, 2), shard(2, 3)},
       "the reports are of different shardings: r1 is of shard 1/2, r2 of shard 2/3"},
      {{shard(1, 2), std::nullopt}, "r2 is not the report of a shard (--shard K/N)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.shards.size(); ++i) {
      std::string path = "r";
      paths.push_back(path.append(std::to_string(i + 1)));
    }
    EXPECT_EQ(shard_set_problem(c.shards, paths), c.problem);
  }
}

TEST(Reports, ParsersRefuseWhatTheWritersDidNotWrite) {
  const std::string junit = render_junit_report(sample_records());
  const std::string summary = render_markdown_summary(sample_records());
  std::string error;
  // Cutting off just the final newline is enough for refusal, because the text must match the
  // rewritten report byte for byte.
  for (const std::string& bad :
       {std::string(), junit.substr(0, junit.size() - 1), junit.substr(0, junit.size() / 2),
        std::string("<testsuites/>\n"), summary}) {
    EXPECT_FALSE(parse_junit(bad, error));
    EXPECT_EQ(error, "not a JUnit report written by k4z-batch");
  }
  // A shard report can smuggle nothing past the merge: a case inside another's failure, a
  // failure in a passing case, a count that does not add up, a verdict that its type
  // contradicts are all refused.
  auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    // Changes the first occurrence only. If the pattern is absent, find returns npos and replace
    // throws, so a change in the writers' format cannot quietly leave a case testing unaltered
    // text.
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string smuggled_case =
      "    <testcase classname=\".\" name=\"z.json\" file=\"z.json\">\n"
      "      <failure type=\"FAIL\" message=\"FAIL: EC-1\">EC-1 x: FAIL</failure>\n"
      "    </testcase>\n";
  for (const std::string& bad : {
           // Several of these are well-formed XML and fail only because the writer would have put
           // it differently: z.json stands before a/pass.json and is not in the counts, the
           // classname does not match the directory, and a time has one decimal instead of six.
           // Shard 0/3 is out of range, as shards count from 1.
           replaced(junit, "EC-7 Evidence: FAIL</failure>\n",
                    "EC-7 Evidence: FAIL\n" + smuggled_case + "</failure>\n"),
           replaced(junit, "    <testcase classname=\"a\" name=\"a/pass.json\"",
                    smuggled_case + "    <testcase classname=\"a\" name=\"a/pass.json\""),
           replaced(junit, "classname=\"b\" name=\"b/fail.json\"",
                    "classname=\"a\" name=\"b/fail.json\""),
           replaced(junit, "file=\"a/pass.json\"/>", "file=\"a/pass.json\" time=\"1.5\"/>"),
           replaced(junit, "self &lt;attested&gt;</system-out>", "self <attested></system-out>"),
           replaced(junit, "file=\"a/pass.json\"/>",
                    "file=\"a/pass.json\">\n      <failure type=\"FAIL\" "
                    "message=\"FAIL\"></failure>\n    "
                    "</testcase>"),
           replaced(junit, "<failure type=\"INCONCLUSIVE\" message=\"INCONCLUSIVE: EC-4\">",
                    "<failure type=\"INCONCLUSIVE\" message=\"PASS\">"),
           replaced(junit, "&lt;x&gt;", "<x>"),
           replaced(junit, "tests=\"5\" failures=\"2\" errors=\"1\">",
                    "tests=\"5\" failures=\"2\" errors=\"1\">\n    <properties><property "
                    "name=\"k4z-batch.shard\" value=\"0/3\"/></properties>"),
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_junit(bad, error));
    EXPECT_EQ(error, "not a JUnit report written by k4z-batch");
  }
  std::string miscounted = summary;
  // The length 12 is that of the text searched for. With two FAIL the verdicts add up to six,
  // against five bundles in the heading and one FAIL row in the table.
  miscounted.replace(miscounted.find("| FAIL | 1 |"), 12, "| FAIL | 2 |");
  // Among these are a row after the end, a PASS in the table of bundles that did not pass, a
  // second row for c/broken.json, and a shard index above its count.
  for (const std::string& bad :
       {std::string(), summary.substr(0, summary.size() - 1), miscounted, summary + "| x |\n",
        junit, replaced(summary, "| b/maybe.json | INCONCLUSIVE |", "| b/maybe.json | PASS |"),
        replaced(summary, "why |", "why |\n| c/broken.json | FAIL | x |"),
        replaced(summary, "### k4z-batch:", "### k4z-batch, shard 4/3:"),
        replaced(summary, "\\<x\\>", "<x>")}) {
    EXPECT_FALSE(parse_summary(bad, error));
    EXPECT_EQ(error, "not a summary written by k4z-batch");
  }
}

}  // namespace
}  // namespace k4z::batch
