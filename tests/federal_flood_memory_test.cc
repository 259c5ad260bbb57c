// Runs the built k4z-verify on Federal bundles that carry one hostile object: millions of members,
// each holding a finding, whose keys repeat among a few, or are all distinct; or millions of tiny
// members holding none. It checks the whole output and the child's peak resident memory: what
// the streaming Federal walk keeps must follow the keys that can still win, not the members read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "test_support.h"

namespace {

using k4z::test_support::expected;
using k4z::test_support::read_file;

// Peaks mean nothing under the sanitizer.
constexpr bool MEASURES_MEMORY = !k4z::test_support::UNDER_ADDRESS_SANITIZER;
constexpr std::size_t MiB = std::size_t{1} << 20;
// Code, libraries, stack and small buffers, whatever the input.
constexpr std::size_t FIXED_COST = 32 * MiB;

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
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("k4z-flood-" + std::to_string(getpid()) + ".json");
    {
      std::ofstream out(path, std::ios::binary);
      out << flood_bundle(flood, SIZE);
    }
    const std::size_t input_size = std::filesystem::file_size(path);
    for (std::string_view mode : {"summary", "forensic"}) {
      k4z::test_support::Outcome outcome =
          k4z::test_support::run_verifier({.args = {"--mode", std::string(mode), path.string()}});
      EXPECT_EQ(outcome.out, expected(mode == "summary" ? "federal-flood.summary.txt"
                                                        : "federal-flood.forensic.json"));
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(outcome.status, 3);
      if (MEASURES_MEMORY) {
        const std::size_t budget =
            input_size + input_size * flood.sixteenths / 16 + flood.extra + FIXED_COST;
        EXPECT_LE(outcome.peak_bytes, budget)
            << "peak " << outcome.peak_bytes / MiB << " MiB for an input of " << input_size / MiB
            << " MiB; budget " << budget / MiB << " MiB";
      }
    }
    std::filesystem::remove(path);
  }
}

// Millions of tiny members that hold no finding, each key distinct, in a member that no check
// reads whole: the Federal walk still hears of every key, since any later one might repeat it,
// but keeps no more than a 12-byte entry and its slots a key. The output is the example's own.
TEST(FederalFloodMemory, MillionsOfTinyDistinctMembersWithoutFindingsStayWithinTwiceTheFile) {
  constexpr std::size_t SIZE = 32 * MiB;
  std::string bundle = read_file(k4z::test_support::example_path("federal-pass.json"));
  bundle.resize(bundle.rfind('}'));
  bundle += ", \"flood\": {";
  for (std::size_t i = 0; bundle.size() < SIZE; ++i) {
    bundle += i == 0 ? "\"k" : ",\"k";
    bundle += std::to_string(i) + "\":0";
  }
  bundle += "}}\n";
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("k4z-tiny-flood-" + std::to_string(getpid()) + ".json");
  {
    std::ofstream out(path, std::ios::binary);
    out << bundle;
  }
  const std::size_t input_size = std::filesystem::file_size(path);
  for (std::string_view mode : {"summary", "forensic"}) {
    SCOPED_TRACE(mode);
    k4z::test_support::Outcome outcome =
        k4z::test_support::run_verifier({.args = {"--mode", std::string(mode), path.string()}});
    EXPECT_EQ(outcome.out, expected(mode == "summary" ? "federal-pass.summary.txt"
                                                      : "federal-pass.forensic.json"));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    if (MEASURES_MEMORY) {
      const std::size_t budget = 2 * input_size + FIXED_COST;
      EXPECT_LE(outcome.peak_bytes, budget)
          << "peak " << outcome.peak_bytes / MiB << " MiB for an input of " << input_size / MiB
          << " MiB; budget " << budget / MiB << " MiB";
    }
  }
  std::filesystem::remove(path);
}

}  // namespace
