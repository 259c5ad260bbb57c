#include "evaluation/evaluate.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bundle/access.h"
#include "evaluation/controls.h"
#include "evaluation/read_set.h"
#include "profile/federal.h"

namespace k4z {
namespace {

constexpr std::string_view FEDERAL_PROFILE = "federal";
constexpr std::string_view DECISIONS = "decisions";
constexpr std::string_view CRYPTOGRAPHIC_PROFILE = "cryptographic_profile";

// The structure check counts the decisions (the controls declare what they read of the first);
// the profile is selected by one member.
constexpr json::ReadSet COUNTED = {};
constexpr json::ReadMember STRUCTURE_READS[] = {{DECISIONS, &COUNTED}};
constexpr json::ReadMember PROFILE_SELECTION_MEMBERS[] = {{CRYPTOGRAPHIC_PROFILE, nullptr}};

// The order of the result list and of every rendering; it is not the numeric order.
constexpr const ControlEntry* CONTROLS_IN_ORDER[] = {
    &EC3_CONTROL, &EC1_CONTROL, &EC5_CONTROL, &EC6_CONTROL,
    &EC2_CONTROL, &EC7_CONTROL, &EC8_CONTROL, &EC4_CONTROL,
};

constexpr ControlName FED = {"FED", "Federal Profile Enforcement"};
constexpr std::string_view FED_PASS_NOTE =
    "Locks 1, 3, 4, 5 verified (envelope-set, algorithm allow-list, no FALCON, SHA3-384 "
    "widths).";

// The profile only finds the first violation; what the run reports of it is decided here,
// next to the rest of the result list.
ControlResult federal_result(json::JsonValue bundle, const LockFindings* found) {
  std::optional<ProfileMismatch> mismatch =
      found ? enforce_federal_profile(bundle, *found) : enforce_federal_profile(bundle);
  if (!mismatch) return result(FED, Verdict::Pass, std::string(FED_PASS_NOTE));
  // The message becomes the note in place: it keeps room for what goes around it, so that a
  // message as long as the bundle is not copied.
  std::string note = std::move(mismatch->message);
  note.insert(0, "PROFILE_MISMATCH: ");
  note.append(". Remediation: ").append(mismatch->remediation);
  return result(FED, Verdict::Fail, std::move(note));
}

}  // namespace

constinit const BundleReads BUNDLE_STRUCTURE_READS = {.decision = {}, .bundle = STRUCTURE_READS};
constinit const BundleReads PROFILE_SELECTION_READS = {.decision = {},
                                                       .bundle = PROFILE_SELECTION_MEMBERS};

// Exactly the seven lower-case bytes; other spellings and non-strings select no profile.
bool declares_federal_profile(json::JsonValue bundle) {
  return string_of(get_member(bundle, CRYPTOGRAPHIC_PROFILE)) == FEDERAL_PROFILE;
}

std::span<const ControlEntry* const> controls_in_order() {
  return CONTROLS_IN_ORDER;
}

std::vector<const BundleReads*> evaluation_reads() {
  std::vector<const BundleReads*> reads = {&BUNDLE_STRUCTURE_READS};
  for (const ControlEntry* control : CONTROLS_IN_ORDER) reads.push_back(&control->reads);
  reads.push_back(&PROFILE_SELECTION_READS);
  reads.push_back(&FEDERAL_PROFILE_READS);
  return reads;
}

const json::ReadSet& bundle_read_set() {
  static const ReadSetUnion evaluation(evaluation_reads());
  return evaluation.bundle();
}

std::variant<json::JsonValue, ControlResult> check_bundle_structure(json::JsonValue bundle) {
  std::optional<json::JsonValue> decisions = get_member(bundle, DECISIONS);
  if (element_count(decisions) == 0) {
    return ControlResult{"BUNDLE", "Bundle Structure", Verdict::Fail,
                         "bundle.decisions[] is empty"};
  }
  return *decisions->elements().begin();
}

std::vector<ControlResult> evaluate_bundle(json::JsonValue bundle, const LockFindings* found) {
  std::variant<json::JsonValue, ControlResult> structure = check_bundle_structure(bundle);
  if (ControlResult* failed = std::get_if<ControlResult>(&structure)) {
    std::vector<ControlResult> results;
    results.push_back(std::move(*failed));
    return results;
  }
  json::JsonValue decision = std::get<json::JsonValue>(structure);
  std::vector<ControlResult> results;
  results.reserve(std::size(CONTROLS_IN_ORDER) + 1);
  for (const ControlEntry* control : CONTROLS_IN_ORDER) {
    results.push_back(control->evaluate(decision, bundle));
  }
  if (declares_federal_profile(bundle)) results.push_back(federal_result(bundle, found));
  return results;
}

Verdict overall_verdict(const std::vector<ControlResult>& results) {
  Verdict overall = Verdict::Pass;
  for (const ControlResult& result : results) overall = std::max(overall, result.verdict);
  return overall;
}

}  // namespace k4z
