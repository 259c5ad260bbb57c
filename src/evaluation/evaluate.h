// Judging a parsed bundle: the structure check, the controls in list order, the overall verdict.
#pragma once

#include <vector>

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

// What the structure check, the controls and the renderings read of a bundle whose profile is
// not "federal" (the Federal locks read all of it): of the root, `decisions`, `authorities`,
// `corpus_pin`, `cryptographic_profile`, `bundle_id` and `envelope_signatures`; of `decisions`,
// the first element; of that, the members the controls start from. A control that reads
// anything else must be added here.
const json::ReadSet& bundle_read_set();

}  // namespace k4z
