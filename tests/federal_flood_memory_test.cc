// Runs the built k4z-verify on Federal bundles that carry one hostile object: millions of members,
// each holding a finding, whose keys repeat among a few, or are all distinct; or millions of tiny
// members holding none. It checks the whole output and the child's peak resident memory: what
// the streaming Federal walk keeps must follow the keys that can still win, not the members read.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "test_support.h"

namespace {

using k4z::test_support::expected;
using k4z::test_support::read_file;
using k4z::test_support::TempDir;
using k4z::test_support::write_file;

// Peaks mean nothing under the sanitizer.
constexpr bool MEASURES_MEMORY = !k4z::test_support::UNDER_ADDRESS_SANITIZER;
constexpr std::size_t MiB = std::size_t{1} << 20;
// Code, libraries, stack and small buffers, whatever the input.
constexpr std::size_t FIXED_COST = 32 * MiB;

// The child's peak within `budget`, where peaks mean something.
void expect_peak_within(const k4z::test_support::Outcome& outcome, std::size_t input_size,
                        std::size_t budget) {
  if (!MEASURES_MEMORY) return;
  EXPECT_LE(outcome.peak_bytes, budget)
      << "peak " << outcome.peak_bytes / MiB << " MiB for an input of " << input_size / MiB
      << " MiB; budget " << budget / MiB << " MiB";
}

struct Flood {
  std::string_view name;
  std::size_t keys;  // Member i has key (i * 7919) % keys.
  bool escaped;      // Each key's first letter written as an escape.
  // The peak allowed beyond the mapped input and the fixed cost, in sixteenths of the input.
  std::size_t sixteenths;
  std::size_t extra;
};

// The example Federal bundle with a member "flood" whose object holds `size` bytes or so of
// members `"kN": {"algorithm": "Xd"}`, the first of them k0's with X0.
std::string flood_bundle(const Flood& flood, std::size_t size) {
  std::string bundle = read_file(k4z::test_support::example_path("federal-pass.json"));
  bundle.resize(bundle.rfind('}'));
  bundle += ", \"flood\": {";
  for (std::size_t i = 0; bundle.size() < size; ++i) {
    bundle += i == 0 ? "\"" : ", \"";
    bundle += flood.escaped ? "\\u006b" : "k";
    bundle += std::to_string((i * 7919) % flood.keys) + "\": {\"algorithm\": \"X";
    bundle += static_cast<char>('0' + i % 10);
    bundle += "\"}";
  }
  return bundle + "}}\n";
}

TEST(FederalFloodMemory, MillionsOfMembersWithFindingsCostOnlyWhatCanStillWin) {
  constexpr std::size_t SIZE = 48 * MiB;
  const Flood floods[] = {
      // Keys that repeat cost what their few distinct keys cost: the file and about nothing.
      {"repeating keys", 1000, false, 4, 0},
      {"repeating escaped keys", 1000, true, 4, 0},
      // Distinct keys may each still win, so each member's finding is kept until the object
      // closes, as a place in the text: a claim and the key table's entry and slots, some
      // forty bytes a member of some thirty-five, linear in the file.
      {"distinct keys", SIZE, false, 16, 0},
      {"distinct escaped keys", SIZE, true, 16, 0},
  };
  for (const Flood& flood : floods) {
    SCOPED_TRACE(flood.name);
    const TempDir dir;
    const std::string path = dir.path("flood.json");
    write_file(path, flood_bundle(flood, SIZE));
    const std::size_t input_size = std::filesystem::file_size(path);
    for (std::string_view mode : {"summary", "forensic"}) {
      k4z::test_support::Outcome outcome =
          k4z::test_support::run_verifier({.args = {"--mode", std::string(mode), path}});
      EXPECT_EQ(outcome.out, expected(mode == "summary" ? "federal-flood.summary.txt"
                                                        : "federal-flood.forensic.json"));
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(outcome.status, 3);
      expect_peak_within(
          outcome, input_size,
          input_size + input_size * flood.sixteenths / 16 + flood.extra + FIXED_COST);
    }
  }
}

// Millions of tiny members that hold no finding, each key distinct, plain or escaped, in a member
// that no check reads whole: nothing on their way is a string the Federal walk is told of, so
// their keys are never looked up, and the walk keeps nothing for them: the peak is the mapped
// file and little else. The output is the example's own.
TEST(FederalFloodMemory, MillionsOfTinyDistinctMembersWithoutFindingsCostAboutNothing) {
  constexpr std::size_t SIZE = 32 * MiB;
  for (std::string_view key_start : {"k", "\\u006b"}) {
    SCOPED_TRACE(key_start);
    std::string bundle = read_file(k4z::test_support::example_path("federal-pass.json"));
    bundle.resize(bundle.rfind('}'));
    bundle += ", \"flood\": {";
    for (std::size_t i = 0; bundle.size() < SIZE; ++i) {
      bundle.append(i == 0 ? "\"" : ",\"").append(key_start);
      bundle += std::to_string(i) + "\":0";
    }
    bundle += "}}\n";
    const TempDir dir;
    const std::string path = dir.path("tiny-flood.json");
    write_file(path, bundle);
    const std::size_t input_size = std::filesystem::file_size(path);
    for (std::string_view mode : {"summary", "forensic"}) {
      SCOPED_TRACE(mode);
      k4z::test_support::Outcome outcome =
          k4z::test_support::run_verifier({.args = {"--mode", std::string(mode), path}});
      EXPECT_EQ(outcome.out, expected(mode == "summary" ? "federal-pass.summary.txt"
                                                        : "federal-pass.forensic.json"));
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(outcome.status, 0);
      expect_peak_within(outcome, input_size, input_size + input_size / 16 + FIXED_COST);
    }
  }
}

// One key about as long as the file, holding a finding: the note that reports it is the one copy
// of its path the checks make, so the peak is the mapped file, the note and the rendering's own
// copy. The output is that of the same bundle with a one-byte key, the key put in.
TEST(FederalFloodMemory, AKeyAsLongAsTheFileIsCopiedOnceIntoTheNoteOfItsFinding) {
  constexpr std::size_t SIZE = 32 * MiB;
  std::string head = read_file(k4z::test_support::example_path("federal-pass.json"));
  head.resize(head.rfind('}'));
  head += ", \"flood\": {\"";
  const std::string tail = "\": {\"algorithm\": \"RSA\"}}}\n";
  const std::string key(SIZE, 'k');
  const TempDir dir;
  const std::string short_path = dir.path("short-key.json");
  const std::string long_path = dir.path("long-key.json");
  write_file(short_path, head + "k" + tail);
  write_file(long_path, head + key + tail);
  const std::size_t input_size = std::filesystem::file_size(long_path);
  for (std::string_view mode : {"summary", "report", "forensic"}) {
    SCOPED_TRACE(mode);
    const k4z::test_support::Outcome short_key =
        k4z::test_support::run_verifier({.args = {"--mode", std::string(mode), short_path}});
    std::string expected_out = short_key.out;
    const std::string_view short_path_text = "$.flood.k.algorithm";
    const std::size_t at = expected_out.find(short_path_text);
    ASSERT_NE(at, std::string::npos);
    expected_out.replace(at, short_path_text.size(), "$.flood." + key + ".algorithm");
    const k4z::test_support::Outcome outcome =
        k4z::test_support::run_verifier({.args = {"--mode", std::string(mode), long_path}});
    EXPECT_TRUE(outcome.out == expected_out);  // Not printed: 32 MiB.
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 3);
    expect_peak_within(outcome, input_size, 3 * input_size + FIXED_COST);
  }
}

}  // namespace
