// Runs the built k4z-verify on bundles with millions of small elements in members the checks read,
// and checks the whole outcome and the child's peak resident memory: within twice the file and a
// fixed cost. What EC-8 keeps for the evidence set must follow the ids found, not the elements,
// and a run of small elements in a value read whole costs no memory per element.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "k4z/verify.h"
#include "test_support.h"

// Peaks mean nothing under the sanitizer.
constexpr bool MEASURES_MEMORY = !k4z::test_support::UNDER_ADDRESS_SANITIZER;

namespace {

using k4z::test_support::expected;
using k4z::test_support::read_file;

constexpr std::size_t MiB = std::size_t{1} << 20;
// Code, libraries, stack and small buffers, whatever the input.
constexpr std::size_t FIXED_COST = 64 * MiB;

// What a bundle of `input_size` bytes may peak at: the mapped input, as much again, and the
// fixed cost.
void expect_within_budget(std::size_t peak, std::size_t input_size) {
  if (!MEASURES_MEMORY) return;
  const std::size_t budget = 2 * input_size + FIXED_COST;
  EXPECT_LE(peak, budget) << "peak " << peak / MiB << " MiB for an input of " << input_size / MiB
                          << " MiB; budget " << budget / MiB << " MiB";
}

std::filesystem::path temporary_bundle(std::string_view name) {
  return std::filesystem::temp_directory_path() /
         ("k4z-" + std::string(name) + "-" + std::to_string(getpid()) + ".json");
}

struct MeasuredRun {
  k4z::test_support::Outcome outcome;
  std::size_t input_size = 0;
};

// The summary of the bundle at `path`, which is removed afterwards, with the bundle's size.
MeasuredRun summarise_and_remove(const std::filesystem::path& path) {
  MeasuredRun run;
  run.input_size = std::filesystem::file_size(path);
  run.outcome = k4z::test_support::run_verifier({.args = {"--mode", "summary", path.string()}});
  std::filesystem::remove(path);
  return run;
}

// The example's own passing summary, and nothing on standard error.
void expect_example_summary(const k4z::test_support::Outcome& outcome) {
  EXPECT_EQ(outcome.out, expected("loan-review.summary.txt"));
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
}

// `text` with its one occurrence of `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(EvidenceMemory, MillionsOfBareNumbersAmongTheEvidenceCostOnlyTheirNodes) {
  // One more than a power of two, the worst case for a table sized by the element count.
  constexpr std::size_t ZEROS = (std::size_t{1} << 23) + 1;
  const std::string bundle = read_file(k4z::test_support::example_path("loan-review.json"));
  const std::string last_item =
      R"({ "evidence_id": "ev-collateral-appraisal", "kind": "document" })";
  const std::size_t split = bundle.find(last_item) + last_item.size();
  ASSERT_NE(bundle.find(last_item), std::string::npos);

  const std::filesystem::path path = temporary_bundle("zeros");
  {
    std::ofstream out(path, std::ios::binary);
    out << bundle.substr(0, split);
    const std::string zeros(64 * 1024, '0');
    std::string chunk;
    for (char zero : zeros) chunk.append(",").push_back(zero);
    for (std::size_t written = 0; written < ZEROS; written += zeros.size()) {
      out << std::string_view(chunk).substr(0, 2 * std::min(zeros.size(), ZEROS - written));
    }
    out << bundle.substr(split);
  }
  const MeasuredRun run = summarise_and_remove(path);
  const k4z::test_support::Outcome& outcome = run.outcome;

  EXPECT_EQ(outcome.out, replaced(expected("loan-review.summary.txt"), "PASS  (3 evidence chunks)",
                                  "PASS  (" + std::to_string(ZEROS + 3) + " evidence chunks)"));
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
  // A table of 24-byte slots for twice as many elements would add some 800 MB.
  expect_within_budget(outcome.peak_bytes, run.input_size);
}

TEST(EvidenceMemory, MillionsOfShortIdsCostLessThanTheirItems) {
  // Some 64 MiB of evidence items of about 20 bytes, after the example's own, with ids as short
  // as they come: each id costs its collected node and hash (12 bytes) and its share of the
  // bucket starts of EC-8's set (at most 2), and, unless it repeats the one before it in its
  // part of the set, its entry there (16, and a spare sixteenth).
  struct Case {
    std::string_view name;
    std::string (*item)(std::size_t n);
    std::size_t bytes_per_item;
  };
  const Case cases[] = {
      {"one id, repeated", [](std::size_t) { return std::string(R"(,{"evidence_id":"a"})"); }, 16},
      {"a cited id, repeated",
       [](std::size_t) { return std::string(R"(,{"evidence_id":"ev-collateral-appraisal"})"); },
       16},
      {"distinct ids",
       [](std::size_t n) {
         char id[32];
         std::snprintf(id, sizeof id, "%zx", n);
         return R"(,{"evidence_id":")" + std::string(id) + R"("})";
       },
       32},
  };
  constexpr std::size_t BYTES = 64 * MiB;
  const std::string bundle = read_file(k4z::test_support::example_path("loan-review.json"));
  const std::string last_item =
      R"({ "evidence_id": "ev-collateral-appraisal", "kind": "document" })";
  ASSERT_NE(bundle.find(last_item), std::string::npos);
  const std::size_t split = bundle.find(last_item) + last_item.size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = temporary_bundle("short-ids");
    std::size_t items = 0;
    {
      std::ofstream out(path, std::ios::binary);
      out << bundle.substr(0, split);
      std::string chunk;
      for (std::size_t written = 0; written < BYTES; written += chunk.size()) {
        chunk.clear();
        while (chunk.size() < 64 * 1024) chunk.append(c.item(items++));
        out << chunk;
      }
      out << bundle.substr(split);
    }
    const MeasuredRun run = summarise_and_remove(path);
    EXPECT_EQ(run.outcome.out,
              replaced(expected("loan-review.summary.txt"), "PASS  (3 evidence chunks)",
                       "PASS  (" + std::to_string(items + 3) + " evidence chunks)"));
    EXPECT_EQ(run.outcome.err, "");
    EXPECT_EQ(run.outcome.status, 0);
    if (MEASURES_MEMORY) {
      const std::size_t budget = run.input_size + c.bytes_per_item * items + 8 * MiB;
      EXPECT_LE(run.outcome.peak_bytes, budget)
          << "peak " << run.outcome.peak_bytes / MiB << " MiB; budget " << budget / MiB << " MiB";
    }
  }
}

TEST(EvidenceMemory, RunsOfSmallAuthoritiesCostNoNodeEach) {
  // Some 64 MiB of elements each, ahead of the one authority the decision names: EC-3 reads the
  // authorities whole, and passes. A node of 8 bytes for each would take 2.5 to 5 times the file
  // (and a string with an escape keeps its decoded text besides).
  constexpr std::size_t BYTES = 64 * MiB;
  const std::string bundle = read_file(k4z::test_support::example_path("loan-review.json"));
  const std::string opening = "\"authorities\": [";
  const std::size_t split = bundle.find(opening) + opening.size();
  ASSERT_NE(bundle.find(opening), std::string::npos);
  // Containers longer than a run's span, whose nodes would still cost more than their text:
  // tiny members, and arrays nested as deep as the reader allows there.
  const std::string nested = std::string(125, '[') + std::string(125, ']');
  for (std::string_view element :
       {"0", "\"\"", "\"ab\"", "\"\\n\"", "[0]", "{}", "{\"a\":0}",
        "{\"a\":0,\"b\":0,\"c\":0,\"d\":0,\"e\":0,\"f\":0}", nested.c_str()}) {
    SCOPED_TRACE(element);
    const std::filesystem::path path = temporary_bundle("authorities");
    {
      std::ofstream out(path, std::ios::binary);
      out << bundle.substr(0, split);
      std::string chunk;
      while (chunk.size() < 64 * 1024) chunk.append(element).push_back(',');
      for (std::size_t written = 0; written < BYTES; written += chunk.size()) out << chunk;
      out << bundle.substr(split);
    }
    const MeasuredRun run = summarise_and_remove(path);
    expect_example_summary(run.outcome);
    expect_within_budget(run.outcome.peak_bytes, run.input_size);
  }
}

TEST(EvidenceMemory, AKeyRepeatedMillionsOfTimesCostsNoRedirectEach) {
  // Some 32 MiB of one tiny member repeated ahead of the pin's own members: EC-6 reads the pin
  // whole, and passes. Each member still has its two nodes and, for the merge of repeated keys,
  // a hashed key; a redirect kept for each repetition as well would add 8 bytes a member and
  // the growth of their list.
  constexpr std::size_t BYTES = 32 * MiB;
  constexpr std::string_view MEMBER = "\"a\":0,";
  const std::string bundle = read_file(k4z::test_support::example_path("loan-review.json"));
  const std::string opening = "\"corpus_pin\": {";
  ASSERT_NE(bundle.find(opening), std::string::npos);
  const std::size_t split = bundle.find(opening) + opening.size();
  const std::filesystem::path path = temporary_bundle("repeated-key");
  std::size_t members = 0;
  {
    std::ofstream out(path, std::ios::binary);
    out << bundle.substr(0, split);
    std::string chunk;
    while (chunk.size() < 64 * 1024) chunk.append(MEMBER);
    for (std::size_t written = 0; written < BYTES; written += chunk.size()) out << chunk;
    members = BYTES / chunk.size() * (chunk.size() / MEMBER.size());
    out << bundle.substr(split);
  }
  const MeasuredRun run = summarise_and_remove(path);
  expect_example_summary(run.outcome);
  if (MEASURES_MEMORY) {
    // The input, 24 bytes a member (two nodes and a hashed key), and a small fixed cost.
    const std::size_t budget = run.input_size + 24 * members + 32 * MiB;
    EXPECT_LE(run.outcome.peak_bytes, budget)
        << "peak " << run.outcome.peak_bytes / MiB << " MiB; budget " << budget / MiB << " MiB";
  }
}

TEST(EvidenceMemory, RunsOfSmallMembersOfAPinCostNoNodeEach) {
  // Some 48 MiB of tiny members ahead of the pin's own members: EC-6 reads the pin whole, and
  // passes. Two nodes for each would take nearly four times the file. A key repeated throughout
  // costs a few entries for finding its repetitions; distinct keys cost one entry of 8 bytes each
  // until the object closes.
  constexpr std::size_t BYTES = 48 * MiB;
  const std::string bundle = read_file(k4z::test_support::example_path("loan-review.json"));
  const std::string opening = "\"corpus_pin\": {";
  ASSERT_NE(bundle.find(opening), std::string::npos);
  const std::size_t split = bundle.find(opening) + opening.size();
  for (bool distinct : {false, true}) {
    SCOPED_TRACE(distinct ? "distinct keys" : "one key");
    const std::filesystem::path path = temporary_bundle("pin-members");
    std::size_t members = 0;
    {
      std::ofstream out(path, std::ios::binary);
      out << bundle.substr(0, split);
      std::string chunk;
      for (std::size_t written = 0; written < BYTES; written += chunk.size()) {
        chunk.clear();
        while (chunk.size() < 64 * 1024) {
          chunk.append(distinct ? "\"k" + std::to_string(members) + "\":0," : "\"a\":0,");
          ++members;
        }
        out << chunk;
      }
      out << bundle.substr(split);
    }
    const MeasuredRun run = summarise_and_remove(path);
    expect_example_summary(run.outcome);
    if (MEASURES_MEMORY) {
      const std::size_t budget = run.input_size + (distinct ? 10 * members : 0) + 32 * MiB;
      EXPECT_LE(run.outcome.peak_bytes, budget)
          << "peak " << run.outcome.peak_bytes / MiB << " MiB; budget " << budget / MiB << " MiB";
    }
  }
}

// A note carries a bundle text of any length, and a rendering may escape it longer still: the
// note is the text's one copy beside the input, and the rendering is written as it is made.
TEST(EvidenceMemory, ANoteThatCarriesTheFileCostsOneCopyInEveryMode) {
  constexpr std::size_t BYTES = 96 * MiB;
  struct Case {
    std::string_view mode;
    std::string_view piece;  // Repeated for the provenance, as the file spells it.
  };
  // The report writes each bar as two bytes, the forensic rendering each quote.
  constexpr Case CASES[] = {{"summary", "|"}, {"report", "|"}, {"forensic", "\\\""}};
  const std::string bundle = read_file(k4z::test_support::example_path("loan-review.json"));
  const std::string provenance = "\"self_attested\"";
  const std::size_t split = bundle.find(provenance);
  ASSERT_NE(split, std::string::npos);
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.mode);
    const std::filesystem::path path = temporary_bundle("long-note");
    {
      std::ofstream out(path, std::ios::binary);
      out << bundle.substr(0, split) << '"';
      std::string chunk;
      while (chunk.size() < 64 * 1024) chunk.append(c.piece);
      for (std::size_t written = 0; written < BYTES; written += chunk.size()) out << chunk;
      out << '"' << bundle.substr(split + provenance.size());
    }
    const std::size_t input_size = std::filesystem::file_size(path);
    const k4z::test_support::Outcome outcome =
        k4z::test_support::run_verifier({.args = {"--mode", std::string(c.mode), path.string()}});
    expect_within_budget(outcome.peak_bytes, input_size);
    // The same bytes as the whole rendering the library returns.
    const k4z::OutputMode mode = c.mode == "summary"  ? k4z::OutputMode::Summary
                                 : c.mode == "report" ? k4z::OutputMode::Report
                                                      : k4z::OutputMode::Forensic;
    const k4z::Verification whole = k4z::verify_bundle(read_file(path.string()), mode);
    std::filesystem::remove(path);
    EXPECT_EQ(outcome.status, whole.exit_status);
    EXPECT_EQ(outcome.err, "");
    EXPECT_GT(outcome.out.size(), BYTES);
    EXPECT_TRUE(outcome.out == whole.output) << "the outputs differ";
  }
}

}  // namespace
