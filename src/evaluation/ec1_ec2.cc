#include <array>
#include <string_view>

#include "bundle/access.h"
#include "evaluation/controls.h"

namespace k4z {
namespace {

constexpr ControlName EC1 = {"EC-1", "Pre-Execution Policy Bind"};
constexpr ControlName EC2 = {"EC-2", "Decision-Time Model Fingerprint"};

// Checked in this order; only the first absent one is named.
constexpr std::array<std::string_view, 5> POLICY_BIND_KEYS = {
    "policy_hash", "policy_commitment_ns", "model_invocation_id", "commitment_receipt_id",
    "commitment_signature"};

std::string sidecar_missing_warning(std::string_view provenance) {
  std::string note = "WARNING: MODEL_FINGERPRINT_SIDECAR_MISSING (provenance=";
  note.append(provenance).append(")");
  return note;
}

}  // namespace

ControlResult evaluate_ec1(json::JsonValue decision, json::JsonValue) {
  std::optional<json::JsonValue> policy_bind = get_member(decision, "policy_bind");
  if (!policy_bind) return result(EC1, Verdict::Fail, missing("policy_bind"));
  for (std::string_view key : POLICY_BIND_KEYS) {
    if (!get_member(*policy_bind, key))
      return result(EC1, Verdict::Fail, required_field_missing(key));
  }
  return result(EC1, Verdict::Pass);
}

ControlResult evaluate_ec2(json::JsonValue decision, json::JsonValue) {
  std::optional<json::JsonValue> fingerprint = get_member(decision, "model_fingerprint");
  if (!fingerprint) return result(EC2, Verdict::Fail, missing("model_fingerprint"));
  if (!get_member(*fingerprint, "weights_hash")) {
    return result(EC2, Verdict::Fail, required_field_missing("weights_hash"));
  }
  std::string_view provenance = text_of(get_member(*fingerprint, "weights_hash_provenance"));
  // An absent, mistyped and empty provenance are one case.
  if (provenance.empty()) {
    return result(EC2, Verdict::Fail, required_field_missing("weights_hash_provenance"));
  }
  if (provenance == "publisher_attested") return result(EC2, Verdict::Pass);
  if (provenance == "vendor_attested" || provenance == "self_attested") {
    return result(EC2, Verdict::PassWithWarnings, sidecar_missing_warning(provenance));
  }
  return result(EC2, Verdict::Pass, "provenance=" + std::string(provenance));
}

}  // namespace k4z
