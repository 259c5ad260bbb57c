#include "evaluation/evaluate.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bundle/access.h"
#include "evaluation/controls.h"
#include "profile/federal.h"

namespace k4z {
namespace {

constexpr std::string_view FEDERAL_PROFILE = "federal";

// The order of the result list and of every rendering; it is not the numeric order.
constexpr Control CONTROLS_IN_ORDER[] = {
    evaluate_ec3, evaluate_ec1, evaluate_ec5, evaluate_ec6,
    evaluate_ec2, evaluate_ec7, evaluate_ec8, evaluate_ec4,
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
  std::string note = "PROFILE_MISMATCH: ";
  note.append(mismatch->message).append(". Remediation: ").append(mismatch->remediation);
  return result(FED, Verdict::Fail, std::move(note));
}

// Of the evidence and the citations, which can run to millions of items, EC-7 counts the items
// and EC-8 reads one id of each: the arrays keep just those ids.
constexpr json::ReadSet EVIDENCE_SET = {
    .members = {}, .leading_elements = 0, .elements = nullptr, .collected_member = EVIDENCE_ID_KEY};
constexpr json::ReadMember EVIDENCE_ATTESTATION_MEMBERS[] = {{"evidence_set", &EVIDENCE_SET}};
constexpr json::ReadSet EVIDENCE_ATTESTATION = {.members = EVIDENCE_ATTESTATION_MEMBERS};
constexpr json::ReadSet CITATION_SET = {.members = {},
                                        .leading_elements = 0,
                                        .elements = nullptr,
                                        .collected_member = CITED_EVIDENCE_ID_KEY};
constexpr json::ReadMember RESULT_CITATION_BIND_MEMBERS[] = {{"citation_set", &CITATION_SET}};
constexpr json::ReadSet RESULT_CITATION_BIND = {.members = RESULT_CITATION_BIND_MEMBERS};

// Each member the controls start from: whole, but for the evidence and the citations.
constexpr json::ReadMember DECISION_MEMBERS[] = {
    {"authority_binding", nullptr},
    {"policy_bind", nullptr},
    {"pipeline_dag", nullptr},
    {"model_fingerprint", nullptr},
    {"evidence_attestation", &EVIDENCE_ATTESTATION},
    {"result_citation_bind", &RESULT_CITATION_BIND},
    {"calibrated_abstention_bind", nullptr},
};
constexpr json::ReadSet DECISION = {.members = DECISION_MEMBERS};
// The first decision is judged; the others only count.
constexpr json::ReadSet DECISIONS = {.members = {}, .leading_elements = 1, .elements = &DECISION};
constexpr json::ReadMember BUNDLE_MEMBERS[] = {
    {"decisions", &DECISIONS},          {"authorities", nullptr}, {"corpus_pin", nullptr},
    {"cryptographic_profile", nullptr}, {"bundle_id", nullptr},   {"envelope_signatures", nullptr},
};
constexpr json::ReadSet BUNDLE = {.members = BUNDLE_MEMBERS};

}  // namespace

// Exactly the seven lower-case bytes; other spellings and non-strings select no profile.
bool declares_federal_profile(json::JsonValue bundle) {
  return string_of(get_member(bundle, "cryptographic_profile")) == FEDERAL_PROFILE;
}

const json::ReadSet& bundle_read_set() {
  return BUNDLE;
}

std::variant<json::JsonValue, ControlResult> check_bundle_structure(json::JsonValue bundle) {
  std::optional<json::JsonValue> decisions = get_member(bundle, "decisions");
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
  for (Control control : CONTROLS_IN_ORDER) results.push_back(control(decision, bundle));
  if (declares_federal_profile(bundle)) results.push_back(federal_result(bundle, found));
  return results;
}

Verdict overall_verdict(const std::vector<ControlResult>& results) {
  Verdict overall = Verdict::Pass;
  for (const ControlResult& result : results) overall = std::max(overall, result.verdict);
  return overall;
}

}  // namespace k4z
