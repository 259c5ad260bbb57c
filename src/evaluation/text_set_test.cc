#include "evaluation/text_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/text_hash.h"

namespace k4z {
namespace {

constexpr json::TextSeed UNKEYED{};
constexpr json::TextSeed SOME_SEED{.first = 0x243F6A8885A308D3ULL,
                                   .second = 0x13198A2E03707344ULL,
                                   .length = 0xA4093822299F31D0ULL};

// The set's own hash under `seed` (unkeyed unless given), or one fixed value for every text;
// counts the comparisons of texts and, when asked, the entries the set looks at.
struct CountingOrder {
  json::TextSeed seed;
  bool constant_hash = false;
  std::size_t* comparisons = nullptr;
  std::size_t* entries = nullptr;
  std::uint32_t (*hash_of)(std::string_view) = nullptr;  // Instead of the text hash.
  std::uint32_t hash(std::string_view text) const {
    if (hash_of != nullptr) return hash_of(text);
    return constant_hash ? 0x5EED : json::text_hash(text, seed);
  }
  int compare(std::string_view a, std::string_view b) const {
    ++*comparisons;
    return a.compare(b);
  }
  void examined(std::size_t count) const {
    if (entries != nullptr) *entries += count;
  }
};

using CountingSet = BasicTextSet<CountingOrder>;

constexpr std::size_t FLOOD = 2048;
constexpr int AIMED_BITS = 12;  // As many buckets or slots as a set of FLOOD texts indexes by.

// FLOOD distinct texts "id-<n>" whose unkeyed 32-bit text hash (all the set's hash holds)
// agrees on the AIMED_BITS bits that `bits_of` picks: the low bits index an open-addressing table
// of the same size, the top bits pick this set's bucket.
std::vector<std::string> texts_aimed_at(std::function<std::uint32_t(std::uint32_t)> bits_of) {
  std::vector<std::string> texts;
  for (std::uint64_t n = 0; texts.size() < FLOOD; ++n) {
    std::string text = "id-" + std::to_string(n);
    if (bits_of(json::text_hash(text, UNKEYED)) == 0) texts.push_back(std::move(text));
  }
  return texts;
}

// The inverse of an odd number modulo 2^64, by Newton's iteration.
std::uint64_t inverse_of(std::uint64_t odd) {
  std::uint64_t inverse = odd;
  for (int i = 0; i < 6; ++i) inverse *= 2 - odd * inverse;
  return inverse;
}

// `count` distinct 16-byte texts with one and the same unkeyed hash: the second word is solved
// from the first by undoing the hash's last mix and its word mixing.
std::vector<std::string> texts_with_one_hash(std::size_t count = FLOOD) {
  namespace d = json::detail;
  constexpr std::uint64_t TARGET = 0x0123456789ABCDEFULL;
  const auto unshift = [](std::uint64_t v) { return v ^ (v >> 33); };  // Its own inverse.
  const std::uint64_t mixed =
      unshift(unshift(unshift(TARGET) * inverse_of(d::TEXT_HASH_M4)) * inverse_of(d::TEXT_HASH_M3));
  std::vector<std::string> texts;
  for (std::uint64_t w1 = 1; texts.size() < count; ++w1) {
    const std::uint64_t first = w1 * 0x9E3779B97F4A7C15ULL;  // Spread over all eight bytes.
    const std::uint64_t rotated = mixed ^ 16 ^ (first * d::TEXT_HASH_M1);
    const std::uint64_t second =
        std::rotr(rotated, d::TEXT_HASH_ROTATION) * inverse_of(d::TEXT_HASH_M2);
    std::string text(16, '\0');
    std::memcpy(text.data(), &first, 8);
    std::memcpy(text.data() + 8, &second, 8);
    EXPECT_EQ(json::text_hash(text, UNKEYED), TARGET >> 32);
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

// Texts that tell how many of them there are, as collected texts do, so that a set reads them
// once into a room for each partition; `count` may be told wrong, to see that the set is not
// misled.
struct TextsWithCount {
  const std::vector<std::string>& texts;
  std::size_t count;
  auto begin() const { return texts.begin(); }
  auto end() const { return texts.end(); }
  std::size_t text_count() const { return count; }
};

// A set of `texts`, read as a plain list or as texts with their count.
CountingSet set_of(const std::vector<std::string>& texts, bool with_count, CountingOrder order) {
  if (with_count) return CountingSet(TextsWithCount{texts, texts.size()}, as_text, order);
  return CountingSet(texts, as_text, order);
}

// Read once or twice: a flood aimed at one partition outgrows its room and is read again.
TEST(TextSet, AnswersExactlyAndInLogTimeWhateverTheTextsHash) {
  for (const FloodCase& c : flood_cases()) {
    for (const bool with_count : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (with_count ? ", with their count" : ""));
      const std::size_t n = c.texts.size();
      std::size_t comparisons = 0;
      CountingSet set =
          set_of(c.texts, with_count,
                 {.seed = UNKEYED, .constant_hash = c.constant_hash, .comparisons = &comparisons});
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
}

TEST(TextSet, FindsTheFirstMissingTextInOrder) {
  for (const FloodCase& c : flood_cases()) {
    SCOPED_TRACE(c.name);
    std::size_t comparisons = 0;
    CountingSet set(
        c.texts, as_text,
        {.seed = UNKEYED, .constant_hash = c.constant_hash, .comparisons = &comparisons});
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

// Texts of 32 * pairs bytes that differ only in the top bit of the first word of blocks, two
// blocks at a time: a chain that keys each word and multiplies carries such a change through
// every multiplication unchanged, so that each pair of blocks undoes its own change and all
// 2^pairs texts hash alike under every seed.
std::vector<std::string> texts_differing_in_top_bits(int pairs) {
  std::vector<std::string> texts;
  for (std::uint32_t choice = 0; choice < (std::uint32_t{1} << pairs); ++choice) {
    std::string text;
    for (int pair = 0; pair < pairs; ++pair) {
      std::string blocks = "block-pair-" + std::to_string(100 + pair) + std::string(18, '.');
      if ((choice >> pair) & 1) {
        blocks[7] = static_cast<char>(blocks[7] ^ 0x80);
        blocks[16 + 7] = static_cast<char>(blocks[16 + 7] ^ 0x80);
      }
      text += blocks;
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

// The most texts whose hashes under `seed` share their top AIMED_BITS bits: one bucket of a set
// of FLOOD texts.
std::size_t most_in_one_bucket(const std::vector<std::string>& texts, json::TextSeed seed) {
  std::vector<std::size_t> counts(std::size_t{1} << AIMED_BITS, 0);
  std::size_t most = 0;
  for (const std::string& text : texts) {
    most = std::max(most, ++counts[json::text_hash(text, seed) >> (32 - AIMED_BITS)]);
  }
  return most;
}

TEST(TextHash, SpreadsUnderAnotherSeedTheTextsAimedAtOneHash) {
  struct Aimed {
    std::string_view name;
    std::vector<std::string> texts;
    std::vector<json::TextSeed> crowding_seeds;  // Seeds under which they share one bucket.
  };
  const Aimed cases[] = {
      {"one unkeyed hash", texts_with_one_hash(), {UNKEYED}},
      {"one unkeyed bucket",
       texts_aimed_at([](std::uint32_t h) { return h >> (32 - AIMED_BITS); }),
       {UNKEYED}},
      {"changes a multiplication carries unchanged", texts_differing_in_top_bits(11), {}},
  };
  const json::TextSeed seeds[] = {UNKEYED, SOME_SEED, json::process_text_seed()};
  for (const Aimed& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.texts.size(), FLOOD);
    for (const json::TextSeed& seed : seeds) {
      SCOPED_TRACE(seed.first);
      const std::size_t most = most_in_one_bucket(c.texts, seed);
      if (std::find(c.crowding_seeds.begin(), c.crowding_seeds.end(), seed) !=
          c.crowding_seeds.end()) {
        EXPECT_EQ(most, FLOOD);
      } else {
        // FLOOD texts at random in twice as many buckets: more than 10 in one has odds of about
        // 1 in 10^7.
        EXPECT_LE(most, 10u);
      }
    }
  }
}

// A set keyed by nothing else is keyed by the process's seed, which the reader hashes with too.
TEST(TextSet, IsKeyedByTheProcessSeedUnlessGivenOne) {
  EXPECT_EQ(TextOrder{}.seed, json::process_text_seed());
  EXPECT_NE(json::process_text_seed(), UNKEYED);
  EXPECT_EQ(json::process_text_seed(), json::process_text_seed());
}

// Random 16-byte texts, as many as a flood and of its length.
std::vector<std::string> random_texts(std::size_t count) {
  std::mt19937_64 random(7);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t words[2] = {random(), random()};
    std::string text(16, '\0');
    std::memcpy(text.data(), words, 16);
    texts.push_back(std::move(text));
  }
  return texts;
}

// The entries a set looks at and the texts it compares, to build it from `texts` and then to
// look up each of them and a near miss of each.
std::size_t work_of(const std::vector<std::string>& texts, json::TextSeed seed) {
  std::size_t work = 0;
  CountingSet set(texts, as_text, {.seed = seed, .comparisons = &work, .entries = &work});
  for (const std::string& text : texts) {
    EXPECT_TRUE(set.contains(text));
    EXPECT_FALSE(set.contains(text + "x"));
  }
  return work;
}

// Texts aimed at one hash of the unkeyed hash, as a bundle written for a known seed (or for
// none) aims them, cost a set keyed by another seed what random texts cost it; the same set
// unkeyed pays the sorted bucket's logarithm on every lookup.
TEST(TextSet, CostsAFloodAimedWithoutItsSeedWhatRandomTextsCost) {
  constexpr std::size_t COUNT = std::size_t{1} << 15;
  const std::vector<std::string> flood = texts_with_one_hash(COUNT);
  const std::vector<std::string> random = random_texts(COUNT);
  for (const json::TextSeed& seed : {SOME_SEED, json::process_text_seed()}) {
    const std::size_t random_work = work_of(random, seed);
    EXPECT_LE(work_of(flood, seed), 3 * random_work);
    // A lookup steps through a bucket of a few entries, or halves a sorted one of COUNT.
    EXPECT_GT(work_of(flood, UNKEYED), 5 * random_work);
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
  for (const bool with_count : {false, true}) {
    SCOPED_TRACE(with_count ? "with their count" : "a plain list");
    std::size_t comparisons = 0;
    CountingSet set =
        set_of(texts, with_count, {.seed = json::process_text_seed(), .comparisons = &comparisons});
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
}

// "room-N": two texts in three hash into the first partition, far past its room, the others
// spread over the set, so that the partitions after the first have texts too. Those of the first
// partition share its first bucket, or spread over its buckets.
std::uint32_t crowding_the_first_room(std::string_view text) {
  if (!text.starts_with("room-")) return 0xFFFFFFFF;
  const auto n = static_cast<std::uint32_t>(std::stoul(std::string(text.substr(5))));
  return n % 3 != 0 ? n : n * 0x9E3779B1U;
}
std::uint32_t crowding_the_first_rooms_buckets(std::string_view text) {
  const std::uint32_t hash = crowding_the_first_room(text);
  return hash < 0x10000 ? (hash * 0x9E3779B1U) >> 3 : hash;  // Six thousand texts: 8 partitions.
}

// A partition that outgrows its room, or its even share, leaves every other partition's texts
// as they were, and its own are ordered among themselves, read once or twice.
TEST(TextSet, AnswersWhenOnePartitionOutgrowsItsRoom) {
  std::vector<std::string> texts;
  for (int i = 0; i < 6000; ++i) texts.push_back("room-" + std::to_string(i));
  for (const auto hash_of : {crowding_the_first_room, crowding_the_first_rooms_buckets}) {
    for (const bool with_count : {false, true}) {
      SCOPED_TRACE(with_count ? "with their count" : "a plain list");
      std::size_t comparisons = 0;
      CountingSet set = set_of(texts, with_count,
                               {.seed = UNKEYED, .comparisons = &comparisons, .hash_of = hash_of});
      EXPECT_EQ(set.first_missing(texts, text_itself), std::nullopt);
      for (int i = 0; i < 6000; i += 7) EXPECT_TRUE(set.contains(texts[i])) << texts[i];
      EXPECT_FALSE(set.contains("room-6000"));
      EXPECT_FALSE(set.contains("room-6003"));
    }
  }
}

// A count told wrong, too high or too low, leaves the set holding exactly the texts it was given.
TEST(TextSet, HoldsTheTextsGivenWhateverCountTheyTell) {
  std::vector<std::string> texts;
  for (int i = 0; i < 5000; ++i) texts.push_back("ev-" + std::to_string(i));
  for (const std::size_t count :
       {std::size_t{0}, std::size_t{4999}, std::size_t{5001}, std::size_t{10000}}) {
    SCOPED_TRACE(count);
    TextSet set(TextsWithCount{texts, count}, as_text);
    EXPECT_EQ(set.first_missing(texts, text_itself), std::nullopt);
    EXPECT_FALSE(set.contains("ev-5000"));
    EXPECT_FALSE(set.contains(""));
  }
}

// A text "crowd-K-I..." hashes to one of three hashes of the K-th crowd, so that K * 9 is the top
// byte of its hash (distinct crowds land in distinct buckets of a small set) and texts of one
// crowd share their bucket, some of them their hash too.
std::uint32_t crowd_hash(std::string_view text) {
  unsigned crowd = 0;
  unsigned index = 0;
  const std::string copy(text);
  if (std::sscanf(copy.c_str(), "crowd-%u-%u", &crowd, &index) != 2) return 0xFFFFFFFF;
  return (std::uint32_t{9 * crowd} << 24) + index % 3;
}

// Crowds of every size from none to a few past the longest bucket stepped through, of short and
// long texts alike, every text of the odd crowds given twice: each text is found, and none of
// its near misses, which share its hash, nor its crowd's next text.
TEST(TextSet, AnswersForEveryCrowdingOfABucket) {
  std::vector<std::string> texts;
  for (unsigned crowd = 0; crowd <= 13; ++crowd) {
    for (unsigned i = 0; i < crowd; ++i) {
      std::string text = "crowd-" + std::to_string(crowd) + "-" + std::to_string(i);
      if (i % 2 == 1) text += "-with-a-long-tail";
      if (crowd % 2 == 1) texts.push_back(text);
      texts.push_back(std::move(text));
    }
  }
  std::size_t comparisons = 0;
  CountingSet set(texts, as_text,
                  {.seed = UNKEYED, .comparisons = &comparisons, .hash_of = crowd_hash});
  for (const std::string& text : texts) {
    EXPECT_TRUE(set.contains(text)) << text;
    for (const std::string& near : {text + "x", text.substr(0, text.size() - 1)}) {
      EXPECT_FALSE(set.contains(near)) << near;
    }
  }
  for (unsigned crowd = 0; crowd <= 13; ++crowd) {
    const std::string next = "crowd-" + std::to_string(crowd) + "-" + std::to_string(crowd);
    EXPECT_FALSE(set.contains(next)) << next;
    EXPECT_FALSE(set.contains(next + "-with-a-long-tail")) << next;
  }
  EXPECT_EQ(set.first_missing(texts, text_itself), std::nullopt);
  std::vector<std::string> cited(texts.rbegin(), texts.rend());
  cited.insert(cited.begin() + 40, "crowd-12-12");
  EXPECT_EQ(set.first_missing(cited, text_itself), "crowd-12-12");
}

// Texts repeated throughout, as the ids of a list may be, all of one hash, taken in turn or each
// in a run of its own: a lookup then looks at one entry of each, as it would if each were given
// once, however many times it comes. Texts of one hash and one length that differ are all kept.
TEST(TextSet, KeepsOneEntryOfATextThatRepeats) {
  const std::string long_text(40, 'l');
  const std::string other_long_text = std::string(39, 'l') + "m";
  const std::vector<std::string> distinct = {"ev", "ev-2", "ev-3", long_text, other_long_text};
  for (const bool in_runs : {false, true}) {
    std::vector<std::string> texts;
    for (int copy = 0; copy < 4096; ++copy) {
      for (std::size_t t = 0; t < distinct.size(); ++t) {
        texts.push_back(in_runs ? distinct[copy * distinct.size() / 4096] : distinct[t]);
      }
    }
    for (const bool with_count : {false, true}) {
      SCOPED_TRACE(std::string(in_runs ? "in runs, " : "in turn, ") +
                   (with_count ? "with their count" : "a plain list"));
      std::size_t comparisons = 0;
      std::size_t entries = 0;
      CountingSet set = set_of(texts, with_count,
                               {.seed = UNKEYED,
                                .constant_hash = true,
                                .comparisons = &comparisons,
                                .entries = &entries});
      for (const std::string& text : distinct) {
        entries = 0;
        EXPECT_TRUE(set.contains(text)) << text;
        EXPECT_LE(entries, distinct.size()) << text;
      }
      for (const std::string& text : {std::string("e"), std::string("ev-"), long_text + "l"}) {
        EXPECT_FALSE(set.contains(text)) << text;
      }
    }
  }
}

}  // namespace
}  // namespace k4z
