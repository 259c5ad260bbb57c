// One read set from the declarations of what each step reads (bundle/reads.h): a parse under it
// builds everything that any of them names.
#pragma once

#include <deque>
#include <span>
#include <vector>

#include "bundle/reads.h"
#include "json/json.h"

namespace k4z {

// The union of several declarations, with the sets it points into. Where two declarations of one
// value cannot be told in one set (two members collected from one array, or collected ids and
// built elements), the value is built whole. Not copyable: the sets point into each other.
class ReadSetUnion {
 public:
  explicit ReadSetUnion(std::span<const BundleReads* const> declarations);
  ReadSetUnion(const ReadSetUnion&) = delete;
  ReadSetUnion& operator=(const ReadSetUnion&) = delete;

  // The set for the bundle's root; valid while this union lives.
  const json::ReadSet& bundle() const { return *bundle_; }

 private:
  const json::ReadSet* merged(const std::vector<const json::ReadSet*>& sets);
  std::span<const json::ReadMember> merged_members(const std::vector<json::ReadMember>& members);
  const json::ReadSet* kept(json::ReadSet set);

  std::deque<json::ReadSet> sets_;
  std::deque<std::vector<json::ReadMember>> member_lists_;
  const json::ReadSet* bundle_ = nullptr;
};

}  // namespace k4z
