// A set of texts, built once and then asked for membership, whose worst case does not depend on
// how the texts hash. The texts are grouped in buckets by the top bits of their hashes, with at
// least as many buckets as texts: ordinary texts spread out, so a lookup reads a bucket of one
// or two entries; a crowded bucket, as texts aimed at one hash make it, is sorted by (hash,
// bytes) and searched in halves. So texts that all share one hash cost O(n log n) comparisons
// to build and O(log n) a lookup, where a table probing on the hash takes O(n) a lookup.
// Runs of buckets form partitions of about a thousand entries, and both the building and the
// lookups go a partition at a time, so that a set of millions of texts is read and written
// within the cache rather than at random across memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace k4z {

// How a text set hashes and orders texts. Tests substitute their own, to aim floods at the set
// and to count its comparisons.
struct TextOrder {
  std::uint64_t hash(std::string_view text) const { return std::hash<std::string_view>()(text); }
  int compare(std::string_view a, std::string_view b) const { return a.compare(b); }
};

template <typename Order = TextOrder>
class BasicTextSet {
 public:
  // The texts that `text_of(item)` yields (an optional text) for the items of `items`: short ones
  // copied into the set, longer ones borrowed. Sized by the texts found, whatever the number of
  // items. The items are read twice: to hash the texts, and to place each in its partition, so
  // that every entry is written where it stays.
  template <typename Items, typename TextOf>
  BasicTextSet(const Items& items, TextOf text_of, Order order = {}) : order_(std::move(order)) {
    std::vector<std::uint64_t> hashes;
    for (const auto& item : items) {
      if (std::optional<std::string_view> text = text_of(item))
        hashes.push_back(order_.hash(*text));
    }
    choose_layout(hashes.size());
    std::vector<std::uint32_t> next = partition_starts(hashes);
    entries_.resize(hashes.size());
    std::size_t index = 0;
    for (const auto& item : items) {
      if (std::optional<std::string_view> text = text_of(item)) {
        const std::uint64_t hash = hashes[index++];
        entries_[next[partition_of(hash)]++] = Entry(hash, *text);
      }
    }
    sort_partitions_into_buckets(partition_starts(hashes));
  }

  bool contains(std::string_view text) const { return contains(text, order_.hash(text)); }

  // The first text that `text_of(item)` yields for the items of `items`, in their order, that
  // the set lacks; nothing when it holds them all.
  template <typename Items, typename TextOf>
  std::optional<std::string_view> first_missing(const Items& items, TextOf text_of) const {
    // A block of items at a time, partitioned as the entries are, so that the lookups of one
    // partition read only its entries and buckets, which stay in the cache while they are read.
    // Within a block the first missing text is the one at the lowest index.
    std::vector<Probe> probes;
    std::vector<std::uint64_t> hashes;
    const std::size_t block = std::max(MIN_PROBE_BLOCK, entries_.size() / 4);
    auto item = items.begin();
    const auto end = items.end();
    while (item != end) {
      const auto block_start = item;
      hashes.clear();
      for (; hashes.size() < block && item != end; ++item) {
        hashes.push_back(order_.hash(text_of(*item)));
      }
      std::vector<std::uint32_t> next = partition_starts(hashes);
      probes.resize(hashes.size());
      auto probed = block_start;
      for (std::uint32_t index = 0; index < hashes.size(); ++index, ++probed) {
        const std::uint64_t hash = hashes[index];
        probes[next[partition_of(hash)]++] = Probe{Entry(hash, text_of(*probed)), index};
      }
      std::uint32_t first_missing_index = UINT32_MAX;
      for (const Probe& probe : probes) {
        if (probe.index < first_missing_index && !contains(probe.entry.text(), probe.entry.hash)) {
          first_missing_index = probe.index;
        }
      }
      if (first_missing_index != UINT32_MAX) {
        auto missing = block_start;
        for (std::uint32_t i = 0; i < first_missing_index; ++i) ++missing;
        return text_of(*missing);
      }
    }
    return std::nullopt;
  }

 private:
  // A text with its hash. Texts of up to SHORT bytes sit in the entry, their length in its last
  // byte, so that comparing one reads no other memory; a longer one is its address and length.
  class Entry {
   public:
    static constexpr std::size_t SHORT = 15;
    Entry() = default;
    Entry(std::uint64_t text_hash, std::string_view text) : hash(text_hash) {
      if (text.size() <= SHORT) {
        if (!text.empty())
          std::memcpy(slot_, text.data(), text.size());  // An empty text may be null.
        slot_[SHORT] = static_cast<char>(text.size());
      } else {
        const char* data = text.data();
        std::uint64_t size = text.size();
        std::memcpy(slot_, &data, sizeof data);
        std::memcpy(slot_ + 8, &size, 7);  // Texts are shorter than 2^56 bytes.
        slot_[SHORT] = LONG;
      }
    }
    std::string_view text() const {
      if (slot_[SHORT] != LONG) return {slot_, static_cast<std::size_t>(slot_[SHORT])};
      const char* data;
      std::uint64_t size = 0;
      std::memcpy(&data, slot_, sizeof data);
      std::memcpy(&size, slot_ + 8, 7);
      return {data, static_cast<std::size_t>(size)};
    }
    std::uint64_t hash = 0;

   private:
    static constexpr char LONG = static_cast<char>(0xFF);
    char slot_[SHORT + 1] = {};
  };

  // A text of the items looked up, with its place in their block.
  struct Probe {
    Entry entry;
    std::uint32_t index;
  };

  // Buckets no longer than this are stepped through; longer ones are sorted and searched in
  // halves.
  static constexpr std::ptrdiff_t SCANNED_BUCKET = 8;
  // Partitions hold about 2^PARTITION_BITS_BELOW entries or more: few enough partitions that
  // filling them writes to only a few hundred places at once, and small enough ones that a
  // partition's entries and buckets stay in a core's cache (8192 entries take 192 KiB).
  static constexpr int PARTITION_BITS_BELOW = 10;
  static constexpr int MAX_PARTITION_BITS = 8;
  // Items looked up per block: at least this many, and a quarter as many as the set holds, so
  // that the set is read at most about four times per as many items as it holds, while a block
  // takes little memory beside the set.
  static constexpr std::size_t MIN_PROBE_BLOCK = std::size_t{1} << 14;

  // At least as many buckets as entries, by the top bits of the hash; the partitions are the
  // buckets' top bits, so each partition is a run of whole buckets.
  void choose_layout(std::size_t count) {
    int bits = 1;
    while ((std::size_t{1} << bits) < count) ++bits;
    bucket_bits_ = bits;
    partition_bits_ = std::clamp(bits - PARTITION_BITS_BELOW, 0, MAX_PARTITION_BITS);
  }
  std::size_t partition_count() const { return std::size_t{1} << partition_bits_; }
  // Where each partition starts, and the end of the last, when texts of these hashes are placed
  // by partition.
  std::vector<std::uint32_t> partition_starts(const std::vector<std::uint64_t>& hashes) const {
    std::vector<std::uint32_t> starts(partition_count() + 1, 0);
    for (std::uint64_t hash : hashes) ++starts[partition_of(hash) + 1];
    for (std::size_t p = 0; p < partition_count(); ++p) starts[p + 1] += starts[p];
    return starts;
  }
  std::size_t partition_of(std::uint64_t hash) const {
    return partition_bits_ == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - partition_bits_));
  }
  std::size_t bucket_of(std::uint64_t hash) const {
    return static_cast<std::size_t>(hash >> (64 - bucket_bits_));
  }

  bool less(const Entry& entry, std::uint64_t hash, std::string_view text) const {
    if (entry.hash != hash) return entry.hash < hash;
    return order_.compare(entry.text(), text) < 0;
  }

  bool contains(std::string_view text, std::uint64_t hash) const {
    const std::size_t bucket = bucket_of(hash);
    const Entry* at = entries_.data() + bucket_starts_[bucket];
    const Entry* last = entries_.data() + bucket_starts_[bucket + 1];
    if (last - at > SCANNED_BUCKET) {
      at = std::partition_point(at, last,
                                [&](const Entry& entry) { return less(entry, hash, text); });
      return at != last && at->hash == hash && order_.compare(at->text(), text) == 0;
    }
    for (; at != last; ++at) {
      if (at->hash == hash && order_.compare(at->text(), text) == 0) return true;
    }
    return false;
  }

  // Orders each partition's entries by bucket, through a scratch copy of one partition, and
  // sorts the buckets too long to step through.
  void sort_partitions_into_buckets(const std::vector<std::uint32_t>& partition_starts) {
    const std::size_t buckets_per_partition = std::size_t{1} << (bucket_bits_ - partition_bits_);
    bucket_starts_.assign((std::size_t{1} << bucket_bits_) + 1, 0);
    std::vector<Entry> scratch;
    std::vector<std::uint32_t> next(buckets_per_partition);
    for (std::size_t p = 0; p < partition_count(); ++p) {
      const std::uint32_t first = partition_starts[p];
      const std::uint32_t last = partition_starts[p + 1];
      const std::size_t first_bucket = p * buckets_per_partition;
      std::fill(next.begin(), next.end(), 0);
      for (std::uint32_t e = first; e < last; ++e) {
        ++next[bucket_of(entries_[e].hash) - first_bucket];
      }
      std::uint32_t start = first;
      for (std::size_t b = 0; b < buckets_per_partition; ++b) {
        bucket_starts_[first_bucket + b] = start;
        start += std::exchange(next[b], start);
      }
      scratch.assign(entries_.begin() + first, entries_.begin() + last);
      for (const Entry& entry : scratch) {
        entries_[next[bucket_of(entry.hash) - first_bucket]++] = entry;
      }
    }
    bucket_starts_.back() = static_cast<std::uint32_t>(entries_.size());
    const std::size_t buckets = bucket_starts_.size() - 1;
    for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
      auto first = entries_.begin() + bucket_starts_[bucket];
      auto last = entries_.begin() + bucket_starts_[bucket + 1];
      if (last - first <= SCANNED_BUCKET) continue;
      std::sort(first, last,
                [this](const Entry& a, const Entry& b) { return less(a, b.hash, b.text()); });
    }
  }

  Order order_;
  std::vector<Entry> entries_;  // In bucket order.
  std::vector<std::uint32_t> bucket_starts_;
  int bucket_bits_ = 1;
  int partition_bits_ = 0;
};

using TextSet = BasicTextSet<>;

}  // namespace k4z
