// Judging a parsed bundle: the structure check, the controls in list order, the overall verdict.
#pragma once

#include <vector>

#include "json/json.h"
#include "k4z/result.h"

namespace k4z {

// The single BUNDLE result, or the eight control results in list order followed by FED when
// the bundle declares the "federal" profile. Never fails.
std::vector<ControlResult> evaluate_bundle(json::JsonValue bundle);

// The most severe verdict of the list; Pass for an empty list.
Verdict overall_verdict(const std::vector<ControlResult>& results);

}  // namespace k4z
