// A set of texts that answers exact-byte membership with a flat open-addressing table: one
// allocation for the whole set and no per-entry nodes, so that evidence sets of millions of ids
// stay cheap to build and to query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace k4z {

class TextSet {
 public:
  // Room for `expected` texts without growing. The texts are borrowed, not copied.
  explicit TextSet(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < 2 * expected) capacity *= 2;
    slots_.assign(capacity, Slot{});
  }

  static std::uint64_t hash(std::string_view text) { return std::hash<std::string_view>()(text); }

  void insert(std::string_view text) { insert(text, hash(text)); }
  void insert(std::string_view text, std::uint64_t text_hash) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    Slot& slot = slots_[find_slot(text, text_hash)];
    if (slot.tag != 0) return;
    slot = Slot{text.data(), text.size(), tag_of(text_hash)};
    ++size_;
  }

  bool contains(std::string_view text) const { return contains(text, hash(text)); }
  bool contains(std::string_view text, std::uint64_t text_hash) const {
    return slots_[find_slot(text, text_hash)].tag != 0;
  }

  // Starts loading the slot where a text of this hash is looked for; lookups that are known
  // ahead can overlap their cache misses this way.
  void prefetch(std::uint64_t text_hash) const {
    __builtin_prefetch(&slots_[text_hash & (slots_.size() - 1)]);
  }

 private:
  // The text and a non-zero fragment of its hash, compared before any text bytes are.
  struct Slot {
    const char* data = nullptr;
    std::size_t size = 0;
    std::uint64_t tag = 0;
  };

  static std::uint64_t tag_of(std::uint64_t hash) { return hash | 1; }

  // The slot holding `text`, or the empty slot where it would go.
  std::size_t find_slot(std::string_view text, std::uint64_t text_hash) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = tag_of(text_hash);
    for (std::size_t i = text_hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.tag == 0) return i;
      if (slot.tag == tag && std::string_view(slot.data, slot.size) == text) return i;
    }
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    size_ = 0;
    for (const Slot& slot : old) {
      if (slot.tag != 0) insert(std::string_view(slot.data, slot.size));
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace k4z
