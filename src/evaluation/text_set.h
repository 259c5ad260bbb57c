// A set of texts, built once and then asked for membership, whose worst case does not depend on
// how the texts hash. The texts are grouped in buckets by the top bits of their hashes, with a
// bucket for every two to four texts: ordinary texts spread out, so a lookup reads a bucket of a
// few entries, a cache line or two; a crowded bucket, as texts aimed at one hash make it, is
// sorted by (hash, bytes) and searched in halves. So texts that all share one hash cost
// O(n log n) comparisons to build and O(log n) a lookup, where a table probing on the hash takes
// O(n) a lookup. Runs of buckets form partitions of about a thousand entries, and the set is
// built a partition at a time, so that a set of millions of texts is written within the cache
// rather than at random across memory; lookups ask for their memory ahead of time instead. A
// text that comes again right after itself in its partition takes no second entry, so that one
// id repeated through a list costs the set no more than the id given once.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/large_blocks.h"
#include "json/text_hash.h"

namespace k4z {

// How a text set hashes and orders texts. The hash is the reader's text hash, in the top bits,
// under this process's seed unless another is given, so that texts the reader hashed need no
// hashing again (see hashed_by_reader()) and a bundle cannot aim its texts at one bucket. Tests
// give a seed to aim floods at the set, or substitute their own order to count its work.
struct TextOrder {
  json::TextSeed seed = json::process_text_seed();
  std::uint32_t hash(std::string_view text) const { return json::text_hash(text, seed); }
  int compare(std::string_view a, std::string_view b) const { return a.compare(b); }
  // Told of the entries a lookup or the sort of a crowded bucket looks at.
  void examined(std::size_t) const {}
};

// A text that comes with its TextOrder hash.
struct HashedText {
  std::string_view text;
  std::uint32_t hash;
};

// A text with the hash the reader keeps for it (json::text_hash() under the set's seed).
inline HashedText hashed_by_reader(std::string_view text, std::uint32_t text_hash) {
  return HashedText{text, text_hash};
}

// An array of `size` items that are each written before they are read, so it is not zeroed
// first: the set's arrays take megabytes for a large bundle.
template <typename T>
class WrittenArray {
  static_assert(std::is_trivially_default_constructible_v<T>, "items start unwritten");

 public:
  WrittenArray() = default;
  // Default-initialized, which leaves trivial items unwritten: make_unique_for_overwrite(),
  // which would say so, is not in libc++ 14, which the WebAssembly build uses.
  explicit WrittenArray(std::size_t size) : items_(new T[size]), size_(size) {
    json::advise_large_block(items_.get(), size * sizeof(T));
  }
  T* data() { return items_.get(); }
  const T* data() const { return items_.get(); }
  std::size_t size() const { return size_; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  T& operator[](std::size_t i) { return items_[i]; }
  const T& operator[](std::size_t i) const { return items_[i]; }

 private:
  std::unique_ptr<T[]> items_;
  std::size_t size_ = 0;
};

template <typename Order = TextOrder>
class BasicTextSet {
 public:
  // The texts that `text_of(item)` yields (an optional text, or an optional HashedText hashed
  // under the order's seed) for the items of `items`: short ones copied into the set, longer ones
  // borrowed. Sized by the texts found, whatever the number of items. Items that tell how many
  // texts they yield (text_count(), as collected texts do) are read once, each text placed into
  // room set aside for its partition; where a partition outgrows its room, and for other items,
  // they are read twice: to count the texts of each partition, then to place each text where it
  // stays. Texts that do not come hashed are hashed on each read, which keeps no array of hashes
  // as long as the set.
  template <typename Items, typename TextOf>
  BasicTextSet(const Items& items, TextOf text_of, Order order = {}) : order_(std::move(order)) {
    if constexpr (requires { std::size_t{items.text_count()}; }) {
      if (place_in_rooms(items, text_of, items.text_count())) return;
    }
    place_counted(items, text_of);
  }

  bool contains(std::string_view text) const { return contains(order_.hash(text), text); }

  const Order& order() const { return order_; }

  // The first text that `text_of(item)` yields (a text, or a HashedText hashed under the order's
  // seed; nothing stands for the empty text) for the items of `items`, in their order, that the set
  // lacks; nothing when it holds them all.
  template <typename Items, typename TextOf>
  std::optional<std::string_view> first_missing(const Items& items, TextOf text_of) const {
    // In order, a block at a time: each lookup's bucket and entries are asked of the memory a
    // few lookups ahead, so that the cache misses of the lookups overlap.
    std::vector<HashedText> block;
    block.reserve(LOOKUP_BLOCK);
    auto item = items.begin();
    const auto end = items.end();
    while (item != end) {
      block.clear();
      for (; block.size() < LOOKUP_BLOCK && item != end; ++item) {
        block.push_back(hashed(text_of(*item)).value_or(HashedText{{}, order_.hash({})}));
      }
      const std::size_t count = block.size();
      for (std::size_t i = 0; i < count && i < 2 * PREFETCH_DISTANCE; ++i) {
        __builtin_prefetch(&bucket_starts_[bucket_of(block[i].hash)]);
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (i + 2 * PREFETCH_DISTANCE < count) {
          __builtin_prefetch(&bucket_starts_[bucket_of(block[i + 2 * PREFETCH_DISTANCE].hash)]);
        }
        if (i + PREFETCH_DISTANCE < count) {
          // A bucket of a few entries may end on the next cache line.
          const Entry* first =
              entries_.data() + bucket_starts_[bucket_of(block[i + PREFETCH_DISTANCE].hash)];
          __builtin_prefetch(first);
          __builtin_prefetch(first + 3);
        }
        if (!contains(block[i].hash, block[i].text)) return block[i].text;
      }
    }
    return std::nullopt;
  }

 private:
  // A text with its hash, in sixteen bytes. Texts of up to SHORT bytes sit in the entry, their
  // length in its twelfth byte, so that comparing one reads no other memory. A longer one is its
  // address and a three-byte length, so that comparing it reads only its bytes; the rare text of
  // 16 MiB or more is the index of its view among the set's huge texts.
  struct Entry {
    static constexpr std::size_t SHORT = 11;
    static constexpr char POINTED = static_cast<char>(0xFE);
    static constexpr char INDEXED = static_cast<char>(0xFF);
    static constexpr std::size_t MAX_POINTED = (std::size_t{1} << 24) - 1;
    char slot[SHORT + 1];
    std::uint32_t hash;
    bool is_long() const { return slot[SHORT] == POINTED || slot[SHORT] == INDEXED; }
  };
  static_assert(sizeof(Entry) == 16, "an entry is a quarter of a cache line");

  // An entry as its two eight-byte words. A short text's words are made in registers: written
  // to memory byte by byte and read back as words, they would wait on the stores each time.
  struct Words {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
  };
  static Words words_of(const Entry& entry) {
    Words words;
    std::memcpy(static_cast<void*>(&words), &entry, sizeof words);
    return words;
  }
  // The words of a short text's entry, or, for a longer text, nothing. Inlined, so that the
  // words stay in registers rather than pass through an optional in memory.
  [[gnu::always_inline]] static std::optional<Words> short_words(std::uint32_t hash,
                                                                 std::string_view text) {
    const std::size_t n = text.size();
    if (n > Entry::SHORT) return std::nullopt;
    Words words;
    if constexpr (std::endian::native == std::endian::little) {
      // The text's bytes at their places in the slot, read by loads that may overlap and never
      // reach past the text (nor into an empty one, which may be null).
      const char* p = text.data();
      if (n >= 8) {
        words.low = json::detail::load_word(p);
        if (n > 8) words.high = json::detail::load_word(p + n - 8) >> (8 * (16 - n));
      } else {
        words.low = json::detail::load_leading_bytes(p, n);
      }
      words.high |= std::uint64_t{n} << 24 | std::uint64_t{hash} << 32;
    } else {
      Entry entry{};
      if (n != 0) std::memcpy(entry.slot, text.data(), n);
      entry.slot[Entry::SHORT] = static_cast<char>(n);
      entry.hash = hash;
      words = words_of(entry);
    }
    return words;
  }
  // Writes the entry of `text` in place.
  void place(Entry& entry, std::uint32_t hash, std::string_view text) {
    if (const std::optional<Words> words = short_words(hash, text)) {
      // Two eight-byte stores, which a later load of the entry can take its bytes from.
      char* const bytes = reinterpret_cast<char*>(&entry);
      std::memcpy(bytes, &words->low, 8);
      std::memcpy(bytes + 8, &words->high, 8);
      return;
    }
    entry = Entry{};
    entry.hash = hash;
    if (text.size() <= Entry::MAX_POINTED) {
      const char* data = text.data();
      std::memcpy(entry.slot, &data, sizeof data);
      for (std::size_t byte = 0; byte < 3; ++byte) {
        entry.slot[sizeof data + byte] = static_cast<char>(text.size() >> (8 * byte));
      }
      entry.slot[Entry::SHORT] = Entry::POINTED;
      return;
    }
    const auto index = static_cast<std::uint32_t>(huge_texts_.size());
    huge_texts_.push_back(text);
    std::memcpy(entry.slot, &index, sizeof index);
    entry.slot[Entry::SHORT] = Entry::INDEXED;
  }
  std::string_view entry_text(const Entry& entry) const {
    const char tag = entry.slot[Entry::SHORT];
    if (tag == Entry::POINTED) {
      const char* data;
      std::memcpy(&data, entry.slot, sizeof data);
      std::size_t size = 0;
      for (std::size_t byte = 0; byte < 3; ++byte) {
        size |= std::size_t{static_cast<unsigned char>(entry.slot[sizeof data + byte])}
                << (8 * byte);
      }
      return {data, size};
    }
    if (tag == Entry::INDEXED) {
      std::uint32_t index;
      std::memcpy(&index, entry.slot, sizeof index);
      return huge_texts_[index];
    }
    return {entry.slot, static_cast<std::size_t>(tag)};
  }

  // Counts the texts of each partition, then places each text at its partition's next entry.
  template <typename Items, typename TextOf>
  void place_counted(const Items& items, TextOf text_of) {
    // Counted by the most partitions a set has; fewer partitions sum runs of these counts.
    std::vector<std::uint32_t> counts(std::size_t{1} << MAX_PARTITION_BITS, 0);
    std::size_t total = 0;
    for (const auto& item : items) {
      if (std::optional<HashedText> text = hashed(text_of(item))) {
        ++counts[static_cast<std::size_t>(text->hash >> (32 - MAX_PARTITION_BITS))];
        ++total;
      }
    }
    choose_layout(total);
    std::vector<std::uint32_t> starts(partition_count() + 1, 0);
    const int merged_bits = MAX_PARTITION_BITS - partition_bits_;
    for (std::size_t c = 0; c < counts.size(); ++c) starts[(c >> merged_bits) + 1] += counts[c];
    for (std::size_t p = 0; p < partition_count(); ++p) starts[p + 1] += starts[p];
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    entries_ = WrittenArray<Entry>(total);
    std::size_t placed = 0;
    for (const auto& item : items) {
      if (std::optional<HashedText> text = hashed(text_of(item))) {
        const std::size_t p = partition_of(text->hash);
        if (repeats_last(starts[p], next[p], *text)) continue;
        place(entries_[next[p]++], text->hash, text->text);
        ++placed;
      }
    }
    sort_partitions_into_buckets(starts, next, placed);
  }

  // Places the `total` texts of the items, read once, each partition into a room of the same
  // size with some to spare; false, with nothing kept, when a partition outgrows its room, which
  // a seeded hash makes all but impossible for texts the bundle chose and costs one more read.
  // Measured on 256 MiB citations bundles (2.0 M evidence ids), four producer styles, 7 pinned
  // runs each: the set is built in 40-41 ms, where counting first took 45-49 ms.
  template <typename Items, typename TextOf>
  bool place_in_rooms(const Items& items, TextOf text_of, std::size_t total) {
    choose_layout(total);
    const std::size_t even = total >> partition_bits_;
    const std::size_t room = even + room_spare(even);
    const std::size_t rooms = partition_count() == 1 ? total : room * partition_count();
    entries_ = WrittenArray<Entry>(rooms);
    std::vector<std::uint32_t> starts(partition_count() + 1);
    for (std::size_t p = 0; p <= partition_count(); ++p) {
      starts[p] = static_cast<std::uint32_t>(std::min(p * room, rooms));
    }
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    std::size_t seen = 0;
    std::size_t placed = 0;
    bool fits = true;
    for (const auto& item : items) {
      if (std::optional<HashedText> text = hashed(text_of(item))) {
        const std::size_t p = partition_of(text->hash);
        if (seen == total) {
          fits = false;
          break;
        }
        ++seen;
        if (repeats_last(starts[p], next[p], *text)) continue;
        if (next[p] == starts[p + 1]) {
          fits = false;
          break;
        }
        place(entries_[next[p]++], text->hash, text->text);
        ++placed;
      }
    }
    if (!fits || seen != total) {
      entries_ = {};
      huge_texts_.clear();
      return false;
    }
    sort_partitions_into_buckets(starts, next, placed);
    return true;
  }

  // Whether `text` is the one last placed in a partition whose entries run from `first` up to
  // `next`: a text that comes again and again, as one id of a long list may, then takes one
  // entry while the set is built rather than one for each time it comes.
  bool repeats_last(std::uint32_t first, std::uint32_t next, const HashedText& text) const {
    if (next == first) return false;
    const Entry& last = entries_[next - 1];
    if (last.hash != text.hash) return false;
    if (const std::optional<Words> words = short_words(text.hash, text.text)) {
      const Words placed = words_of(last);
      return placed.low == words->low && placed.high == words->high;
    }
    return last.is_long() && order_.compare(entry_text(last), text.text) == 0;
  }

  // Buckets no longer than this are stepped through; longer ones are sorted and searched in
  // halves.
  static constexpr std::ptrdiff_t SCANNED_BUCKET = 8;
  // Partitions hold about 2^PARTITION_BITS_BELOW entries or more: few enough partitions that
  // filling them writes to only a few hundred places at once, and small enough ones that a
  // partition's entries and buckets stay in a core's cache (8192 entries take 192 KiB).
  static constexpr int PARTITION_BITS_BELOW = 10;
  static constexpr int MAX_PARTITION_BITS = 8;
  // Two to four entries a bucket: their starts then take one or two bytes a text, where a
  // bucket for each text took four to eight, and a bucket of short texts is stepped through in
  // registers. On a 256 MiB citations bundle (2.0 M ids) the run takes the same time.
  static constexpr int ENTRIES_PER_BUCKET_BITS = 2;
  // Lookups are gathered a block at a time, which stays in a core's cache (96 KiB), and each
  // lookup's memory is asked for this many lookups ahead of it.
  static constexpr std::size_t LOOKUP_BLOCK = 4096;
  static constexpr std::size_t PREFETCH_DISTANCE = 8;
  static constexpr std::size_t ROOM_SPARE_ROOTS = 6;
  static constexpr std::size_t ROOM_SPARE_ENTRIES = 64;

  // At least 2^-ENTRIES_PER_BUCKET_BITS as many buckets as entries, by the top bits of the hash;
  // the partitions are the buckets' top bits, so each partition is a run of whole buckets.
  void choose_layout(std::size_t count) {
    int bits = 1;
    while ((std::size_t{1} << (bits + ENTRIES_PER_BUCKET_BITS)) < count) ++bits;
    bucket_bits_ = bits;
    partition_bits_ =
        std::clamp(bits + ENTRIES_PER_BUCKET_BITS - PARTITION_BITS_BELOW, 0, MAX_PARTITION_BITS);
  }
  // What a partition's room holds beyond its even share. The count of a partition strays from
  // that share by about its square root: the room spares ROOM_SPARE_ROOTS times a power of two
  // at least that root, and a few: six times the stray or more, which the texts of a bundle,
  // under a hash it cannot aim, outgrow in fewer than one set in a million (and then are read
  // again, counted). A spare of an eighth of the share took 2 bytes a text more: the entries are
  // written in huge pages, where a room's unused end is in memory too.
  static std::size_t room_spare(std::size_t even) {
    std::size_t root = 1;
    while (root * root < even) root *= 2;
    return ROOM_SPARE_ROOTS * root + ROOM_SPARE_ENTRIES;
  }
  std::size_t partition_count() const { return std::size_t{1} << partition_bits_; }
  // A set holds fewer than 2^32 texts, so its buckets take at most all 32 bits of the hash.
  std::size_t partition_of(std::uint32_t hash) const {
    return partition_bits_ == 0 ? 0 : static_cast<std::size_t>(hash >> (32 - partition_bits_));
  }
  std::size_t bucket_of(std::uint32_t hash) const {
    return static_cast<std::size_t>((std::uint64_t{hash} << 32) >> (64 - bucket_bits_));
  }

  bool less(const Entry& entry, std::uint32_t hash, std::string_view text) const {
    if (entry.hash != hash) return entry.hash < hash;
    return order_.compare(entry_text(entry), text) < 0;
  }

  // The item's text with its hash: as it comes, or hashed here. A hash that comes with a text is
  // TextOrder's under this set's seed (the caller sees to that), so another order hashes the
  // text again.
  std::optional<HashedText> hashed(std::optional<HashedText> text) const {
    if constexpr (!std::is_same_v<Order, TextOrder>) {
      if (text) text->hash = order_.hash(text->text);
    }
    return text;
  }
  std::optional<HashedText> hashed(std::optional<std::string_view> text) const {
    if (!text) return std::nullopt;
    return HashedText{*text, order_.hash(*text)};
  }
  std::optional<HashedText> hashed(std::string_view text) const {
    return HashedText{text, order_.hash(text)};
  }

  // Inlined into the lookups of first_missing(): on a 256 MiB citations bundle (2.0 M lookups in
  // a set of 2.0 M texts), 21 pinned interleaved pairs, the run takes 0.87 of the time it takes
  // with a call per lookup; at 16 MiB, where the set sits in the cache, no difference.
  [[gnu::always_inline]] bool contains(std::uint32_t hash, std::string_view text) const {
    const std::size_t bucket = bucket_of(hash);
    const Entry* at = entries_.data() + bucket_starts_[bucket];
    const Entry* last = entries_.data() + bucket_starts_[bucket + 1];
    if (last - at > SCANNED_BUCKET) {
      at = std::partition_point(at, last, [&](const Entry& entry) {
        order_.examined(1);
        return less(entry, hash, text);
      });
      return at != last && at->hash == hash && order_.compare(entry_text(*at), text) == 0;
    }
    order_.examined(static_cast<std::size_t>(last - at));
    // Two short texts are the same exactly when their entries are; a long one is compared.
    if (const std::optional<Words> wanted = short_words(hash, text)) {
      for (; at != last; ++at) {
        const Words words = words_of(*at);
        if (words.low == wanted->low && words.high == wanted->high) return true;
      }
      return false;
    }
    for (; at != last; ++at) {
      if (at->hash == hash && at->is_long() && order_.compare(entry_text(*at), text) == 0) {
        return true;
      }
    }
    return false;
  }

  // Orders each partition's entries, from `partition_first[p]` up to `partition_last[p]`, by
  // bucket, leaving the `total` entries together from the start of the array; and sorts the
  // buckets too long to step through. A partition's entries move only towards the start, never
  // past where the next partition's begin, so they are moved in place: through a scratch copy of
  // the partition, or, for one far past its even share, by swaps among its own entries, so that
  // texts that repeat or crowd one partition take no second array as large as the set.
  void sort_partitions_into_buckets(const std::vector<std::uint32_t>& partition_first,
                                    const std::vector<std::uint32_t>& partition_last,
                                    std::size_t total) {
    const std::size_t buckets_per_partition = std::size_t{1} << (bucket_bits_ - partition_bits_);
    const std::size_t most_copied = 2 * (total >> partition_bits_) + ROOM_SPARE_ENTRIES;
    bucket_starts_ = WrittenArray<std::uint32_t>((std::size_t{1} << bucket_bits_) + 1);
    std::vector<Entry> scratch;
    std::vector<std::uint32_t> next(buckets_per_partition);
    std::uint32_t start = 0;
    for (std::size_t p = 0; p < partition_count(); ++p) {
      const std::size_t first_bucket = p * buckets_per_partition;
      const std::uint32_t partition_start = start;
      std::fill(next.begin(), next.end(), 0);
      for (std::uint32_t e = partition_first[p]; e < partition_last[p]; ++e) {
        ++next[bucket_of(entries_[e].hash) - first_bucket];
      }
      for (std::size_t b = 0; b < buckets_per_partition; ++b) {
        bucket_starts_[first_bucket + b] = start;
        start += std::exchange(next[b], start);
      }
      const std::size_t count = partition_last[p] - partition_first[p];
      if (count > most_copied) {
        std::memmove(static_cast<void*>(entries_.data() + partition_start),
                     entries_.data() + partition_first[p], count * sizeof(Entry));
        order_in_place(first_bucket, next, start);
        continue;
      }
      scratch.assign(entries_.begin() + partition_first[p], entries_.begin() + partition_last[p]);
      for (const Entry& entry : scratch) {
        entries_[next[bucket_of(entry.hash) - first_bucket]++] = entry;
      }
    }
    bucket_starts_[bucket_starts_.size() - 1] = static_cast<std::uint32_t>(total);
    sort_crowded_buckets();
  }

  // Sorts each bucket too long to step through and keeps one entry of each text in it, moving
  // the buckets after it up over the entries dropped: texts that repeat, as the ids of a list
  // may, crowd one bucket, which then costs a lookup one comparison rather than a logarithmic
  // number. Nothing moves until a repeated text is dropped.
  void sort_crowded_buckets() {
    const std::size_t buckets = bucket_starts_.size() - 1;
    std::uint32_t dropped = 0;
    for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
      const std::uint32_t first = bucket_starts_[bucket];
      const std::uint32_t last = bucket_starts_[bucket + 1];
      Entry* const kept = entries_.data() + (first - dropped);
      bucket_starts_[bucket] = first - dropped;
      if (last - first <= SCANNED_BUCKET) {
        if (dropped != 0) {
          std::memmove(static_cast<void*>(kept), entries_.data() + first,
                       (last - first) * sizeof(Entry));
        }
        continue;
      }
      std::sort(entries_.data() + first, entries_.data() + last,
                [this](const Entry& a, const Entry& b) {
                  order_.examined(2);
                  return !same_short_text(a, b) && less(a, b.hash, entry_text(b));
                });
      // Each entry moves only towards the start, to or before where it stands.
      Entry* end = kept;
      *end++ = entries_[first];
      for (std::uint32_t e = first + 1; e < last; ++e) {
        if (!same_text(end[-1], entries_[e])) *end++ = entries_[e];
      }
      dropped += static_cast<std::uint32_t>((last - first) - (end - kept));
    }
    bucket_starts_[buckets] -= dropped;
  }

  // Whether two entries hold one short text with one hash: then their words are the same.
  static bool same_short_text(const Entry& a, const Entry& b) {
    if (a.is_long() || b.is_long()) return false;
    const Words x = words_of(a);
    const Words y = words_of(b);
    return x.low == y.low && x.high == y.high;
  }
  // Whether two entries hold one text with one hash; a short and a long text differ in length.
  bool same_text(const Entry& a, const Entry& b) const {
    if (a.hash != b.hash || a.is_long() != b.is_long()) return false;
    if (!a.is_long()) return same_short_text(a, b);
    order_.examined(1);
    return order_.compare(entry_text(a), entry_text(b)) == 0;
  }

  // Moves each entry of the partition whose buckets start at `first_bucket`, and whose entries
  // already stand from its first bucket's start up to `partition_end`, into its bucket, where
  // `next[b]` is where bucket b's entries start: each bucket in turn is filled by swapping every
  // entry found there that is not its own into its own bucket's next place.
  void order_in_place(std::size_t first_bucket, std::vector<std::uint32_t>& next,
                      std::uint32_t partition_end) {
    const std::size_t buckets = next.size();
    for (std::size_t b = 0; b < buckets; ++b) {
      const std::uint32_t bucket_end =
          b + 1 < buckets ? bucket_starts_[first_bucket + b + 1] : partition_end;
      while (next[b] < bucket_end) {
        Entry entry = entries_[next[b]];
        for (std::size_t own = bucket_of(entry.hash) - first_bucket; own != b;
             own = bucket_of(entry.hash) - first_bucket) {
          std::swap(entry, entries_[next[own]++]);
        }
        entries_[next[b]++] = entry;
      }
    }
  }

  Order order_;
  WrittenArray<Entry> entries_;  // In bucket order.
  std::vector<std::string_view> huge_texts_;
  WrittenArray<std::uint32_t> bucket_starts_;
  int bucket_bits_ = 1;
  int partition_bits_ = 0;
};

using TextSet = BasicTextSet<>;

}  // namespace k4z
