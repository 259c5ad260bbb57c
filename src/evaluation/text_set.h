// A set of texts, built once and then asked for membership, whose worst case does not depend on
// how the texts hash. The texts are grouped in buckets by the top bits of their hashes, with at
// least as many buckets as texts: ordinary texts spread out, so a lookup reads a bucket of one
// or two entries; a crowded bucket, as texts aimed at one hash make it, is sorted by (hash,
// bytes) and searched in halves. So texts that all share one hash cost O(n log n) comparisons
// to build and O(log n) a lookup, where a table probing on the hash takes O(n) a lookup.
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
  // items. The items are read twice, once to count each bucket and once to fill it, so that the
  // entries are written once, in place.
  template <typename Items, typename TextOf>
  BasicTextSet(const Items& items, TextOf text_of, Order order = {}) : order_(std::move(order)) {
    std::size_t count = 0;
    for (const auto& item : items) count += text_of(item).has_value();
    int bits = 1;
    while ((std::size_t{1} << bits) < count) ++bits;
    shift_ = 64 - bits;
    const std::size_t buckets = std::size_t{1} << bits;
    bucket_starts_.assign(buckets + 1, 0);
    for (const auto& item : items) {
      if (std::optional<std::string_view> text = text_of(item)) {
        ++bucket_starts_[bucket_of(order_.hash(*text)) + 1];
      }
    }
    for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
      bucket_starts_[bucket + 1] += bucket_starts_[bucket];
    }
    entries_.resize(count);
    {
      std::vector<std::uint32_t> next(bucket_starts_.begin(), bucket_starts_.end() - 1);
      for (const auto& item : items) {
        if (std::optional<std::string_view> text = text_of(item)) {
          std::uint64_t hash = order_.hash(*text);
          entries_[next[bucket_of(hash)]++] = Entry(hash, *text);
        }
      }
    }
    sort_crowded_buckets();
  }

  bool contains(std::string_view text) const { return contains(text, order_.hash(text)); }

  // The first text that `text_of(item)` yields for the items of `items`, in their order, that
  // the set lacks; nothing when it holds them all.
  template <typename Items, typename TextOf>
  std::optional<std::string_view> first_missing(const Items& items, TextOf text_of) const {
    // In batches whose buckets and entries are fetched ahead, so that the cache misses of
    // a batch's lookups overlap; the answers still go in item order.
    constexpr std::size_t BATCH = 16;
    std::string_view texts[BATCH];
    std::uint64_t hashes[BATCH];
    auto item = items.begin();
    const auto end = items.end();
    while (item != end) {
      std::size_t size = 0;
      for (; size < BATCH && item != end; ++size, ++item) {
        texts[size] = text_of(*item);
        hashes[size] = order_.hash(texts[size]);
        __builtin_prefetch(&bucket_starts_[bucket_of(hashes[size])]);
      }
      for (std::size_t i = 0; i < size; ++i) {
        __builtin_prefetch(entries_.data() + bucket_starts_[bucket_of(hashes[i])]);
      }
      for (std::size_t i = 0; i < size; ++i) {
        if (!contains(texts[i], hashes[i])) return texts[i];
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
        std::memcpy(slot_, text.data(), text.size());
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

  // Buckets no longer than this are stepped through; longer ones are sorted and searched in
  // halves.
  static constexpr std::ptrdiff_t SCANNED_BUCKET = 8;

  std::size_t bucket_of(std::uint64_t hash) const { return hash >> shift_; }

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

  // Sorts the buckets too long to step through.
  void sort_crowded_buckets() {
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
  int shift_ = 63;
};

using TextSet = BasicTextSet<>;

}  // namespace k4z
