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
    tags_.assign(capacity, 0);
    texts_.resize(capacity);
  }

  void insert(std::string_view text) {
    if (2 * (size_ + 1) > tags_.size()) grow();
    std::uint64_t hash = std::hash<std::string_view>()(text);
    std::size_t slot = find_slot(text, hash);
    if (tags_[slot] != 0) return;
    tags_[slot] = tag_of(hash);
    texts_[slot] = text;
    ++size_;
  }

  bool contains(std::string_view text) const {
    return tags_[find_slot(text, std::hash<std::string_view>()(text))] != 0;
  }

 private:
  // A non-zero fragment of the hash, compared before any text bytes are.
  static std::uint32_t tag_of(std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash >> 32) | 1;
  }

  // The slot holding `text`, or the empty slot where it would go.
  std::size_t find_slot(std::string_view text, std::uint64_t hash) const {
    const std::size_t mask = tags_.size() - 1;
    const std::uint32_t tag = tag_of(hash);
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      if (tags_[slot] == 0 || (tags_[slot] == tag && texts_[slot] == text)) return slot;
    }
  }

  void grow() {
    std::vector<std::uint32_t> old_tags = std::move(tags_);
    std::vector<std::string_view> old_texts = std::move(texts_);
    tags_.assign(old_tags.size() * 2, 0);
    texts_.assign(old_tags.size() * 2, std::string_view());
    size_ = 0;
    for (std::size_t i = 0; i < old_tags.size(); ++i) {
      if (old_tags[i] != 0) insert(old_texts[i]);
    }
  }

  std::vector<std::uint32_t> tags_;
  std::vector<std::string_view> texts_;
  std::size_t size_ = 0;
};

}  // namespace k4z
