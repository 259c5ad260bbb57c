#include "evaluation/text_set.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/text_hash.h"

namespace k4z {
namespace {

// The set's own hash, or one fixed value for every text; counts the comparisons of texts.
struct CountingOrder {
  bool constant_hash = false;
  std::size_t* comparisons = nullptr;
  std::uint32_t hash(std::string_view text) const {
    return constant_hash ? 0x5EED : TextOrder().hash(text);
  }
  int compare(std::string_view a, std::string_view b) const {
    ++*comparisons;
    return a.compare(b);
  }
};

using CountingSet = BasicTextSet<CountingOrder>;

constexpr std::size_t FLOOD = 2048;
constexpr int AIMED_BITS = 12;  // As many buckets or slots as a set of FLOOD texts indexes by.

// FLOOD distinct texts "id-<n>" whose 32-bit text hash (all the set's hash holds) agrees on the
// AIMED_BITS bits that `bits_of` picks: the low bits index an open-addressing table of the same
// size, the top bits pick this set's bucket.
std::vector<std::string> texts_aimed_at(std::function<std::uint32_t(std::uint32_t)> bits_of) {
  std::vector<std::string> texts;
  for (std::uint64_t n = 0; texts.size() < FLOOD; ++n) {
    std::string text = "id-" + std::to_string(n);
    if (bits_of(json::text_hash(text)) == 0) texts.push_back(std::move(text));
  }
  return texts;
}

// The inverse of an odd number modulo 2^64, by Newton's iteration.
std::uint64_t inverse_of(std::uint64_t odd) {
  std::uint64_t inverse = odd;
  for (int i = 0; i < 6; ++i) inverse *= 2 - odd * inverse;
  return inverse;
}

// FLOOD distinct 16-byte texts with one and the same hash: the second word is solved from the
// first by undoing the hash's last mix and its word mixing.
std::vector<std::string> texts_with_one_hash() {
  namespace d = json::detail;
  constexpr std::uint64_t TARGET = 0x0123456789ABCDEFULL;
  const auto unshift = [](std::uint64_t v) { return v ^ (v >> 33); };  // Its own inverse.
  const std::uint64_t mixed =
      unshift(unshift(unshift(TARGET) * inverse_of(d::TEXT_HASH_M4)) * inverse_of(d::TEXT_HASH_M3));
  std::vector<std::string> texts;
  for (std::uint64_t w1 = 1; texts.size() < FLOOD; ++w1) {
    const std::uint64_t first = w1 * 0x9E3779B97F4A7C15ULL;  // Spread over all eight bytes.
    const std::uint64_t rotated = mixed ^ 16 ^ (first * d::TEXT_HASH_M1);
    const std::uint64_t second =
        std::rotr(rotated, d::TEXT_HASH_ROTATION) * inverse_of(d::TEXT_HASH_M2);
    std::string text(16, '\0');
    std::memcpy(text.data(), &first, 8);
    std::memcpy(text.data() + 8, &second, 8);
    EXPECT_EQ(json::text_hash(text), TARGET >> 32);
    texts.push_back(std::move(text));
  }
  return texts;
}

std::vector<std::string> plain_texts() {
  std::vector<std::string> texts;
  for (std::size_t n = 0; n < FLOOD; ++n) texts.push_back("ev-" + std::to_string(n));
  return texts;
}

// Each text four times, and many texts that are prefixes of one another.
std::vector<std::string> repeated_prefixes() {
  std::vector<std::string> texts;
  for (int copy = 0; copy < 4; ++copy) {
    for (std::size_t n = 0; n < FLOOD / 4; ++n)
      texts.push_back(std::string(n % 64, 'p') + "-" + std::to_string(n / 64));
  }
  return texts;
}

struct FloodCase {
  std::string_view name;
  std::vector<std::string> texts;
  bool constant_hash;
};

const std::vector<FloodCase>& flood_cases() {
  static const std::vector<FloodCase> cases = {
      {"ordinary texts", plain_texts(), false},
      {"hashes agreeing on their low bits",
       texts_aimed_at([](std::uint32_t h) { return h & ((std::uint32_t{1} << AIMED_BITS) - 1); }),
       false},
      {"one hash for every text, aimed at the set's own", texts_with_one_hash(), false},
      {"hashes agreeing on their top bits",
       texts_aimed_at([](std::uint32_t h) { return h >> (32 - AIMED_BITS); }), false},
      {"one hash for every text", plain_texts(), true},
      {"one hash, repeated texts and prefixes", repeated_prefixes(), true},
  };
  return cases;
}

double log2_of(std::size_t n) {
  return std::log2(static_cast<double>(n));
}

std::optional<std::string_view> as_text(const std::string& text) {
  return text;
}

std::string_view text_itself(const std::string& text) {
  return text;
}

TEST(TextSet, AnswersExactlyAndInLogTimeWhateverTheTextsHash) {
  for (const FloodCase& c : flood_cases()) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.texts.size();
    std::size_t comparisons = 0;
    CountingSet set(c.texts, as_text, {c.constant_hash, &comparisons});
    // A table probing on the hash compares about n * n / 2 texts here.
    EXPECT_LE(comparisons, static_cast<std::size_t>(3 * n * log2_of(n))) << "to build";

    comparisons = 0;
    for (const std::string& text : c.texts) EXPECT_TRUE(set.contains(text)) << text;
    const std::set<std::string> listed(c.texts.begin(), c.texts.end());
    std::size_t absent = 0;
    for (const std::string& text : c.texts) {
      for (const std::string& near : {text + "x", text.substr(0, text.size() - 1), "x" + text}) {
        if (listed.contains(near)) continue;
        EXPECT_FALSE(set.contains(near)) << near;
        ++absent;
      }
    }
    EXPECT_FALSE(set.contains(""));
    const std::size_t lookups = n + absent + 1;
    EXPECT_LE(comparisons, static_cast<std::size_t>(lookups * (log2_of(n) + 3))) << "to look up";
  }
}

TEST(TextSet, FindsTheFirstMissingTextInOrder) {
  for (const FloodCase& c : flood_cases()) {
    SCOPED_TRACE(c.name);
    std::size_t comparisons = 0;
    CountingSet set(c.texts, as_text, {c.constant_hash, &comparisons});
    // Newest first, with two unknown texts past a batch boundary; only the earlier is named.
    std::vector<std::string> cited(c.texts.rbegin(), c.texts.rend());
    EXPECT_EQ(set.first_missing(cited, text_itself), std::nullopt);
    cited.insert(cited.begin() + 37, "unknown-1");
    cited.insert(cited.begin() + 38, "unknown-0");
    EXPECT_EQ(set.first_missing(cited, text_itself), "unknown-1");
    const std::string with_nul = c.texts.front() + '\0';
    cited.insert(cited.begin() + 5, with_nul);
    EXPECT_EQ(set.first_missing(cited, text_itself), with_nul);
  }
}

TEST(TextSet, KeepsOnlyTheTextsItemsYield) {
  const std::vector<std::string> items = {"a", "skip:b", "", "skip:", "c"};
  const auto unless_skipped = [](const std::string& item) -> std::optional<std::string_view> {
    if (item.starts_with("skip:")) return std::nullopt;
    return item;
  };
  TextSet set(items, unless_skipped);
  for (std::string_view text : {"a", "", "c"}) EXPECT_TRUE(set.contains(text)) << text;
  for (std::string_view text : {"b", "skip:b", "skip:", "A", "a "}) {
    EXPECT_FALSE(set.contains(text)) << text;
  }
  TextSet empty(std::vector<std::string>{}, unless_skipped);
  EXPECT_FALSE(empty.contains(""));
  EXPECT_EQ(empty.first_missing(items, text_itself), "a");
}

// A long text is kept by its address and a three-byte length, and one of 16 MiB or more by the
// index of its view: each is found, and told apart from one that differs in its last byte.
TEST(TextSet, KeepsTextsOfEveryLength) {
  std::vector<std::string> texts;
  for (std::size_t size : {std::size_t{11}, std::size_t{12}, std::size_t{255}, std::size_t{256},
                           (std::size_t{1} << 24) - 1, std::size_t{1} << 24}) {
    texts.push_back(std::string(size - 1, 'x') + 'a');
  }
  TextSet set(texts, as_text);
  for (const std::string& text : texts) {
    EXPECT_TRUE(set.contains(text)) << text.size();
    std::string other = text;
    other.back() = 'b';
    EXPECT_FALSE(set.contains(other)) << other.size();
    EXPECT_FALSE(set.contains(text + 'a')) << text.size() + 1;
  }
}

// Sets of hundreds of thousands of texts are built a partition at a time and probed a block at a
// time, each lookup's memory asked for ahead of it; the answers must not depend on where
// partitions and blocks begin. Short texts are held in the set and long ones borrowed, so both
// kinds are used.
TEST(TextSet, AnswersAcrossPartitionsAndLookupBlocks) {
  std::vector<std::string> texts;
  for (int i = 0; i < 300000; ++i) {
    texts.push_back(i % 3 == 0 ? "evidence-with-a-long-id-" + std::to_string(i)
                               : "ev-" + std::to_string(i));
  }
  TextSet set(texts, as_text);
  std::vector<std::string> cited(texts.rbegin(), texts.rend());
  cited.resize(250000);  // Many blocks of lookups and a part.
  EXPECT_EQ(set.first_missing(cited, text_itself), std::nullopt);
  // Unknown texts close together, in partitions in no particular order: the earliest is named;
  // an unknown text in a later block is not reached.
  cited[200000] = "ev-unknown-late";
  for (int k = 0; k < 20; ++k) cited[150000 + 3 * k] = "ev-unknown-" + std::to_string(k);
  EXPECT_EQ(set.first_missing(cited, text_itself), "ev-unknown-0");
  cited[150000] = texts[0];
  EXPECT_EQ(set.first_missing(cited, text_itself), "ev-unknown-1");
  for (const std::string& text :
       {std::string("ev-300000"), std::string("ev-1") + '\0',
        std::string("evidence-with-a-long-id-3x"), std::string("ev-2 ")}) {
    EXPECT_FALSE(set.contains(text)) << text;
  }
  for (std::size_t i = 0; i < texts.size(); i += 997) EXPECT_TRUE(set.contains(texts[i]));
}

}  // namespace
}  // namespace k4z
