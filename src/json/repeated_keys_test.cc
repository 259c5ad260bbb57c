#include "json/repeated_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"

namespace k4z::json {
namespace {

using detail::key_hash;

// The seed the keys below are aimed under; the reader hashes with one of its own per process.
constexpr std::uint64_t SEED = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t MUL = 0xFF51AFD7ED558CCDULL;
constexpr std::uint64_t MUL2 = 0xC4CEB9FE1A85EC53ULL;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;  // The top bit of every byte.
constexpr std::size_t FLOOD = 4096;

std::uint64_t inverse(std::uint64_t odd) {
  std::uint64_t x = odd;  // Newton's iteration doubles the correct low bits each step.
  for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
  return x;
}

// The state key_hash had before its final avalanche.
std::uint64_t before_avalanche(std::uint64_t h) {
  h ^= h >> 33;
  h *= inverse(MUL2);
  h ^= h >> 33;
  h *= inverse(MUL);
  return h ^ (h >> 33);
}

std::string bytes_of(std::uint64_t word) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &word, 8);
  return bytes;
}

constexpr std::uint64_t WORD_MUL = 0x9E3779B97F4A7C15ULL;  // What each word is multiplied by.

std::uint64_t round_of(std::uint64_t before, std::uint64_t word) {
  std::uint64_t h = (before ^ ((word ^ SEED) * WORD_MUL)) * MUL;
  return h ^ (h >> 32);
}
// The state after a whole number of words that gives key_hash `hash` under SEED.
std::uint64_t state_before_tail(std::uint64_t hash) {
  return before_avalanche(hash) ^ (SEED * WORD_MUL);
}
// The word that takes state `before` to state `after`.
std::uint64_t word_between(std::uint64_t before, std::uint64_t after) {
  std::uint64_t h = after ^ (after >> 32);
  return (((h * inverse(MUL)) ^ before) * inverse(WORD_MUL)) ^ SEED;
}

// Distinct 8-byte keys whose key_hash under SEED ends in 24 zero bits, so that they all start
// at slot 0 of a table of up to 2^24 slots indexed by the hash's low bits. Bytes below 0x80,
// so that a document can spell them.
std::vector<std::string> keys_for_one_slot(std::size_t count) {
  std::vector<std::string> keys;
  for (std::uint64_t high = 1; keys.size() < count; ++high) {
    std::uint64_t word = word_between(SEED ^ 8, state_before_tail(high << 24));
    if (word & HIGH_BITS) continue;
    keys.push_back(bytes_of(word));
  }
  return keys;
}

// Distinct 16-byte keys with one and the same key_hash under SEED: the second word is solved
// from the first by undoing the avalanche and the last round. Bytes below 0x80.
std::vector<std::string> keys_for_one_hash(std::size_t count) {
  const std::uint64_t goal = state_before_tail(0x0123456789ABCDEFULL);
  std::vector<std::string> keys;
  for (std::uint64_t n = 1; keys.size() < count; ++n) {
    std::uint64_t first = (n * SEED) & ~HIGH_BITS;
    std::uint64_t second = word_between(round_of(SEED ^ 16, first), goal);
    if (second & HIGH_BITS) continue;
    keys.push_back(bytes_of(first) + bytes_of(second));
  }
  return keys;
}

// A key hash seeded in its starting state only, whose words' changes can cancel in pairs.
std::uint64_t start_seeded_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = seed ^ key.size();
  std::size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, key.data() + i, 8);
    h = (h ^ word) * MUL;
    h ^= h >> 32;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, key.data() + i, key.size() - i);
  h ^= tail;
  h ^= h >> 33;
  h *= MUL;
  h ^= h >> 33;
  h *= MUL2;
  return h ^ (h >> 33);
}

// Distinct keys of thirteen words that share one start_seeded_hash under every seed: key n turns
// on, for each set bit j of n, the pair of changes that cancel there (the top bit of word j,
// then bits 63 and 31 of word j + 1).
std::vector<std::string> keys_cancelling_in_pairs(std::size_t count) {
  constexpr std::size_t WORDS = 13;
  constexpr std::uint64_t TOP = std::uint64_t{1} << 63;
  std::vector<std::string> keys;
  for (std::size_t n = 0; n < count; ++n) {
    std::uint64_t words[WORDS];
    for (std::size_t w = 0; w < WORDS; ++w) words[w] = 0x6161616161616161ULL + w;
    for (std::size_t j = 0; j + 1 < WORDS; ++j) {
      if ((n >> j & 1) == 0) continue;
      words[j] ^= TOP;
      words[j + 1] ^= TOP | std::uint64_t{1} << 31;
    }
    std::string key;
    for (std::uint64_t word : words) key += bytes_of(word);
    keys.push_back(key);
  }
  return keys;
}

std::vector<std::string> numbered_keys(std::size_t count) {
  std::vector<std::string> keys;
  for (std::size_t n = 0; n < count; ++n)
    keys.push_back(std::string("k").append(std::to_string(n)));
  return keys;
}

// `keys` with every fifth key given again at the end, some of them twice.
std::vector<std::string> with_repeats(std::vector<std::string> keys) {
  const std::size_t distinct = keys.size();
  for (std::size_t n = 0; n < distinct; n += 5) keys.push_back(keys[n]);
  for (std::size_t n = 0; n < distinct; n += 15) keys.push_back(keys[n]);
  return keys;
}

// Keys aimed at one hash under a known seed are spread under the process's own.
TEST(KeyHash, KeysAimedUnderOneSeedSpreadUnderTheProcessSeed) {
  const std::vector<std::string> keys = keys_for_one_hash(FLOOD);
  std::set<std::uint64_t> under_known;
  std::set<std::uint64_t> under_process;
  for (const std::string& key : keys) {
    under_known.insert(key_hash(key, SEED));
    under_process.insert(key_hash(key, detail::process_key_seed()));
  }
  EXPECT_EQ(under_known.size(), 1u);
  EXPECT_GT(under_process.size(), FLOOD - 8);
  EXPECT_EQ(detail::process_key_seed(), detail::process_key_seed());
}

// Changes that cancel under the hash seeded only at the start cancel under no seed of key_hash:
// the family collides whatever the old seed, and spreads under the process's seed and another.
TEST(KeyHash, SpreadsKeysWhoseChangesCancelUnderEverySeedOfTheStartSeededHash) {
  const std::vector<std::string> keys = keys_cancelling_in_pairs(FLOOD);
  for (std::uint64_t seed : {std::uint64_t{0}, SEED, detail::process_key_seed()}) {
    std::set<std::uint64_t> old_hashes;
    for (const std::string& key : keys) old_hashes.insert(start_seeded_hash(key, seed));
    EXPECT_EQ(old_hashes.size(), 1u) << seed;
  }
  for (std::uint64_t seed : {SEED, detail::process_key_seed()}) {
    SCOPED_TRACE(seed);
    std::map<std::uint32_t, std::size_t> bucket_sizes;  // By the half the search sorts on.
    for (const std::string& key : keys) ++bucket_sizes[key_hash(key, seed) >> 32];
    std::size_t largest = 0;
    for (const auto& [hash, size] : bucket_sizes) largest = std::max(largest, size);
    EXPECT_LE(largest, 3u);
  }
}

// The texts the repeated-key search reads for `keys` hashed by `hash`.
template <typename Hash>
std::size_t texts_read_for(const std::vector<std::string>& keys, Hash hash) {
  std::vector<detail::HashedKey> hashed;
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    hashed.push_back({static_cast<std::uint32_t>(hash(keys[i]) >> 32), i});
  }
  std::size_t texts_read = 0;
  detail::for_each_repeated_key(
      hashed,
      [&](std::uint32_t node) {
        ++texts_read;
        return std::string_view(keys[node]);
      },
      [](std::uint32_t, std::uint32_t) {});
  return texts_read;
}

// Keys whose changes cancel under the start-seeded hash cost the search what numbered keys
// cost under key_hash, where under the old hash they fill one sorted bucket.
TEST(KeyHash, KeysCancellingInPairsCostWhatNumberedKeysCost) {
  const std::vector<std::string> crafted = with_repeats(keys_cancelling_in_pairs(FLOOD));
  const std::vector<std::string> numbered = with_repeats(numbered_keys(FLOOD));
  for (std::uint64_t seed : {SEED, detail::process_key_seed()}) {
    SCOPED_TRACE(seed);
    const auto hash = [seed](std::string_view key) { return key_hash(key, seed); };
    const auto old_hash = [seed](std::string_view key) { return start_seeded_hash(key, seed); };
    const std::size_t numbered_work = texts_read_for(numbered, hash);
    EXPECT_LE(texts_read_for(crafted, hash), 3 * numbered_work);
    EXPECT_GT(texts_read_for(crafted, old_hash), 10 * numbered_work);
  }
}

// ---- the repeated-key search on its own, with the hash given ----

struct FloodCase {
  std::string_view name;
  std::vector<std::string> keys;  // In document order.
  std::uint64_t aimed_bits;       // The bits of key_hash that all the keys share.
  bool constant_hash;             // Every key hashed alike, instead of by key_hash.
};

const std::vector<FloodCase>& flood_cases() {
  static const std::vector<FloodCase> cases = {
      {"numbered keys", with_repeats(numbered_keys(FLOOD)), 0, false},
      {"keys aimed at one slot of a table", with_repeats(keys_for_one_slot(FLOOD)), 0xFFFFFF,
       false},
      {"keys with one key_hash", with_repeats(keys_for_one_hash(FLOOD)), ~std::uint64_t{0}, false},
      {"one hash for every key", with_repeats(numbered_keys(FLOOD)), 0, true},
  };
  return cases;
}

// (first, later) for every later occurrence of a key, in document order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> expected_repeats(
    const std::vector<std::string>& keys) {
  std::map<std::string, std::uint32_t> first;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> repeats;
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    auto [at, inserted] = first.emplace(keys[i], i);
    if (!inserted) repeats.emplace_back(at->second, i);
  }
  return repeats;
}

TEST(RepeatedKeys, FindsEveryRepeatInNLogNWhateverTheKeysHash) {
  for (const FloodCase& c : flood_cases()) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.keys.size();
    for (std::size_t i = 1; i < FLOOD; ++i) {  // The floods hit what they aim at.
      ASSERT_EQ(key_hash(c.keys[i], SEED) & c.aimed_bits, key_hash(c.keys[0], SEED) & c.aimed_bits)
          << i;
    }
    std::vector<detail::HashedKey> keys;
    for (std::uint32_t i = 0; i < n; ++i) {
      keys.push_back(
          {c.constant_hash ? 42 : static_cast<std::uint32_t>(key_hash(c.keys[i], SEED) >> 32), i});
    }
    std::size_t texts_read = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> repeats;
    detail::for_each_repeated_key(
        keys,
        [&](std::uint32_t node) {
          ++texts_read;
          return std::string_view(c.keys[node]);
        },
        [&](std::uint32_t first, std::uint32_t later) { repeats.emplace_back(first, later); });
    // One key's repeats come in document order; keys may come in any order.
    std::sort(repeats.begin(), repeats.end(), [](auto a, auto b) { return a.second < b.second; });
    EXPECT_EQ(repeats, expected_repeats(c.keys));
    // A table that probes from the hash's low bits reads about n * n / 2 keys on the floods.
    EXPECT_LE(texts_read, static_cast<std::size_t>(6 * n * std::log2(static_cast<double>(n))));
  }
}

// ---- the same through the reader ----

// A JSON string of any bytes below 0x80.
std::string json_string(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The object with member i being `keys[i]: i`, and what the reader must make of it: each key
// once, where it first occurs, with the number of its last occurrence.
struct Object {
  std::string text;
  std::vector<std::pair<std::string, std::string>> members;
};

Object object_of(const std::vector<std::string>& keys) {
  Object object{"{", {}};
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    object.text.append(i == 0 ? "" : ",").append(json_string(keys[i]));
    object.text.append(":").append(std::to_string(i));
    auto [at, inserted] = position.emplace(keys[i], object.members.size());
    if (inserted) object.members.emplace_back(keys[i], "");
    object.members[at->second].second = std::to_string(i);
  }
  object.text += "}";
  return object;
}

void expect_object(const std::vector<std::string>& keys) {
  const Object object = object_of(keys);
  ParseOptions options;
  options.key_seed = SEED;  // The seed the aimed keys share one hash under.
  ParseResult parsed = parse_json(object.text, options);
  ASSERT_TRUE(parsed.document) << parsed.error.to_string();
  JsonValue root = parsed.document->root();
  std::vector<std::pair<std::string, std::string>> members;
  for (const JsonMember& member : root.members()) {
    members.emplace_back(member.key, member.value.number_spelling());
  }
  EXPECT_EQ(members, object.members);
  // The count kept in the object's node, not a recount.
  EXPECT_EQ(root.size(), object.members.size());
  for (const auto& [key, value] : object.members) {
    std::optional<JsonValue> found = root.find(key);
    ASSERT_TRUE(found) << key;
    EXPECT_EQ(found->number_spelling(), value) << key;
  }
}

// `keys` with `key` put in at each of `positions` (ascending), the others numbered.
std::vector<std::string> spliced(std::size_t size, std::string_view key,
                                 std::vector<std::size_t> positions) {
  std::vector<std::string> keys = numbered_keys(size);
  for (std::size_t at : positions) keys[at] = key;
  return keys;
}

struct RepeatCase {
  std::string_view name;
  std::vector<std::string> keys;
};

std::vector<RepeatCase> repeat_cases() {
  // Among the first 16 members keys are compared as they come; behind them, when the object
  // closes.
  std::vector<std::string> both_sides = spliced(40, "a", {0, 2, 30});
  both_sides[1] = both_sides[35] = "b";
  std::vector<std::string> across = spliced(20, "edge", {15, 16});
  std::vector<std::string> many = numbered_keys(10);
  many.insert(many.end(), 30, "same");
  // Spelt alike up to the byte after a backslash, past the first 16 members.
  std::vector<std::string> escapes = numbered_keys(20);
  escapes.insert(escapes.end(), {"x\n", "x\t", "x\"", "x\\", "x\t", "x\n"});
  return {
      {"16 members, a key three times", spliced(16, "x", {1, 7, 15})},
      {"17 members, a key three times", spliced(17, "x", {1, 7, 16})},
      {"a key three times, all past the first 16", spliced(60, "x", {20, 41, 59})},
      {"a key repeated among the first 16 only", spliced(30, "x", {3, 9})},
      {"a key three times among the first 16 only", spliced(30, "x", {0, 5, 12})},
      {"repeats on both sides of the first 16", both_sides},
      {"the 16th and 17th member", across},
      {"one key thirty times at the end", many},
      {"keys that differ only after a backslash", escapes},
      {"keys aimed at one slot of a table", with_repeats(keys_for_one_slot(FLOOD))},
      {"keys with one key_hash", with_repeats(keys_for_one_hash(FLOOD))},
  };
}

// Distinct 16-byte keys of printable bytes, as random as the reader sees them.
std::vector<std::string> random_keys(std::size_t count) {
  std::vector<std::string> keys;
  std::uint64_t state = 1;
  for (std::size_t n = 0; n < count; ++n) {
    std::string key;
    for (int i = 0; i < 16; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      key += static_cast<char>('a' + (state >> 60));
    }
    keys.push_back(key);
  }
  return keys;
}

std::uint64_t work_of(const std::vector<std::string>& keys, std::optional<std::uint64_t> seed) {
  const Object object = object_of(keys);
  std::uint64_t visited = 0;
  ParseOptions options;
  options.key_seed = seed;
  options.entries_visited = &visited;
  EXPECT_TRUE(parse_json(object.text, options).document);
  return visited;
}

// Keys aimed at one hash under a known seed cost the reader, hashing under its own seed or
// another, what random keys cost; under the seed they were aimed at they reach the sorted
// bucket and pay its byte comparisons.
TEST(RepeatedKeys, CostAFloodAimedWithoutItsSeedWhatRandomKeysCost) {
  const std::vector<std::string> flood = with_repeats(keys_for_one_hash(FLOOD));
  const std::vector<std::string> random = with_repeats(random_keys(FLOOD));
  for (std::optional<std::uint64_t> seed : {std::optional<std::uint64_t>{}, std::optional{~SEED}}) {
    const std::uint64_t random_work = work_of(random, seed);
    EXPECT_LE(work_of(flood, seed), 3 * random_work);
    EXPECT_GT(work_of(flood, SEED), 10 * random_work);
  }
}

TEST(RepeatedKeys, KeepTheFirstPositionAndTheLastValue) {
  for (const RepeatCase& c : repeat_cases()) {
    SCOPED_TRACE(c.name);
    expect_object(c.keys);
  }
}

// ---- the same as a member visitor hears of them ----

// "r7<2,5:key " for member 7 repeating the key that first stood at 2 and last at 5; "v7=text "
// for the string of member 7.
std::string heard_repeat(std::size_t member, std::size_t first, std::size_t previous,
                         std::string_view key) {
  std::string line = "r";
  line.append(std::to_string(member)).append("<").append(std::to_string(first)).append(",");
  line.append(std::to_string(previous)).append(":").append(key).append(" ");
  return line;
}
std::string heard_string(std::size_t member, std::string_view text) {
  std::string line = "v";
  line.append(std::to_string(member)).append("=").append(text).append(" ");
  return line;
}

// Writes down, in order, each repetition a visitor is told of (the member, where its key first
// and last stood, the key as the path gives it) and each string it hears.
class RepeatLog final : public MemberTextVisitor {
 public:
  bool wants(std::string_view) const override { return true; }
  void visit(std::string_view, std::string_view text, const PathSource& path) override {
    log.append(heard_string(path.step(path.depth() - 1).member, text));
    path.watch_repeats();
  }
  void key_repeats(const PathSource& path, std::uint32_t first, std::uint32_t previous) override {
    const PathStep last = path.step(path.depth() - 1);
    log.append(heard_repeat(last.member, first, previous, last.key));
  }
  std::string log;
};

// How a member's key is spelt: as it is, or with its first byte as a \u escape (all of them, or
// every other occurrence, so that plain and escaped spellings of one key meet).
enum class Spelling { Plain, Escaped, Alternating };

std::string spelt(std::string_view key, bool escape_first) {
  std::string text = json_string(key);
  if (!escape_first || key.empty() || text[1] == '\\') return text;
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(key[0]));
  std::string escaped = "\"";
  escaped.append(escape).append(std::string_view(text).substr(2));
  return escaped;
}

// The object with member i being `keys[i]: "i"`, and what a visitor must hear of it: before the
// string of each member whose key came before, the repetition, with the key's first and last
// places so far.
std::pair<std::string, std::string> object_heard(const std::vector<std::string>& keys,
                                                 Spelling spelling) {
  std::string text = "{";
  std::string heard;
  std::map<std::string, std::pair<std::size_t, std::size_t>> places;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const bool escape =
        spelling == Spelling::Escaped || (spelling == Spelling::Alternating && i % 2);
    text.append(i == 0 ? "" : ",").append(spelt(keys[i], escape));
    text.append(":\"").append(std::to_string(i)).append("\"");
    auto [at, inserted] = places.emplace(keys[i], std::pair{i, i});
    if (!inserted) {
      heard.append(heard_repeat(i, at->second.first, at->second.second, keys[i]));
      at->second.second = i;
    }
    heard.append(heard_string(i, std::to_string(i)));
  }
  return {text + "}", heard};
}

constexpr ReadSet BUILDS_NOTHING = {};
constexpr ReadMember KEYS_ONLY_MEMBERS[] = {{"o", &BUILDS_NOTHING}};
constexpr ReadSet KEYS_ONLY = {.members = KEYS_ONLY_MEMBERS};

// Wherever the object stands (the whole document, built; a member nothing reads, skipped; a
// member whose keys are kept and values not), however its keys are spelt, on both sides of the
// pairwise comparisons and through floods aimed at one slot or one hash of the table under the
// seed they were aimed at, the visitor hears of each repetition before the value it brings.
TEST(RepeatedKeys, ReachAVisitorAsTheyComeWithTheKeysFirstAndLastPlaces) {
  for (const RepeatCase& c : repeat_cases()) {
    SCOPED_TRACE(c.name);
    for (Spelling spelling : {Spelling::Plain, Spelling::Escaped, Spelling::Alternating}) {
      SCOPED_TRACE(static_cast<int>(spelling));
      const auto [object, heard] = object_heard(c.keys, spelling);
      const std::string wrapped = R"({"o":)" + object + "}";
      struct Place {
        std::string_view text;
        const ReadSet* set;
      };
      for (const Place& place :
           {Place{object, nullptr}, Place{wrapped, &BUILDS_NOTHING}, Place{wrapped, &KEYS_ONLY}}) {
        RepeatLog log;
        ParseOptions options;
        options.read_set = place.set;
        options.member_texts = &log;
        options.key_seed = SEED;
        ASSERT_TRUE(parse_json(place.text, options).document);
        EXPECT_EQ(log.log, heard);
      }
    }
  }
}

std::uint64_t visited_work_of(const std::vector<std::string>& keys,
                              std::optional<std::uint64_t> seed) {
  const std::string text = object_heard(keys, Spelling::Plain).first;
  RepeatLog log;
  std::uint64_t visited = 0;
  ParseOptions options;
  options.member_texts = &log;
  options.key_seed = seed;
  options.entries_visited = &visited;
  EXPECT_TRUE(parse_json(text, options).document);
  return visited;
}

// Keys aimed at one slot of the table, under the seed they were aimed at, fill one run of slots
// and then the ordered map behind it: a bounded number of probes a key, where probing on
// would cost about n * n / 2. Under any other seed they cost what random keys cost.
TEST(RepeatedKeys, CostAVisitorABoundedNumberOfProbesAKeyWhenAimedAtOneSlot) {
  const std::vector<std::string> aimed = with_repeats(keys_for_one_slot(FLOOD));
  const std::vector<std::string> random = with_repeats(random_keys(FLOOD));
  EXPECT_LE(visited_work_of(aimed, SEED), 80 * aimed.size());
  for (std::optional<std::uint64_t> seed : {std::optional<std::uint64_t>{}, std::optional{~SEED}}) {
    EXPECT_LE(visited_work_of(aimed, seed), 3 * visited_work_of(random, seed));
  }
}

}  // namespace
}  // namespace k4z::json
