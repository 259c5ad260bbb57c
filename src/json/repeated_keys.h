// Finding the repeated keys of a large object. The keys are sorted by (hash, text, position)
// rather than put in a table indexed by the hash, so that the cost stays O(n log n) comparisons
// whatever the keys are: keys that all share one hash cost byte comparisons, not probe runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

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
