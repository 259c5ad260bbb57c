/*
 * Grades two parts of a decision: its policy bind and its model fingerprint. Both controls return
 * at the first check that fails, so a result names one problem at most, and both ignore the
 * bundle. The entries at the end pair each function with the members it reads; a control that
 * starts to use another member of the decision needs it added to that list, or the tree it is
 * given may not hold it.
 */
#include <array>
#include <string_view>

#include "bundle/access.h"
#include "evaluation/controls.h"

namespace k4z {
namespace {

constexpr ControlName EC1 = {"EC-1", "Pre-Execution Policy Bind"};
constexpr ControlName EC2 = {"EC-2", "Decision-Time Model Fingerprint"};

constexpr std::string_view POLICY_BIND = "policy_bind";
constexpr std::string_view MODEL_FINGERPRINT = "model_fingerprint";
// Each control reads its one member of the Decision, whole.
constexpr json::ReadMember EC1_READS[] = {{POLICY_BIND, nullptr}};
constexpr json::ReadMember EC2_READS[] = {{MODEL_FINGERPRINT, nullptr}};

// Checked in this order; only the first absent one is named.
constexpr std::array<std::string_view, 5> POLICY_BIND_KEYS = {
    "policy_hash", "policy_commitment_ns", "model_invocation_id", "commitment_receipt_id",
    "commitment_signature"};

std::string sidecar_missing_warning(std::string_view provenance) {
  return note_of({"WARNING: MODEL_FINGERPRINT_SIDECAR_MISSING (provenance=", provenance, ")"});
}

}  // namespace

ControlResult evaluate_ec1(json::JsonValue decision, json::JsonValue) {
  std::optional<json::JsonValue> policy_bind = get_member(decision, POLICY_BIND);
  if (!policy_bind) return result(EC1, Verdict::Fail, missing(POLICY_BIND));
  for (std::string_view key : POLICY_BIND_KEYS) {
    // Presence is the whole test: a member that is null still counts as present. A `policy_bind`
    // that isn't an object has no members, so it fails at the first key, with `policy_hash` named.
    if (!get_member(*policy_bind, key))
      return result(EC1, Verdict::Fail, required_field_missing(key));
  }
  return result(EC1, Verdict::Pass);
}

ControlResult evaluate_ec2(json::JsonValue decision, json::JsonValue) {
  std::optional<json::JsonValue> fingerprint = get_member(decision, MODEL_FINGERPRINT);
  if (!fingerprint) return result(EC2, Verdict::Fail, missing(MODEL_FINGERPRINT));
  if (!get_member(*fingerprint, "weights_hash")) {
    return result(EC2, Verdict::Fail, required_field_missing("weights_hash"));
  }
  // Non-empty text is needed here, while `weights_hash` above only has to be present. The
  // comparisons below are exact, so `Self_attested` isn't taken for `self_attested`.
  std::string_view provenance = text_of(get_member(*fingerprint, "weights_hash_provenance"));
  // An absent, mistyped and empty provenance are one case.
  if (provenance.empty()) {
    return result(EC2, Verdict::Fail, required_field_missing("weights_hash_provenance"));
  }
  if (provenance == "publisher_attested") return result(EC2, Verdict::Pass);
  if (provenance == "vendor_attested" || provenance == "self_attested") {
    return result(EC2, Verdict::PassWithWarnings, sidecar_missing_warning(provenance));
  }
  return result(EC2, Verdict::Pass, note_of({"provenance=", provenance}));
}

constinit const ControlEntry EC1_CONTROL = {.evaluate = evaluate_ec1,
                                            .reads = {.decision = EC1_READS, .bundle = {}}};
constinit const ControlEntry EC2_CONTROL = {.evaluate = evaluate_ec2,
                                            .reads = {.decision = EC2_READS, .bundle = {}}};

}  // namespace k4z
