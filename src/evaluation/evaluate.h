// Judging a parsed bundle: the structure check, the controls in list order, the overall verdict.
#pragma once

#include <span>
#include <vector>

#include "bundle/reads.h"
#include "evaluation/controls.h"
#include "json/json.h"
#include "k4z/result.h"
#include "profile/federal.h"

namespace k4z {

// The single BUNDLE result, or the eight control results in list order followed by FED when
// the bundle declares the "federal" profile. Never fails. The Federal locks judged by paths are
// found by a walk over the tree, unless `found` holds them already (found as the text was read).
std::vector<ControlResult> evaluate_bundle(json::JsonValue bundle,
                                           const LockFindings* found = nullptr);

// The most severe verdict of the list; Pass for an empty list.
Verdict overall_verdict(const std::vector<ControlResult>& results);

// Whether `cryptographic_profile` is exactly the text "federal".
bool declares_federal_profile(json::JsonValue bundle);

// What the profile's selection reads: `cryptographic_profile`.
extern const BundleReads PROFILE_SELECTION_READS;

// The controls in list order.
std::span<const ControlEntry* const> controls_in_order();

// What each step of evaluate_bundle reads, as declared beside its code: the structure check, the
// controls in list order, the profile's selection, and the Federal profile given the path-based
// locks found as the text was read (its walk over the tree reads all of it).
std::vector<const BundleReads*> evaluation_reads();

// The read set of evaluation_reads(), built once.
const json::ReadSet& bundle_read_set();

}  // namespace k4z
