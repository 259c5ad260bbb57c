// The three renderings of a run. Each returns the whole text; the driver writes it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bundle/reads.h"
#include "json/json.h"
#include "k4z/result.h"

namespace k4z {

constexpr std::string_view VERIFIER_VERSION = "k4z-verify v0.2-alpha-preview";

// What the renderings read of the bundle: its `bundle_id` and `cryptographic_profile`.
extern const BundleReads RENDERED_READS;

// The boxed, human-readable summary.
std::string render_summary(const std::vector<ControlResult>& results, Verdict overall,
                           json::JsonValue bundle);
// The Markdown report (the default mode).
std::string render_report(const std::vector<ControlResult>& results, Verdict overall,
                          json::JsonValue bundle);
// The forensic JSON document; valid JSON for every input.
std::string render_forensic(const std::vector<ControlResult>& results, Verdict overall,
                            json::JsonValue bundle);

}  // namespace k4z
