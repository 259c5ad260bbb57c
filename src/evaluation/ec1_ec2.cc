#include <array>
#include <string_view>

#include "evaluation/access.h"
#include "evaluation/controls.h"

namespace k4z {
namespace {

constexpr std::string_view EC1_ID = "EC-1";
constexpr std::string_view EC1_LABEL = "Pre-Execution Policy Bind";
constexpr std::string_view EC2_ID = "EC-2";
constexpr std::string_view EC2_LABEL = "Decision-Time Model Fingerprint";

// Checked in this order; only the first absent one is named.
constexpr std::array<std::string_view, 5> POLICY_BIND_KEYS = {
    "policy_hash", "policy_commitment_ns", "model_invocation_id", "commitment_receipt_id",
    "commitment_signature"};

ControlResult ec1(Verdict verdict, std::optional<std::string> note = std::nullopt) {
  return {EC1_ID, EC1_LABEL, verdict, std::move(note)};
}

ControlResult ec2(Verdict verdict, std::optional<std::string> note = std::nullopt) {
  return {EC2_ID, EC2_LABEL, verdict, std::move(note)};
}

std::string sidecar_missing_warning(std::string_view provenance) {
  std::string note = "WARNING: MODEL_FINGERPRINT_SIDECAR_MISSING (provenance=";
  note.append(provenance).append(")");
  return note;
}

}  // namespace

ControlResult evaluate_ec1(json::JsonValue decision) {
  std::optional<json::JsonValue> policy_bind = get_member(decision, "policy_bind");
  if (!policy_bind) return ec1(Verdict::Fail, missing("policy_bind"));
  for (std::string_view key : POLICY_BIND_KEYS) {
    if (!get_member(*policy_bind, key)) return ec1(Verdict::Fail, required_field_missing(key));
  }
  return ec1(Verdict::Pass);
}

ControlResult evaluate_ec2(json::JsonValue decision) {
  std::optional<json::JsonValue> fingerprint = get_member(decision, "model_fingerprint");
  if (!fingerprint) return ec2(Verdict::Fail, missing("model_fingerprint"));
  if (!get_member(*fingerprint, "weights_hash")) {
    return ec2(Verdict::Fail, required_field_missing("weights_hash"));
  }
  std::string_view provenance = text_of(get_member(*fingerprint, "weights_hash_provenance"));
  // An absent, mistyped and empty provenance are one case.
  if (provenance.empty()) {
    return ec2(Verdict::Fail, required_field_missing("weights_hash_provenance"));
  }
  if (provenance == "publisher_attested") return ec2(Verdict::Pass);
  if (provenance == "vendor_attested" || provenance == "self_attested") {
    return ec2(Verdict::PassWithWarnings, sidecar_missing_warning(provenance));
  }
  return ec2(Verdict::Pass, "provenance=" + std::string(provenance));
}

}  // namespace k4z
