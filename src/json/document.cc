// The document's out-of-line accessors: collected runs, redirected keys, recounted sizes, and
// the members and sizes of values read from the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"

namespace k4z::json {

JsonDocument::JsonDocument(std::string_view text, GrowBuffer<detail::Node> nodes,
                           GrowBuffer<char> decoded, std::vector<detail::Redirect> redirects,
                           GrowBuffer<detail::Node> collected,
                           GrowBuffer<std::uint32_t> collected_hashes,
                           std::vector<detail::CollectedRun> runs, TextSeed text_seed,
                           std::vector<detail::FoldedRepeat> folded_repeats)
    : text_(text),
      nodes_(std::move(nodes)),
      decoded_(std::move(decoded)),
      redirects_(std::move(redirects)),
      folded_repeats_(std::move(folded_repeats)),
      collected_(std::move(collected)),
      collected_hashes_(std::move(collected_hashes)),
      runs_(std::move(runs)),
      text_seed_(text_seed) {}

const detail::CollectedRun* JsonDocument::run_of(std::uint32_t array) const {
  auto it = std::lower_bound(
      runs_.begin(), runs_.end(), array,
      [](const detail::CollectedRun& run, std::uint32_t a) { return run.array < a; });
  return it != runs_.end() && it->array == array ? &*it : nullptr;
}

std::optional<CollectedTexts> JsonValue::collected(std::string_view key) const {
  if (in_text() || type() != JsonType::Array) return std::nullopt;
  const detail::CollectedRun* run = doc_->run_of(index_);
  if (run == nullptr || run->key != key) return std::nullopt;
  return CollectedTexts(doc_, *run);
}

std::uint32_t JsonDocument::redirected_value(std::uint32_t key) const {
  auto it = std::lower_bound(
      redirects_.begin(), redirects_.end(), key,
      [](const detail::Redirect& redirect, std::uint32_t k) { return redirect.key < k; });
  return it->value;
}
JsonValue JsonDocument::value_at_place(std::uint64_t place) const {
  if (place & detail::NODE_PLACE) return JsonValue(this, static_cast<std::uint32_t>(place));
  return JsonValue::at_text(this, place);
}

std::string_view JsonDocument::key_at_place(std::uint64_t place) const {
  if (place & detail::NODE_PLACE) return bytes_at(static_cast<std::uint32_t>(place));
  return detail::folded_string(text_.data() + place);
}

const detail::FoldedRepeat* JsonDocument::folded_repeat(std::uint32_t object,
                                                        std::string_view key) const {
  auto it = std::lower_bound(folded_repeats_.begin(), folded_repeats_.end(), key,
                             [&](const detail::FoldedRepeat& repeat, std::string_view k) {
                               if (repeat.object != object) return repeat.object < object;
                               return key_at_place(repeat.first) < k;
                             });
  if (it == folded_repeats_.end() || it->object != object || key_at_place(it->first) != key) {
    return nullptr;
  }
  return &*it;
}

// Whether the member of a run whose key is at `key` repeats an earlier member's key.
bool JsonDocument::superseded_in_run(std::uint32_t object, std::uint64_t key) const {
  const detail::FoldedRepeat* repeat =
      folded_repeat(object, detail::folded_string(text_.data() + key));
  return repeat != nullptr && repeat->first != key;
}

JsonMember JsonDocument::member_in_run(std::uint32_t object, std::uint64_t key,
                                       bool repeats) const {
  const char* const begin = text_.data();
  const std::string_view name = detail::folded_string(begin + key);
  if (repeats) {
    if (const detail::FoldedRepeat* repeat = folded_repeat(object, name)) {
      return JsonMember{name, value_at_place(repeat->last_value)};
    }
  }
  const char* const value = detail::folded_member_value(begin + key);
  return JsonMember{name, JsonValue::at_text(this, static_cast<std::uint64_t>(value - begin))};
}

std::size_t JsonDocument::count_children(std::uint32_t index) const {
  if (const detail::CollectedRun* run = run_of(index)) return static_cast<std::size_t>(run->count);
  std::size_t count = 0;
  if (detail::type_of(nodes_[index]) == JsonType::Array) {
    for (JsonValue element : JsonValue(this, index).elements()) {
      (void)element;
      ++count;
    }
  } else {
    for (const JsonMember& member : JsonValue(this, index).members()) {
      (void)member;
      ++count;
    }
  }
  return count;
}

std::size_t JsonDocument::count_in_text(const char* container) const {
  std::size_t count = 0;
  if (*container == '[') {
    for (const char* p = detail::first_inside(container); *p != ']';
         p = detail::next_folded_element(p)) {
      ++count;
    }
  } else if (*container == '{') {
    for (const char* p = detail::first_inside(container); *p != '}';
         p = detail::next_folded_member(p)) {
      count += !detail::repeats_earlier_key(container, p);
    }
  }
  return count;
}

// The member whose key is at `key`, with the value of the key's last repetition in its object.
JsonMember JsonDocument::member_in_text(std::uint64_t key) const {
  const char* const begin = text_.data();
  const std::string_view name = detail::folded_string(begin + key);
  const char* value = detail::folded_member_value(begin + key);
  for (const char* p = detail::next_folded_member(begin + key); *p != '}';
       p = detail::next_folded_member(p)) {
    if (detail::folded_string(p) == name) value = detail::folded_member_value(p);
  }
  return JsonMember{name, JsonValue::at_text(this, static_cast<std::uint64_t>(value - begin))};
}

std::size_t JsonDocument::tree_bytes() const {
  return (nodes_.size() + collected_.size()) * sizeof(detail::Node) +
         folded_repeats_.size() * sizeof(detail::FoldedRepeat) +
         collected_hashes_.size() * sizeof(std::uint32_t) + decoded_.size();
}

std::string JsonError::to_string() const {
  return std::string(message()) + " at line " + std::to_string(line) + " column " +
         std::to_string(column);
}

}  // namespace k4z::json
