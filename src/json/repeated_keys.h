// Finding the repeated keys of a large object, two ways. A built object's keys are sorted by
// (hash, text, position) when it closes, so that the cost stays O(n log n) comparisons whatever
// the keys are: keys that all share one hash cost byte comparisons, not probe runs. The keys of
// an object a member visitor watches are looked up as they come, in a table of the object's
// distinct keys (KeyTable), which keeps nothing for a key that repeats.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/grow_buffer.h"
#include "json/large_blocks.h"

namespace k4z::json::detail {

// The seed the reader hashes keys with: random, drawn once per process, so that no bundle can
// aim its keys at one hash (which would still cost no more than the sort's comparisons).
std::uint64_t process_key_seed();

// A fast 64-bit mix of the key's bytes under `seed`. It only spreads ordinary keys so that most
// comparisons of the sort look at no key bytes; nothing depends on it for its worst case.
inline std::uint64_t key_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = seed ^ key.size();
  std::size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, key.data() + i, 8);
    // The seed goes into each word before it is multiplied, so that which words collide depends
    // on it. Only a change of a word's top bit alone leaves a multiplication as the same change
    // whatever the seed; the fold spreads it to bits 63 and 31, a change no next word's product
    // makes whatever the seed, so no two words' changes cancel under every seed.
    h = (h ^ ((word ^ seed) * 0x9E3779B97F4A7C15ULL)) * 0xFF51AFD7ED558CCDULL;
    h ^= h >> 32;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, key.data() + i, key.size() - i);
  h ^= (tail ^ seed) * 0x9E3779B97F4A7C15ULL;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  return h ^ (h >> 33);
}

// Half of key_hash is plenty to spread the keys of one object, and keeps an entry at 8 bytes.
struct HashedKey {
  std::uint32_t hash;
  std::uint32_t node;  // The key's node index; it grows in document order.
};

// Calls `repeat(first, later)` for every key of `keys` whose text equals that of an earlier
// key, `first` being the node of the text's first occurrence; one text's repetitions come in
// document order. `text_of(node)` yields a key's text. Reorders `keys`.
template <typename TextOf, typename Repeat>
void for_each_repeated_key(std::vector<HashedKey>& keys, TextOf text_of, Repeat repeat) {
  std::sort(keys.begin(), keys.end(), [&](const HashedKey& a, const HashedKey& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    if (int order = text_of(a.node).compare(text_of(b.node)); order != 0) return order < 0;
    return a.node < b.node;
  });
  for (std::size_t first = 0; first < keys.size();) {
    std::size_t later = first + 1;
    for (; later < keys.size() && keys[later].hash == keys[first].hash &&
           text_of(keys[later].node) == text_of(keys[first].node);
         ++later) {
      repeat(keys[first].node, keys[later].node);
    }
    first = later;
  }
}

}  // namespace k4z::json::detail

namespace k4z::json::detail {

// Bytes that stay where they are written until they are truncated away, appended and truncated
// last in, first out: the decoded keys of the open objects, which later keys are compared with.
// Blocks of BLOCK bytes, kept for reuse once truncated away; a longer key has a block of its
// own, freed with it.
class StableBytes {
 public:
  struct Mark {
    std::size_t blocks = 0;
    std::size_t used = 0;  // In the last block.
  };

  Mark mark() const { return Mark{live_, used_}; }
  std::string_view keep(std::string_view bytes) {
    if (live_ == 0 || bytes.size() > blocks_[live_ - 1].capacity - used_) next_block(bytes.size());
    char* at = blocks_[live_ - 1].bytes.get() + used_;
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    used_ += bytes.size();
    return std::string_view(at, bytes.size());
  }
  void truncate(const Mark& mark) {
    if (mark.blocks > live_ || (mark.blocks == live_ && mark.used >= used_)) return;
    live_ = mark.blocks;
    used_ = mark.used;
    // Blocks of long keys go; the others wait to be written again.
    for (std::size_t i = blocks_.size(); i-- > live_;) {
      if (blocks_[i].capacity > BLOCK)
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

 private:
  // Makes the block after the last one in use, reused or new, the last, with room for `size`.
  [[gnu::noinline]] void next_block(std::size_t size) {
    if (live_ == blocks_.size() || blocks_[live_].capacity < size) {
      const std::size_t capacity = std::max(size, BLOCK);
      blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(live_),
                     Block{std::unique_ptr<char[]>(new char[capacity]), capacity});
    }
    ++live_;
    used_ = 0;
  }

  static constexpr std::size_t BLOCK = 64 * 1024;
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity;
  };
  std::vector<Block> blocks_;
  std::size_t live_ = 0;  // Blocks in use, from the first.
  std::size_t used_ = 0;  // In the last of them.
};

// The keys of one large object as they come: each new key, and for a key seen before, where it
// first stood and where it stood last. Entries of 12 bytes, in the order the keys first came,
// keep where each key's first spelling stands in the text rather than its bytes; a table of
// 4-byte slots indexed by the key's seeded hash, at most half full, holds an entry's index in
// its low bits and, as a tag, as many bits of the hash's other half as the index leaves, so
// that most probes read no entry. The slots grow by half, not twice, and the old ones go before
// the new are made, so that they cost 8 to 12 bytes a key, never 16 plus the old table's 8. A
// key is compared with an entry's spelling read again from the text, and the table is grown by
// hashing the spellings again in the order of the text. The hash is drawn under a seed the
// bundle cannot know, so its keys cannot be aimed at one run of slots; should a run still grow
// past PROBE_LIMIT slots, the keys that find no room in it go to an ordered map, so that no key
// costs more than PROBE_LIMIT probes and a logarithmic number of comparisons.
class KeyTable {
 public:
  struct Entry {
    std::uint32_t first;
    std::uint32_t latest;
    std::uint32_t key_low;  // The low half of where the key's first spelling stands.
  };

  // Empties the table; a large one gives its memory back.
  void clear() {
    if (slot_count_ > RETAINED_SLOTS) {
      slots_.reset();
      slot_count_ = 0;
      entries_ = GrowBuffer<Entry>();
    } else if (slots_) {
      std::memset(slots_.get(), 0, slot_count_ * sizeof(std::uint32_t));
    }
    entries_.truncate(0);
    highs_.clear();
    overflow_.clear();
  }
  std::size_t size() const { return entries_.size(); }

  // Where the opening quote of the key of the entry at `index` stands in the text.
  std::uint64_t key_at(std::size_t index) const {
    std::size_t window = highs_.size();
    while (window > 0 && highs_[window - 1].first_entry > index) --window;
    const std::uint64_t high = window == 0 ? 0 : highs_[window - 1].high;
    return high << 32 | entries_[index].key_low;
  }

  // The entry of `key`, whose hash under `seed` is `hash`: one added for `key_at`, where the
  // key is spelt, first seen at `member`, if the table had none, and then `*added` is set.
  // `same(at)` says whether the key spelt at `at` is `key`; `spelling(at, scratch)` gives the
  // key spelt at `at`, decoded into `scratch` if need be. `*probes` grows by the entries looked
  // at.
  template <typename Same, typename Spelling>
  Entry& find_or_add(std::string_view key, std::uint64_t hash, std::uint64_t seed,
                     std::uint32_t member, std::uint64_t key_at, std::uint64_t* probes, Same same,
                     Spelling spelling, bool* added) {
    if (2 * (entries_.size() + 1) > slot_count_) grow(seed, spelling);
    const std::uint32_t tag = tag_of(hash);
    std::uint32_t* empty = nullptr;
    for (std::size_t i = 0, at = home_of(hash); i < PROBE_LIMIT; ++i, at = next(at)) {
      const std::uint32_t slot = slots_[at];
      if (slot == EMPTY) {
        empty = &slots_[at];
        break;
      }
      ++*probes;
      if ((slot & ~index_mask_) != tag) continue;
      const std::uint32_t index = (slot & index_mask_) - 1;
      if (same(this->key_at(index))) return entries_[index];
    }
    if (!overflow_.empty()) {
      ++*probes;
      auto found = overflow_.find(key);
      if (found != overflow_.end()) return entries_[found->second];
    }
    *added = true;
    const auto index = static_cast<std::uint32_t>(entries_.size());
    const auto high = static_cast<std::uint32_t>(key_at >> 32);
    if (high != (highs_.empty() ? 0 : highs_.back().high)) highs_.push_back(High{index, high});
    entries_.push_back(
        Entry{.first = member, .latest = member, .key_low = static_cast<std::uint32_t>(key_at)});
    if (empty != nullptr) {
      *empty = tag | (index + 1);
    } else {
      overflow_.emplace(std::string(key), index);
    }
    return entries_[index];
  }

 private:
  static constexpr std::uint32_t EMPTY = 0;
  // Under a random seed, a run of this many full slots in a table at most half full is too
  // rare to happen by chance.
  static constexpr std::size_t PROBE_LIMIT = 64;
  static constexpr std::size_t RETAINED_SLOTS = 4096;
  static constexpr std::size_t GROW_AHEAD = 16;
  // Where the high halves of the keys' places change, by entry: the places grow with the entries.
  struct High {
    std::uint32_t first_entry;
    std::uint32_t high;
  };

  std::uint32_t tag_of(std::uint64_t hash) const {
    return static_cast<std::uint32_t>(hash >> 32) & ~index_mask_;
  }
  // The low half of the hash scaled to the slot count, which need not be a power of two.
  std::size_t home_of(std::uint64_t hash) const {
    return static_cast<std::size_t>((hash & 0xFFFFFFFFU) * slot_count_ >> 32);
  }
  std::size_t next(std::size_t at) const { return at + 1 == slot_count_ ? 0 : at + 1; }

  // Half as many slots again, each entry placed again, in the order of the text, by its key's
  // hash. An entry of the map that finds room now has a slot too, which finds the same entry.
  template <typename Spelling>
  void grow(std::uint64_t seed, Spelling spelling) {
    const std::size_t count = slot_count_ == 0 ? 64 : slot_count_ + slot_count_ / 2;
    slots_.reset();
    // Read at random once they outgrow the caches: advised before they are cleared, so that
    // their pages come in huge where the system has them, and each probe misses the address
    // cache less often.
    slots_.reset(new std::uint32_t[count]);
    if (is_large_block(count * sizeof(std::uint32_t))) {
      advise_large_block(slots_.get(), count * sizeof(std::uint32_t));
    }
    std::memset(slots_.get(), 0, count * sizeof(std::uint32_t));
    slot_count_ = count;
    // An index plus one is below the count, which a slot's low bits hold: as many low bits as
    // the count's own take.
    index_mask_ = static_cast<std::uint32_t>((std::uint64_t{1} << std::bit_width(count - 1)) - 1);
    // The homes of the entries a few places ahead are fetched while the earlier ones are placed:
    // each is a slot anywhere in a table that outgrows the caches.
    std::uint64_t hashes[GROW_AHEAD];
    const std::size_t entries = entries_.size();
    for (std::size_t index = 0; index < entries + GROW_AHEAD; ++index) {
      std::uint64_t& hash = hashes[index % GROW_AHEAD];
      if (index >= GROW_AHEAD) place(index - GROW_AHEAD, hash, spelling);
      if (index < entries) {
        hash = key_hash(spelling(key_at(index), scratch_), seed);
        __builtin_prefetch(&slots_[home_of(hash)], 1);
      }
    }
  }

  template <typename Spelling>
  void place(std::size_t index, std::uint64_t hash, Spelling spelling) {
    for (std::size_t i = 0, at = home_of(hash); i < PROBE_LIMIT; ++i, at = next(at)) {
      if (slots_[at] != EMPTY) continue;
      slots_[at] = tag_of(hash) | static_cast<std::uint32_t>(index + 1);
      return;
    }
    overflow_.emplace(std::string(spelling(key_at(index), scratch_)),
                      static_cast<std::uint32_t>(index));
  }

  std::unique_ptr<std::uint32_t[]> slots_;
  std::size_t slot_count_ = 0;
  std::uint32_t index_mask_ = 0;
  GrowBuffer<Entry> entries_;
  std::vector<High> highs_;
  std::map<std::string, std::uint32_t, std::less<>> overflow_;
  std::string scratch_;  // A spelling decoded to be compared or hashed.
};

}  // namespace k4z::json::detail
