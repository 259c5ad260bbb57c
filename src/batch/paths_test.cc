/*
 * Checks the path functions on fixed names, with no files involved. The cleaning and mirroring
 * tables compare exact spellings. The hash tests guard a rule that spans runs, so their expected
 * values must not be adjusted to fit a changed hash.
 */
#include "batch/paths.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace k4z::batch {
namespace {

TEST(CleanPath, SpellsEachPathOnce) {
  struct Case {
    std::string_view path, cleaned;
  };
  // ".." is kept even after a name, as in "../a/../b", and spaces at the start of a component are
  // left alone.
  constexpr Case CASES[] = {
      {"a/b.json", "a/b.json"},
      {"./a//b.json", "a/b.json"},
      {"a/./b/", "a/b"},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//x//", "/x"},
      {"../a/../b", "../a/../b"},
      {"", ""},
      {"a b/ c.json", "a b/ c.json"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(clean_path(c.path), c.cleaned);
  }
}

TEST(MirroredPath, NeverLeavesTheOutputDirectory) {
  struct Case {
    std::string_view name, mirrored;
  };
  // A leading slash goes and a ".." component becomes "__"; "..x" and "y.." merely contain dots
  // and stay.
  constexpr Case CASES[] = {
      {"a/b.json", "a/b.json"},         {"/abs/b.json", "abs/b.json"},
      {"../up/b.json", "__/up/b.json"}, {"a/../../b.json", "a/__/__/b.json"},
      {"..x/y..", "..x/y.."},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mirrored_path(c.name), c.mirrored);
  }
}

TEST(Shards, HashIsFnv1a64OfThePathBytes) {
  // Published FNV-1a 64 values; shards of earlier runs depend on them never changing.
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ULL);
  EXPECT_EQ(shard_of("foobar", 3), 0x85944171f73967e8ULL % 3 + 1);
}

TEST(Shards, EveryNameFallsInExactlyOneShard) {
  // The asserts hold shard numbers to 1 to 3, so a set of size 3 means that no shard stayed empty.
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 300; ++i) {
    std::uint64_t shard = shard_of("bundles/" + std::to_string(i) + ".json", 3);
    ASSERT_GE(shard, 1u);
    ASSERT_LE(shard, 3u);
    seen.insert(shard);
  }
  EXPECT_EQ(seen.size(), 3u);  // 300 names do not all hash alike.
  EXPECT_EQ(shard_of("anything", 1), 1u);
}

TEST(JsonExtension, IsTheNameSuffix) {
  EXPECT_TRUE(has_json_extension("a/b.json"));
  EXPECT_TRUE(has_json_extension(".json"));
  // The suffix is compared byte for byte, so upper case does not match.
  EXPECT_FALSE(has_json_extension("a/b.JSON"));
  EXPECT_FALSE(has_json_extension("a/b.json.txt"));
  EXPECT_FALSE(has_json_extension("json"));
}

}  // namespace
}  // namespace k4z::batch
