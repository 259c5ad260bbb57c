/*
 * Judges whether the authority a decision used is declared by its bundle, and how the decision's
 * calibration is vouched for. EC-3 is a lookup across both arguments: the id from the decision is
 * sought in the bundle's top-level list. EC-4 looks at the decision alone and turns a provenance
 * text into a verdict and a note. It fails only when the bind is absent; otherwise its lowest
 * grade is a pass with warnings.
 */
#include <string_view>

#include "bundle/access.h"
#include "evaluation/controls.h"

namespace k4z {
namespace {

constexpr ControlName EC3 = {"EC-3", "Time-Bound Authority"};
constexpr ControlName EC4 = {"EC-4", "Calibrated Abstention Bind"};

constexpr std::string_view AUTHORITY_BINDING = "authority_binding";
constexpr std::string_view AUTHORITIES = "authorities";
constexpr std::string_view CALIBRATED_ABSTENTION_BIND = "calibrated_abstention_bind";
// EC-3 reads the Decision's authority binding and the Bundle's authorities, EC-4 the Decision's
// abstention bind, each whole.
constexpr json::ReadMember EC3_DECISION_READS[] = {{AUTHORITY_BINDING, nullptr}};
constexpr json::ReadMember EC3_BUNDLE_READS[] = {{AUTHORITIES, nullptr}};
constexpr json::ReadMember EC4_READS[] = {{CALIBRATED_ABSTENTION_BIND, nullptr}};

bool authority_declared(JsonElements authorities, std::string_view authority_id) {
  for (json::JsonValue authority : authorities) {
    // An id that isn't a string gives no value here and matches nothing, not even the empty text.
    // So an empty `authority_id` is found only where an authority declares the empty string as its
    // id.
    if (string_of(get_member(authority, "authority_id")) == authority_id) return true;
  }
  return false;
}

std::string calibration_unverified(std::string_view prefix, std::string_view provenance) {
  return note_of({prefix, "CALIBRATION_UNVERIFIED (provenance=", provenance, ")"});
}

}  // namespace

ControlResult evaluate_ec3(json::JsonValue decision, json::JsonValue bundle) {
  std::optional<json::JsonValue> binding = get_member(decision, AUTHORITY_BINDING);
  if (!binding) return result(EC3, Verdict::Fail, "decision.authority_binding is missing");
  std::string_view used = text_of(get_member(*binding, "authority_id_used"));
  if (authority_declared(elements_of(get_member(bundle, AUTHORITIES)), used)) {
    return result(EC3, Verdict::Pass);
  }
  return result(EC3, Verdict::Fail,
                note_of({"authority_id_used ", used, " not present in bundle.authorities"}));
}

ControlResult evaluate_ec4(json::JsonValue decision, json::JsonValue) {
  std::optional<json::JsonValue> bind = get_member(decision, CALIBRATED_ABSTENTION_BIND);
  if (!bind) return result(EC4, Verdict::Fail, missing(CALIBRATED_ABSTENTION_BIND));
  // A reference that is absent or not an object has no provenance, and a provenance that isn't a
  // string reads as empty, so these cases meet in the branch for the empty text below.
  std::string_view provenance =
      text_of(get_member(get_member(*bind, "model_confidence_calibration_ref"), "provenance"));
  if (provenance == "independently_attested") {
    return result(EC4, Verdict::Pass, "warning-only by structural rule in v0.2");
  }
  if (provenance.empty() || provenance == "absent" || provenance == "vendor_self_attested") {
    return result(EC4, Verdict::PassWithWarnings, calibration_unverified("WARNING: ", provenance));
  }
  return result(EC4, Verdict::PassWithWarnings, calibration_unverified("", provenance));
}

constinit const ControlEntry EC3_CONTROL = {
    .evaluate = evaluate_ec3,
    .reads = {.decision = EC3_DECISION_READS, .bundle = EC3_BUNDLE_READS}};
constinit const ControlEntry EC4_CONTROL = {.evaluate = evaluate_ec4,
                                            .reads = {.decision = EC4_READS, .bundle = {}}};

}  // namespace k4z
