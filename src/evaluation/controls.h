// The bundle-structure check and the eight evidence controls. Each is a pure function of the
// document that yields exactly one result; a missing or mistyped member is a verdict, never an
// error.
#pragma once

#include <string_view>
#include <variant>

#include "bundle/access.h"
#include "bundle/reads.h"
#include "evaluation/text_set.h"
#include "json/json.h"
#include "k4z/result.h"

namespace k4z {

// The first element of a non-empty `decisions` array (of any type), else the failing BUNDLE
// result.
std::variant<json::JsonValue, ControlResult> check_bundle_structure(json::JsonValue bundle);
// What the structure check reads: the count of `decisions`.
extern const BundleReads BUNDLE_STRUCTURE_READS;

// Every control takes the Decision and the whole Bundle and reads only what it needs of them,
// so that the evaluation sequence can hold the controls in one table of plain functions.
using Control = ControlResult (*)(json::JsonValue decision, json::JsonValue bundle);

// A control as the evaluation sequence holds it: the function, and what it reads, declared
// beside its code. The tree it is given builds no more than that.
struct ControlEntry {
  Control evaluate;
  BundleReads reads;
};
extern const ControlEntry EC1_CONTROL, EC2_CONTROL, EC3_CONTROL, EC4_CONTROL, EC5_CONTROL,
    EC6_CONTROL, EC7_CONTROL, EC8_CONTROL;

// EC-1: the five members of the decision's `policy_bind` are present.
ControlResult evaluate_ec1(json::JsonValue decision, json::JsonValue bundle);
// EC-2: the decision's `model_fingerprint` has a weights hash, graded by its provenance.
ControlResult evaluate_ec2(json::JsonValue decision, json::JsonValue bundle);
// EC-3: the decision's `authority_id_used` is among the bundle's `authorities`.
ControlResult evaluate_ec3(json::JsonValue decision, json::JsonValue bundle);
// EC-4: the decision's `calibrated_abstention_bind` is present, graded by its calibration
// provenance.
ControlResult evaluate_ec4(json::JsonValue decision, json::JsonValue bundle);
// EC-5: the decision's required stages and stage receipts agree position by position.
ControlResult evaluate_ec5(json::JsonValue decision, json::JsonValue bundle);
// EC-6: the bundle's top-level `corpus_pin` holds a state hash and a pin receipt.
ControlResult evaluate_ec6(json::JsonValue decision, json::JsonValue bundle);
// EC-7: the decision's evidence set is non-empty.
ControlResult evaluate_ec7(json::JsonValue decision, json::JsonValue bundle);
// EC-8: every citation names an evidence item of the decision's evidence set.
ControlResult evaluate_ec8(json::JsonValue decision, json::JsonValue bundle);

// The members EC-8 reads of each evidence item and each citation.
inline constexpr std::string_view EVIDENCE_ID_KEY = "evidence_id";
inline constexpr std::string_view CITED_EVIDENCE_ID_KEY = "cited_evidence_id";

// The `evidence_id` texts of the evidence items; items that are not objects or whose id is not a
// JSON string contribute nothing. Reads the ids the reader collected, when it did.
TextSet collect_evidence_ids(std::optional<json::JsonValue> evidence_set);

}  // namespace k4z
