// What a step of judging a bundle reads of it, declared beside that step's code, so that the parse
// can leave out everything no step reads.
#pragma once

#include <span>

#include "json/json.h"

namespace k4z {

// Members of the Decision (the first element of `decisions`) and members of the Bundle, each read
// whole (a null set) or as far as its own set says. The tree the checks are given builds what
// their declarations name and no more: a step that looks elsewhere finds a null stand-in there.
struct BundleReads {
  std::span<const json::ReadMember> decision;
  std::span<const json::ReadMember> bundle;
};

}  // namespace k4z
