// The document's out-of-line accessors: collected runs, redirected keys, recounted sizes, and
// the members and sizes of values read from the text.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/repeated_keys.h"
#include "json/simd_steps.h"

namespace {

// The container whose iteration last came to its closing bracket on this thread, in which
// document: a walk over a value read from the text comes back to the container that holds it
// just after it has iterated it, and then finds its end here rather than by reading it again.
// The serial tells documents apart for as long as the process runs, whatever their addresses.
struct ClosedContainer {
  std::uint64_t serial = 0;
  std::uint64_t open = 0;
  std::uint64_t close = 0;
};
thread_local ClosedContainer last_closed;
std::atomic<std::uint64_t> documents_made{0};

}  // namespace

namespace k4z::json {

JsonDocument::JsonDocument(std::string_view text, GrowBuffer<detail::Node> nodes,
                           GrowBuffer<char> decoded, std::vector<detail::Redirect> redirects,
                           GrowBuffer<detail::Node> collected,
                           GrowBuffer<std::uint32_t> collected_hashes,
                           std::vector<detail::CollectedRun> runs, TextSeed text_seed,
                           std::vector<detail::FoldedRepeat> folded_repeats, std::uint64_t key_seed,
                           std::vector<std::uint64_t> decoded_blocks)
    : text_(text),
      nodes_(std::move(nodes)),
      decoded_(std::move(decoded)),
      redirects_(std::move(redirects)),
      folded_repeats_(std::move(folded_repeats)),
      collected_(std::move(collected)),
      collected_hashes_(std::move(collected_hashes)),
      runs_(std::move(runs)),
      text_seed_(text_seed),
      key_seed_(key_seed),
      serial_(documents_made.fetch_add(1, std::memory_order_relaxed) + 1),
      decoded_blocks_(std::move(decoded_blocks)) {}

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

// A folded key with escapes is decoded into `buffer`, of MAX_FOLDED_SPAN bytes.
std::string_view JsonDocument::key_at_place(std::uint64_t place, char* buffer) const {
  if (place & detail::NODE_PLACE) return bytes_at(static_cast<std::uint32_t>(place));
  return detail::folded_key(text_.data() + place, buffer);
}

const detail::FoldedRepeat* JsonDocument::folded_repeat(std::uint32_t object,
                                                        std::string_view key) const {
  const auto hash =
      static_cast<std::uint32_t>(detail::key_hash(key, key_seed_) >> 32) & ~detail::HASH_NODE_BIT;
  // Keys of one hash are told apart by their text, so that even keys aimed at one hash cost a
  // logarithmic number of comparisons.
  char buffer[detail::MAX_FOLDED_SPAN];
  auto it = std::lower_bound(folded_repeats_.begin(), folded_repeats_.end(), object,
                             [&](const detail::FoldedRepeat& repeat, std::uint32_t o) {
                               if (repeat.object != o) return repeat.object < o;
                               if (repeat.hash != hash) return repeat.hash < hash;
                               return key_at_place(repeat.first, buffer) < key;
                             });
  if (it == folded_repeats_.end() || it->object != object || it->hash != hash ||
      key_at_place(it->first, buffer) != key) {
    return nullptr;
  }
  return &*it;
}

// The member of a run whose key, named `name`, is at `key`, standing for the repeated key
// `repeat` if any.
JsonMember JsonDocument::member_in_run(std::uint64_t key, std::string_view name,
                                       const detail::FoldedRepeat* repeat) const {
  const char* const begin = text_.data();
  if (repeat != nullptr) return JsonMember{name, value_at_place(repeat->last_value)};
  const char* const value = detail::folded_member_value(begin + key);
  return JsonMember{name, JsonValue::at_text(this, static_cast<std::uint64_t>(value - begin))};
}

// The member of the run node at `run` whose key is `key`, read from the text in one scan.
std::optional<JsonValue> JsonDocument::find_in_run(std::uint32_t object, std::uint32_t run,
                                                   std::string_view key) const {
  const char* const begin = text_.data();
  const detail::Node n = nodes_[run];
  const char* p = begin + detail::offset_of(n);
  // A key with escapes is decoded only when it is long enough spelt to decode to `key`.
  const bool some_escaped = (n & detail::LONG_FLAG) != 0;
  char buffer[detail::MAX_FOLDED_SPAN];
  for (std::uint64_t left = detail::run_length(n); left > 0; --left) {
    const char* const past_key = detail::past_quote(p);
    const char* const value = detail::past_blank_bytes(detail::past_blank_bytes(past_key) + 1);
    const std::string_view spelt(p + 1, static_cast<std::size_t>(past_key - p - 2));
    if (spelt.size() >= key.size() &&
        (some_escaped ? detail::folded_key(p, buffer) : spelt) == key) {
      const bool repeats = (nodes_[object] & detail::FOLDED_REPEATS_FLAG) != 0;
      if (const detail::FoldedRepeat* repeat = repeats ? folded_repeat(object, key) : nullptr) {
        return value_at_place(repeat->last_value);
      }
      return JsonValue::at_text(this, static_cast<std::uint64_t>(value - begin));
    }
    p = detail::next_folded_element(value);
  }
  return std::nullopt;
}

// At the run node at index_: to its first member, or the current one, that does not repeat an
// earlier key (true), or past the run (false).
bool MemberIterator::settle_in_run() {
  if (run_at_ == 0) {
    const detail::Node n = doc_->nodes_[index_];
    run_at_ = detail::offset_of(n);
    run_left_ = detail::run_length(n);
    run_decoding_ = (n & detail::LONG_FLAG) != 0;
    run_decoded_ = run_decoding_ ? doc_->nodes_[index_ + 1] : 0;
  }
  while (repeats_in_runs_) {
    // The member stands for its repeated key, if any, when it is the key's first occurrence,
    // and is left out otherwise.
    repeat_ = doc_->folded_repeat(object_node_, key_in_run());
    if (repeat_ == nullptr || repeat_->first == run_at_) return true;
    step_in_run();
    if (run_at_ == 0) return false;
  }
  return true;
}

// To the next member of the run, or past the run.
void MemberIterator::step_in_run() {
  if (--run_left_ == 0) {
    run_at_ = 0;
    index_ = doc_->end_of(index_);
    return;
  }
  const char* const text = doc_->text_.data();
  if (run_decoding_) {
    detail::DecodedTexts texts{doc_->decoded_.data(), run_decoded_};
    run_at_ = static_cast<std::uint64_t>(detail::next_folded_member(text + run_at_, texts) - text);
    run_decoded_ = texts.at;
  } else {
    run_at_ = static_cast<std::uint64_t>(
        doc_->next_in_text(detail::folded_member_value(text + run_at_)) - text);
  }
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

// Just past the container at `open`, read from the text. Without last_closed, a walk over a
// container read from the text would pass each value again at every level above it, up to the
// whole span of the outermost. Otherwise sixteen bytes are read at a time, and a block in which
// the nesting cannot come back to the container's own is passed whole; a block with a
// backslash, and the last bytes of the text, are read byte by byte. Measured on the Federal
// walk over arrays nested to the limit, 32 MB: 1.60 s byte by byte, 1.26 s by blocks, 0.43 s
// with last_closed (0.41 s over a node per value).
const char* JsonDocument::past_container(const char* open) const {
  const char* const end = text_.data() + text_.size();
  if (last_closed.serial == serial_ && text_.data() + last_closed.open == open) {
    return text_.data() + last_closed.close + 1;
  }
  const char* p = open;
  simd::NestingCarry carry;
  // Reads one byte (two for an escape); true at the container's closing bracket.
  auto step = [&]() {
    const auto c = static_cast<unsigned char>(*p++);
    if (carry.in_string) {
      if (c == '\\') {
        ++p;
      } else {
        carry.in_string = c != '"';
      }
      return false;
    }
    carry.in_string = c == '"';
    carry.depth += detail::NESTING_STEPS[c];
    return carry.depth == 0;
  };
  while (end - p >= 16) {
    int closed_at = 0;
    switch (simd::nesting_in_block(p, carry, closed_at)) {
      case simd::BlockNesting::Passed: p += 16; break;
      case simd::BlockNesting::Closed: return p + closed_at;
      case simd::BlockNesting::HasBackslash:
        for (const char* const past = p + 16; p < past;) {
          if (step()) return p;
        }
        break;
    }
  }
  for (;;) {
    if (step()) return p;
  }
}

void JsonDocument::note_closed(std::uint64_t open, std::uint64_t close) const {
  last_closed = ClosedContainer{serial_, open, close};
}

// How many elements or members the container at `container`, whose texts are `texts`, has.
template <typename Texts>
std::size_t JsonDocument::count_in_text(const char* container, Texts texts) const {
  std::size_t count = 0;
  if (*container == '[') {
    for (const char* p = detail::first_inside(container); *p != ']';
         p = detail::next_folded_element(p)) {
      ++count;
    }
  } else if (*container == '{') {
    const Texts from_first = texts;
    for (const char* p = detail::first_inside(container); *p != '}';) {
      const std::string_view name = texts.string(p);
      count += !detail::repeats_earlier_key(container, from_first, p, name);
      p = detail::next_folded_element(detail::value_after_key(p), texts);
    }
  }
  return count;
}
template std::size_t JsonDocument::count_in_text(const char*, detail::PlainTexts) const;
template std::size_t JsonDocument::count_in_text(const char*, detail::DecodedTexts) const;

// The member whose key is at `key` in the object at `object`, its texts from the key on
// `texts`, with the value of the key's last repetition, which only a short object may hold.
template <typename Texts>
JsonMember JsonDocument::member_in_text(std::uint64_t object, std::uint64_t key,
                                        Texts texts) const {
  const char* const begin = text_.data();
  const std::string_view name = texts.string(begin + key);
  const char* value = detail::value_after_key(begin + key);
  Texts value_texts = texts;
  if (detail::is_short_object(begin + object)) {
    for (const char* p = detail::next_folded_element(value, texts); *p != '}';) {
      if (texts.string(p) == name) {
        value = detail::value_after_key(p);
        value_texts = texts;
      }
      p = detail::next_folded_element(detail::value_after_key(p), texts);
    }
  }
  const auto offset = static_cast<std::uint64_t>(value - begin);
  if constexpr (std::is_same_v<Texts, detail::DecodedTexts>) {
    return JsonMember{name, value_in_text(offset, value_texts.at)};
  } else {
    return JsonMember{name, JsonValue::at_text(this, offset)};
  }
}
template JsonMember JsonDocument::member_in_text(std::uint64_t, std::uint64_t,
                                                 detail::PlainTexts) const;
template JsonMember JsonDocument::member_in_text(std::uint64_t, std::uint64_t,
                                                 detail::DecodedTexts) const;

// The member whose key is `key` of the object read from the text at `object`, whose texts from
// its first key on are `texts`: its first occurrence stands for its repetitions, with its last
// value. Keys spelt as they are read are compared in one scan, without looking for the closing
// quote first.
template <typename Texts>
std::optional<JsonValue> JsonDocument::find_in_text(std::uint64_t object, Texts texts,
                                                    std::string_view key) const {
  const char* const begin = text_.data();
  if constexpr (std::is_same_v<Texts, detail::PlainTexts>) {
    const char* const end = begin + text_.size();
    for (const char* p = detail::first_inside(begin + object); *p != '}';
         p = detail::next_folded_member(p)) {
      if (static_cast<std::size_t>(end - p) > key.size() + 1 &&
          std::memcmp(p + 1, key.data(), key.size()) == 0 && p[key.size() + 1] == '"') {
        return member_in_text(object, static_cast<std::uint64_t>(p - begin), texts).value;
      }
    }
  } else {
    for (const char* p = detail::first_inside(begin + object); *p != '}';) {
      const Texts at_key = texts;
      if (texts.string(p) == key) {
        return member_in_text(object, static_cast<std::uint64_t>(p - begin), at_key).value;
      }
      p = detail::next_folded_element(detail::value_after_key(p), texts);
    }
  }
  return std::nullopt;
}
template std::optional<JsonValue> JsonDocument::find_in_text(std::uint64_t, detail::PlainTexts,
                                                             std::string_view) const;
template std::optional<JsonValue> JsonDocument::find_in_text(std::uint64_t, detail::DecodedTexts,
                                                             std::string_view) const;

// In an object read from the text that holds strings with escapes: past every member that
// repeats an earlier key.
void MemberIterator::skip_superseded_decoded() {
  const char* const text = doc_->text_.data();
  const detail::DecodedTexts from_first{doc_->decoded_.data(), object_decoded_};
  detail::DecodedTexts texts{doc_->decoded_.data(), decoded_at_};
  while (text[at_] == '"') {
    detail::DecodedTexts at_key = texts;
    const std::string_view name = at_key.string(text + at_);
    if (!detail::repeats_earlier_key(text + object_, from_first, text + at_, name)) break;
    at_ = static_cast<std::uint64_t>(detail::next_folded_member(text + at_, texts) - text);
  }
  decoded_at_ = texts.at;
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
