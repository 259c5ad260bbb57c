// The read-set decisions: which value is built, by which set, which is only validated (the skip)
// or left as a stand-in; the containers opened and closed under them; and the merging of
// repeated keys. Included by json_reader.cc only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "json/reader_parser.h"

namespace k4z::json::reader {

// Decides a value due at p_ (not at the end) inside a container that is not built whole: the
// collecting loop or the skip may take it (then where the walk goes on), or it is built here.
template <bool kPrunes>
typename Parser<kPrunes>::Step Parser<kPrunes>::decide_value(const Due& due) {
  building_ = due.builds;
  if (depth_ > 0 && stack_[depth_ - 1].collects) {
    Frame& top = stack_[depth_ - 1];
    top.element_start = static_cast<std::uint32_t>(nodes_.size());
    if (*p_ == '{' && visitor_ == nullptr && may_skip_ &&
        collect_elements(top) == Collected::ElementDone) {
      return Step::ElementCollected;
    }
  }
  // A value nothing reads is only validated, in one pass that keeps no state beyond its
  // nesting; a value it turns down is parsed the usual way, which finds the error.
  if (!due.builds && may_skip_ &&
      (visitor_ == nullptr ? skip_value<false>() : skip_value<true>())) {
    if (due.stand_in) push_stand_in();
    restore_building();
    return Step::ValueDone;
  }
  return Step::BuildHere;
}

template <bool kPrunes>
typename Parser<kPrunes>::Due Parser<kPrunes>::due_value() const {
  if (depth_ == 0) return Due{.builds = true, .set = read_set_, .stand_in = false};
  const Frame& parent = stack_[depth_ - 1];
  if (!parent.building) return Due{.builds = false, .set = nullptr, .stand_in = false};
  if (parent.set == nullptr) return Due{.builds = true, .set = nullptr, .stand_in = false};
  if (parent.is_object) {
    return Due{.builds = parent.member_builds, .set = parent.member_set, .stand_in = false};
  }
  if (parent.collects) {
    return Due{.builds = true, .set = &collected_sets_[depth_ - 1], .stand_in = false};
  }
  if (parent.count < parent.set->leading_elements) {
    return Due{.builds = true, .set = parent.set->elements, .stand_in = false};
  }
  return Due{.builds = false, .set = nullptr, .stand_in = true};
}

// Back in the innermost open container after one of its values: whether its values are
// written, and whether it is built whole.
template <bool kPrunes>
void Parser<kPrunes>::restore_building() {
  if (depth_ == 0) return;
  const Frame& top = stack_[depth_ - 1];
  building_ = top.building;
  plain_ = top.building && top.set == nullptr;
}

// Whether, and by which set, the value of the member with `key` is built.
template <bool kPrunes>
void Parser<kPrunes>::choose_member(Frame& frame, std::string_view key) {
  frame.member_builds = false;
  for (const ReadMember& member : frame.set->members) {
    if (same_key(key, member.key)) {
      frame.member_builds = true;
      frame.member_set = member.set;
      return;
    }
  }
}

template <bool kPrunes>
bool Parser<kPrunes>::open_container(bool is_object, const Due& due) {
  if (depth_ == MAX_DEPTH) return fail_at(p_, ErrorCode::RecursionLimitExceeded);
  const char* const opened_at = p_++;
  const auto node = static_cast<std::uint32_t>(nodes_.size());
  push_node(static_cast<detail::Node>(is_object ? JsonType::Object : JsonType::Array));
  if (visitor_ != nullptr) open_visit_frame(visit_frames_[depth_]);
  Frame& frame = stack_[depth_++];
  frame.node = node;
  frame.count = 0;
  frame.merged = 0;
  frame.is_object = is_object;
  frame.collects = false;
  frame.opened_at = opened_at;
  frame.run_end = 0;
  frame.lone_end = 0;
  frame.keyed = false;
  frame.has_runs = false;
  frame.holds_long_repeats = false;
  if constexpr (kPrunes) {
    frame.building = due.builds;
    frame.stand_in = due.stand_in;
    frame.set = due.set;
    frame.member_builds = true;
    frame.member_set = nullptr;
    plain_ = due.builds && due.set == nullptr;
    if (!is_object && due.builds && due.set != nullptr && !due.set->collected_member.empty()) {
      open_collecting_run(frame, *due.set);
    }
  }
  return true;
}

// The array just opened collects: its elements are built one at a time by a set naming the
// collected member, and each is then reduced to that member's string.
template <bool kPrunes>
void Parser<kPrunes>::open_collecting_run(Frame& frame, const ReadSet& set) {
  if (collected_sets_.empty()) {
    collected_members_.resize(MAX_DEPTH);
    collected_sets_.resize(MAX_DEPTH);
    text_seed_ = asked_text_seed_.value_or(process_text_seed());
  }
  const int level = depth_ - 1;
  collected_members_[level] = ReadMember{set.collected_member, nullptr};
  collected_sets_[level] = ReadSet{.members = std::span(&collected_members_[level], 1)};
  frame.collects = true;
  ++collecting_open_;
  runs_.push_back(detail::CollectedRun{.array = frame.node,
                                       .first = collected_.size(),
                                       .end = collected_.size(),
                                       .count = 0,
                                       .first_hash = collected_hashes_.size(),
                                       .key = set.collected_member});
}

template <bool kPrunes>
void Parser<kPrunes>::close_container() {
  Frame& frame = stack_[depth_ - 1];
  if (visitor_ != nullptr) close_visit_frame(visit_frames_[depth_ - 1]);
  if constexpr (kPrunes) {
    if (!frame.building) {
      --depth_;
      restore_building();
      if (frame.stand_in) push_stand_in();
      return;
    }
  }
  const auto end = static_cast<std::uint32_t>(nodes_.size());
  std::uint64_t count = frame.count;
  if (frame.collects) {
    runs_.back().end = collected_.size();
    runs_.back().count = count;
    runs_.back().texts = collected_hashes_.size() - runs_.back().first_hash;
    --collecting_open_;
  }
  if (frame.is_object) {
    if (frame.keyed) {
      close_keyed_object(frame);
    } else if (count > PAIRWISE_DEDUP_LIMIT) {
      merge_repeated_keys(frame);
    }
    count -= frame.merged;
    if (frame.merged > 0 && bytes_between(frame.opened_at, p_) > detail::MAX_FOLDED_SPAN) {
      frame.holds_long_repeats = true;
    }
  }
  closed_holds_long_repeats_ = frame.holds_long_repeats;
  if (depth_ > 1) stack_[depth_ - 2].holds_long_repeats |= frame.holds_long_repeats;
  --depth_;
  if constexpr (kPrunes) restore_building();
  value_start_ = frame.opened_at;
  value_node_ = frame.node;
  nodes_[frame.node] |=
      (static_cast<detail::Node>(end) << detail::PAYLOAD_SHIFT) |
      (static_cast<detail::Node>(std::min(count, detail::MAX_COUNT)) << detail::COUNT_SHIFT);
}

// A repeated key keeps the position of its first occurrence and the value of its last: the
// first key is redirected to the later value, and the later member is marked superseded.
template <bool kPrunes>
void Parser<kPrunes>::merge(std::uint32_t first, std::uint32_t later) {
  nodes_[first] |= detail::REDIRECTED_FLAG;
  // One key's repetitions come one after another: only the latest value is kept, so that a key
  // repeated n times costs one redirect, not n.
  if (!redirects_.empty() && redirects_.back().key == first) {
    redirects_.back().value = std::max(redirects_.back().value, end_of(later));
  } else {
    redirects_.push_back(detail::Redirect{first, end_of(later)});
  }
  nodes_[later] |= detail::SUPERSEDED_FLAG;
  ++stack_[depth_ - 1].merged;
}

// Finds the repetitions of an object too large for note_repetition()'s comparisons. Members it
// already merged stay merged, and their superseded keys are left out.
template <bool kPrunes>
void Parser<kPrunes>::merge_repeated_keys(const Frame& frame) {
  hashed_keys_.clear();
  hashed_keys_.reserve(frame.count - frame.merged);
  visited_ += frame.count;
  const auto end = static_cast<std::uint32_t>(nodes_.size());
  for (std::uint32_t k = frame.node + 1; k < end; k = end_of(end_of(k))) {
    if (nodes_[k] & detail::SUPERSEDED_FLAG) continue;
    hashed_keys_.push_back(
        {static_cast<std::uint32_t>(detail::key_hash(key_at(k), key_seed()) >> 32), k});
  }
  detail::for_each_repeated_key(
      hashed_keys_,
      [this](std::uint32_t node) {
        ++visited_;  // Only keys of one hash are read: what a flood aimed at the hash costs.
        return key_at(node);
      },
      [this](std::uint32_t first, std::uint32_t later) { merge(first, later); });
}

// The node of the key of a keyed object's member, or NO_NODE for a member of a run.
template <bool kPrunes>
std::uint32_t Parser<kPrunes>::node_at_place(const Frame& object, KeyPlace key) const {
  return (key.hash & detail::HASH_NODE_BIT) ? object.node + key.place : NO_NODE;
}

// A member of a run with escapes in its key has it decoded into `buffer`, of MAX_FOLDED_SPAN
// bytes: keys are compared only when their hashes are the same.
template <bool kPrunes>
std::string_view Parser<kPrunes>::key_at_place(const Frame& object, KeyPlace key,
                                               char* buffer) const {
  const std::uint32_t node = node_at_place(object, key);
  if (node != NO_NODE) return key_at(node);
  return detail::folded_key(object.opened_at + key.place, buffer);
}

// Whether the member `a` stands before the member `b` in the text. A member of a run stands
// after the members that stay nodes before its run's node: its run is found among the
// object's runs, by offset.
template <bool kPrunes>
bool Parser<kPrunes>::stands_before(const Frame& object, KeyPlace a, KeyPlace b) const {
  const bool a_is_node = (a.hash & detail::HASH_NODE_BIT) != 0;
  const bool b_is_node = (b.hash & detail::HASH_NODE_BIT) != 0;
  if (a_is_node == b_is_node) return a.place < b.place;
  const std::uint32_t offset = a_is_node ? b.place : a.place;
  const RunPlace* const begin = object_runs_.data() + object.runs_from;
  const RunPlace* const end = object_runs_.data() + object_runs_.size();
  const RunPlace* const run =
      std::upper_bound(begin, end, offset,
                       [](std::uint32_t wanted, const RunPlace& r) { return wanted < r.offset; }) -
      1;
  return a_is_node ? a.place < run->node : run->node < b.place;
}

// The member `key` repeats an earlier key: it is left out of its object.
template <bool kPrunes>
void Parser<kPrunes>::drop_repetition(Frame& object, KeyPlace key) {
  const std::uint32_t node = node_at_place(object, key);
  if (node != NO_NODE) nodes_[node] |= detail::SUPERSEDED_FLAG;
  ++object.merged;
}

// The member `first` takes the value of the member `last`, the last repetition of its key.
template <bool kPrunes>
void Parser<kPrunes>::merge_at_places(Frame& object, KeyPlace first, KeyPlace last) {
  const std::uint32_t first_node = node_at_place(object, first);
  const std::uint32_t last_node = node_at_place(object, last);
  if (first_node != NO_NODE) {
    nodes_[first_node] |= detail::REDIRECTED_FLAG;
    redirects_.push_back(detail::Redirect{
        first_node, last_node != NO_NODE ? end_of(last_node) : detail::REPEAT_IN_RUN});
  }
  if (!object.has_runs) return;
  const std::uint64_t last_value =
      last_node != NO_NODE ? detail::NODE_PLACE | end_of(last_node)
                           : offset_of(detail::folded_member_value(object.opened_at + last.place));
  folded_repeats_.push_back(detail::FoldedRepeat{
      .object = object.node,
      .hash = first.hash & ~detail::HASH_NODE_BIT,
      .first = first_node != NO_NODE ? detail::NODE_PLACE | first_node
                                     : offset_of(object.opened_at + first.place),
      .last_value = last_value});
}

// Sorts the keys of a keyed object by hash, text and place, and drops every repetition but the
// last of each key, which a later repetition may still replace; when the object closes, the
// last too, its value merged into the key's first occurrence.
template <bool kPrunes>
void Parser<kPrunes>::sort_object_keys(Frame& object, bool closing) {
  KeyPlace* const keys = object_keys_.data() + object.keys_from;
  const std::size_t count = object_keys_.size() - object.keys_from;
  visited_ += count;
  char a_key[detail::MAX_FOLDED_SPAN];
  char b_key[detail::MAX_FOLDED_SPAN];
  std::sort(keys, keys + count, [&](const KeyPlace& a, const KeyPlace& b) {
    if (!same_hash(a, b)) return (a.hash >> 1) < (b.hash >> 1);
    ++visited_;  // Keys of one hash are read: what a flood aimed at the hash costs.
    if (int order = key_at_place(object, a, a_key).compare(key_at_place(object, b, b_key));
        order != 0) {
      return order < 0;
    }
    return stands_before(object, a, b);
  });
  std::size_t kept = 0;
  for (std::size_t first = 0; first < count;) {
    std::size_t end = first + 1;
    while (end < count && same_hash(keys[end], keys[first]) &&
           key_at_place(object, keys[end], a_key) == key_at_place(object, keys[first], b_key)) {
      ++visited_;
      ++end;
    }
    const KeyPlace first_key = keys[first];
    const KeyPlace last_key = keys[end - 1];
    for (std::size_t later = first + 1; later + 1 < end; ++later) {
      drop_repetition(object, keys[later]);
    }
    keys[kept++] = first_key;
    if (end - first > 1) {
      if (closing) {
        drop_repetition(object, last_key);
        merge_at_places(object, first_key, last_key);
      } else {
        keys[kept++] = last_key;
      }
    }
    first = end;
  }
  object_keys_.truncate(object.keys_from + kept);
  object.compact_at = std::max(4 * kept, KEYS_BEFORE_SORTING);
}

// A keyed object closes: its repeated keys are merged, and those that involve members of runs
// are kept, in the order of the sort (by hash, then key text), for the runs to look themselves
// up.
template <bool kPrunes>
void Parser<kPrunes>::close_keyed_object(Frame& object) {
  const std::size_t repeats_from = folded_repeats_.size();
  sort_object_keys(object, true);
  object_keys_.truncate(object.keys_from);
  object_runs_.truncate(object.runs_from);
  if (folded_repeats_.size() > repeats_from) nodes_[object.node] |= detail::FOLDED_REPEATS_FLAG;
}

// Sorted by object, each object's by hash and key text as they were made.
template <bool kPrunes>
std::vector<detail::FoldedRepeat> Parser<kPrunes>::take_folded_repeats() {
  std::stable_sort(folded_repeats_.begin(), folded_repeats_.end(),
                   [](const detail::FoldedRepeat& a, const detail::FoldedRepeat& b) {
                     return a.object < b.object;
                   });
  return std::move(folded_repeats_);
}

// One redirect per key, to the value of its last repetition: later repetitions have later
// values, whatever order the merges were made in.
template <bool kPrunes>
std::vector<detail::Redirect> Parser<kPrunes>::take_redirects() {
  std::sort(redirects_.begin(), redirects_.end(),
            [](const detail::Redirect& a, const detail::Redirect& b) {
              return a.key != b.key ? a.key < b.key : a.value > b.value;
            });
  auto last = std::unique(
      redirects_.begin(), redirects_.end(),
      [](const detail::Redirect& a, const detail::Redirect& b) { return a.key == b.key; });
  redirects_.erase(last, redirects_.end());
  return std::move(redirects_);
}

}  // namespace k4z::json::reader
