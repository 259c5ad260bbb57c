#include <string_view>

#include "evaluation/access.h"
#include "evaluation/controls.h"

namespace k4z {
namespace {

constexpr std::string_view EC3_ID = "EC-3";
constexpr std::string_view EC3_LABEL = "Time-Bound Authority";
constexpr std::string_view EC4_ID = "EC-4";
constexpr std::string_view EC4_LABEL = "Calibrated Abstention Bind";

ControlResult ec3(Verdict verdict, std::optional<std::string> note = std::nullopt) {
  return {EC3_ID, EC3_LABEL, verdict, std::move(note)};
}

ControlResult ec4(Verdict verdict, std::optional<std::string> note = std::nullopt) {
  return {EC4_ID, EC4_LABEL, verdict, std::move(note)};
}

bool authority_declared(JsonElements authorities, std::string_view authority_id) {
  for (json::JsonValue authority : authorities) {
    if (string_of(get_member(authority, "authority_id")) == authority_id) return true;
  }
  return false;
}

std::string calibration_unverified(std::string_view prefix, std::string_view provenance) {
  std::string note(prefix);
  note.append("CALIBRATION_UNVERIFIED (provenance=").append(provenance).append(")");
  return note;
}

}  // namespace

ControlResult evaluate_ec3(json::JsonValue decision, json::JsonValue bundle) {
  std::optional<json::JsonValue> binding = get_member(decision, "authority_binding");
  if (!binding) return ec3(Verdict::Fail, "decision.authority_binding is missing");
  std::string_view used = text_of(get_member(*binding, "authority_id_used"));
  if (authority_declared(elements_of(get_member(bundle, "authorities")), used)) {
    return ec3(Verdict::Pass);
  }
  return ec3(Verdict::Fail,
             "authority_id_used " + std::string(used) + " not present in bundle.authorities");
}

ControlResult evaluate_ec4(json::JsonValue decision) {
  std::optional<json::JsonValue> bind = get_member(decision, "calibrated_abstention_bind");
  if (!bind) return ec4(Verdict::Fail, missing("calibrated_abstention_bind"));
  std::string_view provenance =
      text_of(get_member(get_member(*bind, "model_confidence_calibration_ref"), "provenance"));
  if (provenance == "independently_attested") {
    return ec4(Verdict::Pass, "warning-only by structural rule in v0.2");
  }
  if (provenance.empty() || provenance == "absent" || provenance == "vendor_self_attested") {
    return ec4(Verdict::PassWithWarnings, calibration_unverified("WARNING: ", provenance));
  }
  return ec4(Verdict::PassWithWarnings, calibration_unverified("", provenance));
}

}  // namespace k4z
