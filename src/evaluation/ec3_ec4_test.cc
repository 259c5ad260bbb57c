/*
 * Checks two evidence controls against tables of small JSON documents, comparing id, label,
 * verdict and the exact note for each row. The tables differ in what a row stands for: an EC-3 row
 * is a whole bundle, since that control matches a decision against the bundle's list, while an
 * EC-4 row is just the decision. The shared helper parses a row, hands its root to the control and
 * shows the row's JSON when a check fails.
 */
#include <gtest/gtest.h>

#include "bundle/access.h"
#include "evaluation/control_test_support.h"
#include "evaluation/controls.h"

namespace k4z {
namespace {

// Each row is a bundle; EC-3 judges its first decision against its authorities.
constexpr ControlCase EC3_CASES[] = {
    {R"({"decisions":[{}],"authorities":[{"authority_id":"a"}]})", Verdict::Fail,
     "decision.authority_binding is missing"},
    {R"({"decisions":[5],"authorities":[{"authority_id":"a"}]})", Verdict::Fail,
     "decision.authority_binding is missing"},
    {R"({"decisions":[{"authority_binding":{"authority_id_used":"b"}}],
         "authorities":[{"authority_id":"a"},{"authority_id":"b"},{"authority_id":"c"}]})",
     Verdict::Pass, std::nullopt},
    {R"({"decisions":[{"authority_binding":{"authority_id_used":"a"}}],
         "authorities":[{"authority_id":"a"},{"authority_id":"a"}]})",
     Verdict::Pass, std::nullopt},
    // A missing or mistyped identifier reads as the empty text.
    {R"({"decisions":[{"authority_binding":{}}],"authorities":[{"authority_id":"a"}]})",
     Verdict::Fail, "authority_id_used  not present in bundle.authorities"},
    {R"({"decisions":[{"authority_binding":{"authority_id_used":7}}],
         "authorities":[{"authority_id":"7"}]})",
     Verdict::Fail, "authority_id_used  not present in bundle.authorities"},
    {R"({"decisions":[{"authority_binding":null}],"authorities":[{"authority_id":"a"}]})",
     Verdict::Fail, "authority_id_used  not present in bundle.authorities"},
    {R"({"decisions":[{"authority_binding":{}}],
         "authorities":[{"authority_id":"a"},{"authority_id":""}]})",
     Verdict::Pass, std::nullopt},
    // Only JSON strings inside objects take part in a match.
    {R"({"decisions":[{"authority_binding":{"authority_id_used":"7"}}],
         "authorities":[{"authority_id":7},"7",["7"],{"id":"7"}]})",
     Verdict::Fail, "authority_id_used 7 not present in bundle.authorities"},
    {R"({"decisions":[{"authority_binding":{"authority_id_used":"a"}}],
         "authorities":{"authority_id":"a"}})",
     Verdict::Fail, "authority_id_used a not present in bundle.authorities"},
    {R"({"decisions":[{"authority_binding":{"authority_id_used":"a"}}]})", Verdict::Fail,
     "authority_id_used a not present in bundle.authorities"},
    {R"({"decisions":[{"authority_binding":{"authority_id_used":"Auth-1"}}],
         "authorities":[{"authority_id":"auth-1"},{"authority_id":"Auth-1 "}]})",
     Verdict::Fail, "authority_id_used Auth-1 not present in bundle.authorities"},
    // Only the top-level list counts.
    {R"({"decisions":[{"authority_binding":{"authority_id_used":"a"},
                       "authorities":[{"authority_id":"a"}]}]})",
     Verdict::Fail, "authority_id_used a not present in bundle.authorities"},
};

// The rows hold the match to exact text: `b` is found second among `a`, `b` and `c`, while
// `Auth-1` matches neither `auth-1` nor `Auth-1` with a space after it. A missing or numeric
// `authority_id_used` becomes the empty text, which is why those notes hold two spaces in a row;
// such a decision passes once an authority declares the empty id.
TEST(Ec3, FindsTheUsedAuthorityAmongTheBundleAuthorities) {
  expect_control_cases(EC3_CASES, "EC-3", "Time-Bound Authority", [](json::JsonValue bundle) {
    // Taking the first element is valid only while `decisions` is a non-empty array, so each row
    // must hold at least one decision. A row with `[5]` is fine, as the element may be of any
    // type.
    json::JsonValue decision = *elements_of(get_member(bundle, "decisions")).begin();
    return evaluate_ec3(decision, bundle);
  });
}

// Each row is a Decision.
constexpr ControlCase EC4_CASES[] = {
    {R"({})", Verdict::Fail, "calibrated_abstention_bind missing"},
    {R"("calibrated_abstention_bind")", Verdict::Fail, "calibrated_abstention_bind missing"},
    {R"({"calibrated_abstention_bind":{}})", Verdict::PassWithWarnings,
     "WARNING: CALIBRATION_UNVERIFIED (provenance=)"},
    {R"({"calibrated_abstention_bind":null})", Verdict::PassWithWarnings,
     "WARNING: CALIBRATION_UNVERIFIED (provenance=)"},
    {R"({"calibrated_abstention_bind":{"model_confidence_calibration_ref":"independently_attested"}})",
     Verdict::PassWithWarnings, "WARNING: CALIBRATION_UNVERIFIED (provenance=)"},
    {R"({"calibrated_abstention_bind":{"model_confidence_calibration_ref":{"provenance":1}}})",
     Verdict::PassWithWarnings, "WARNING: CALIBRATION_UNVERIFIED (provenance=)"},
    {R"({"calibrated_abstention_bind":{"model_confidence_calibration_ref":{"provenance":"absent"}}})",
     Verdict::PassWithWarnings, "WARNING: CALIBRATION_UNVERIFIED (provenance=absent)"},
    {R"({"calibrated_abstention_bind":{"model_confidence_calibration_ref":
         {"provenance":"vendor_self_attested"}}})",
     Verdict::PassWithWarnings,
     "WARNING: CALIBRATION_UNVERIFIED (provenance=vendor_self_attested)"},
    {R"({"calibrated_abstention_bind":{"model_confidence_calibration_ref":
         {"provenance":"independently_attested"}}})",
     Verdict::Pass, "warning-only by structural rule in v0.2"},
    // Any other text: the same warning without its "WARNING: " prefix.
    {R"({"calibrated_abstention_bind":{"model_confidence_calibration_ref":
         {"provenance":"Independently_attested"}}})",
     Verdict::PassWithWarnings, "CALIBRATION_UNVERIFIED (provenance=Independently_attested)"},
    {R"({"calibrated_abstention_bind":{"model_confidence_calibration_ref":
         {"provenance":"vendor_attested"}}})",
     Verdict::PassWithWarnings, "CALIBRATION_UNVERIFIED (provenance=vendor_attested)"},
};

// A null bind counts as present and earns a warning, while a decision that is a bare string has no
// members and fails, even when that string is the member's own name. Provenance is compared as
// exact text: `Independently_attested`, with its capital letter, misses the pass and is graded
// like any other unlisted text, with a warning verdict and a note that has no prefix.
TEST(Ec4, GradesCalibrationProvenance) {
  expect_decision_control_cases(EC4_CASES, "EC-4", "Calibrated Abstention Bind", evaluate_ec4);
}

}  // namespace
}  // namespace k4z
