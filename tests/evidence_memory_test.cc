// Runs the built k4z-verify on an evidence set of millions of elements that are not evidence
// items, and checks the whole outcome and the child's peak resident memory: what EC-8 keeps for
// the set must follow the ids found, not the elements.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "test_support.h"

// Peaks mean nothing under the sanitizer.
constexpr bool MEASURES_MEMORY = !k4z::test_support::UNDER_ADDRESS_SANITIZER;

namespace {

using k4z::test_support::expected;
using k4z::test_support::read_file;

constexpr std::size_t MiB = std::size_t{1} << 20;
// Code, libraries, stack and small buffers, whatever the input.
constexpr std::size_t FIXED_COST = 32 * MiB;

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

  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("k4z-zeros-" + std::to_string(getpid()) + ".json");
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
  const std::size_t input_size = std::filesystem::file_size(path);
  k4z::test_support::Outcome outcome =
      k4z::test_support::run_verifier({.args = {"--mode", "summary", path.string()}});
  std::filesystem::remove(path);

  EXPECT_EQ(outcome.out, replaced(expected("loan-review.summary.txt"), "PASS  (3 evidence chunks)",
                                  "PASS  (" + std::to_string(ZEROS + 3) + " evidence chunks)"));
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
  if (MEASURES_MEMORY) {
    // The mapped input, and a node of 8 bytes for each element of 2 bytes; a table of 24-byte
    // slots for twice as many elements would add some 800 MB.
    const std::size_t budget = input_size + 4 * input_size + FIXED_COST;
    EXPECT_LE(outcome.peak_bytes, budget)
        << "peak " << outcome.peak_bytes / MiB << " MiB for an input of " << input_size / MiB
        << " MiB; budget " << budget / MiB << " MiB";
  }
}

}  // namespace
