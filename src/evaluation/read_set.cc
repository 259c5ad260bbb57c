/*
 * Folds several read declarations into one tree of sets by recursion: the constructor pools the
 * members of all declarations, merged_members() groups them by key, and merged() joins the sets
 * found under one key, going back to merged_members() for nested members. A null set means the
 * whole value throughout, so it absorbs whatever it is merged with. New sets and lists go into the
 * union's deques, and the tree points into those and into the declarations' own sets.
 */
#include "evaluation/read_set.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

namespace k4z {

ReadSetUnion::ReadSetUnion(std::span<const BundleReads* const> declarations) {
  std::vector<json::ReadMember> decision;
  std::vector<json::ReadMember> bundle;
  for (const BundleReads* reads : declarations) {
    decision.insert(decision.end(), reads->decision.begin(), reads->decision.end());
    bundle.insert(bundle.end(), reads->bundle.begin(), reads->bundle.end());
  }
  if (!decision.empty()) {
    // The Decision is the first element of `decisions`; the others are only counted.
    const json::ReadSet* first = kept({.members = merged_members(decision)});
    // Added to the pool rather than straight to the result, so that a `decisions` member already
    // declared for the bundle merges with it: a bare count and a Decision read give one leading
    // element.
    bundle.push_back(
        {"decisions", kept({.members = {}, .leading_elements = 1, .elements = first})});
  }
  bundle_ = kept({.members = merged_members(bundle)});
}

// Null, the whole value, when any declaration reads it whole or two cannot share one set.
const json::ReadSet* ReadSetUnion::merged(const std::vector<const json::ReadSet*>& sets) {
  if (std::all_of(sets.begin(), sets.end(),
                  [&sets](const json::ReadSet* set) { return set == sets.front(); })) {
    // The declared set itself is returned, not a copy, so it must outlive the union. Both callers
    // pass at least one set, which front() needs.
    return sets.front();
  }
  if (std::find(sets.begin(), sets.end(), nullptr) != sets.end()) return nullptr;
  std::string_view collected;
  std::uint32_t leading = 0;
  std::vector<const json::ReadSet*> element_sets;
  std::vector<json::ReadMember> members;
  for (const json::ReadSet* set : sets) {
    if (!set->collected_member.empty()) {
      if (!collected.empty() && collected != set->collected_member) return nullptr;
      collected = set->collected_member;
    }
    if (set->leading_elements > 0) {
      leading = std::max(leading, set->leading_elements);
      element_sets.push_back(set->elements);
    }
    members.insert(members.end(), set->members.begin(), set->members.end());
  }
  // An array that collects a member builds none of its elements.
  if (!collected.empty() && leading > 0) return nullptr;
  return kept({.members = merged_members(members),
               .leading_elements = leading,
               .elements = element_sets.empty() ? nullptr : merged(element_sets),
               .collected_member = collected});
}

// One member per key, in the order the keys are first declared.
std::span<const json::ReadMember> ReadSetUnion::merged_members(
    const std::vector<json::ReadMember>& members) {
  // This reference is held across merged(), which can add further lists: growth at the end of a
  // deque leaves it valid, where a vector could leave it dangling.
  std::vector<json::ReadMember>& merged_list = member_lists_.emplace_back();
  for (const json::ReadMember& member : members) {
    auto same_key = [&member](const json::ReadMember& other) { return other.key == member.key; };
    if (std::any_of(merged_list.begin(), merged_list.end(), same_key)) continue;
    std::vector<const json::ReadSet*> sets;
    for (const json::ReadMember& other : members) {
      if (same_key(other)) sets.push_back(other.set);
    }
    merged_list.push_back({member.key, merged(sets)});
  }
  return merged_list;
}

const json::ReadSet* ReadSetUnion::kept(json::ReadSet set) {
  return &sets_.emplace_back(std::move(set));
}

}  // namespace k4z
