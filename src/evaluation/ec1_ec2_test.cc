/*
 * Pins the verdict and the exact note of EC-1 and EC-2 through two tables of small JSON documents.
 * Each row goes through expect_decision_control_cases(), which parses it, passes its root as the
 * decision and compares id, label, verdict and note. Notes are compared as whole texts, so a
 * change of wording in the controls must be made here too. A row with std::nullopt requires that
 * there be no note at all, which an empty text would not satisfy.
 */
#include <gtest/gtest.h>

#include "evaluation/control_test_support.h"
#include "evaluation/controls.h"

namespace k4z {
namespace {

// Each row is a Decision.
constexpr ControlCase EC1_CASES[] = {
    {R"({})", Verdict::Fail, "policy_bind missing"},
    {R"([{"policy_bind":{}}])", Verdict::Fail, "policy_bind missing"},
    // A container of the wrong type has no members.
    {R"({"policy_bind":{}})", Verdict::Fail, "required field 'policy_hash' missing"},
    {R"({"policy_bind":"policy"})", Verdict::Fail, "required field 'policy_hash' missing"},
    {R"({"policy_bind":null})", Verdict::Fail, "required field 'policy_hash' missing"},
    {R"({"policy_bind":{"Policy_Hash":"p","policy_commitment_ns":1,"model_invocation_id":"m",
         "commitment_receipt_id":"r","commitment_signature":"s"}})",
     Verdict::Fail, "required field 'policy_hash' missing"},
    {R"({"policy_bind":{"policy_hash":"p","model_invocation_id":"m","commitment_receipt_id":"r",
         "commitment_signature":"s"}})",
     Verdict::Fail, "required field 'policy_commitment_ns' missing"},
    // Only the first absent key is named.
    {R"({"policy_bind":{"policy_hash":"p","policy_commitment_ns":1,"commitment_receipt_id":"r"}})",
     Verdict::Fail, "required field 'model_invocation_id' missing"},
    {R"({"policy_bind":{"policy_hash":"p","policy_commitment_ns":1,"model_invocation_id":"m",
         "commitment_signature":"s"}})",
     Verdict::Fail, "required field 'commitment_receipt_id' missing"},
    {R"({"policy_bind":{"commitment_receipt_id":"r","model_invocation_id":"m",
         "policy_commitment_ns":1,"policy_hash":"p"}})",
     Verdict::Fail, "required field 'commitment_signature' missing"},
    // Presence is all that counts: null members and values of any type pass.
    {R"({"policy_bind":{"policy_hash":null,"policy_commitment_ns":null,"model_invocation_id":null,
         "commitment_receipt_id":null,"commitment_signature":null}})",
     Verdict::Pass, std::nullopt},
    {R"({"policy_bind":{"policy_hash":"p","policy_commitment_ns":"1700000000","model_invocation_id":7,
         "commitment_receipt_id":[],"commitment_signature":{}}})",
     Verdict::Pass, std::nullopt},
};

// Each of the five keys is the one named by some row. The row without both `model_invocation_id`
// and `commitment_signature` expects the former, so it fails if the control comes to check those
// two the other way round. `Policy_Hash` does not stand in for `policy_hash`, and the row that is
// an array shows that a lookup does not search inside elements.
TEST(Ec1, RequiresPolicyBindWithFiveMembers) {
  expect_decision_control_cases(EC1_CASES, "EC-1", "Pre-Execution Policy Bind", evaluate_ec1);
}

// Each row is a Decision, and the rows follow the order of the tests in evaluate_ec2(): the
// fingerprint, its weights hash, then the provenance text. A weights hash of null still counts as
// present, so the row with `publisher_attested` beside it passes without a note.
constexpr ControlCase EC2_CASES[] = {
    {R"({})", Verdict::Fail, "model_fingerprint missing"},
    {R"(7)", Verdict::Fail, "model_fingerprint missing"},
    {R"({"model_fingerprint":"abc"})", Verdict::Fail, "required field 'weights_hash' missing"},
    // The provenance is not looked at without a weights hash.
    {R"({"model_fingerprint":{"weights_hash_provenance":"publisher_attested"}})", Verdict::Fail,
     "required field 'weights_hash' missing"},
    // Absent, mistyped and empty provenances are one case.
    {R"({"model_fingerprint":{"weights_hash":"w"}})", Verdict::Fail,
     "required field 'weights_hash_provenance' missing"},
    {R"({"model_fingerprint":{"weights_hash":"w","weights_hash_provenance":5}})", Verdict::Fail,
     "required field 'weights_hash_provenance' missing"},
    {R"({"model_fingerprint":{"weights_hash":"w","weights_hash_provenance":null}})", Verdict::Fail,
     "required field 'weights_hash_provenance' missing"},
    {R"({"model_fingerprint":{"weights_hash":"w","weights_hash_provenance":""}})", Verdict::Fail,
     "required field 'weights_hash_provenance' missing"},
    {R"({"model_fingerprint":{"weights_hash":null,"weights_hash_provenance":"publisher_attested"}})",
     Verdict::Pass, std::nullopt},
    {R"({"model_fingerprint":{"weights_hash":"w","weights_hash_provenance":"vendor_attested"}})",
     Verdict::PassWithWarnings,
     "WARNING: MODEL_FINGERPRINT_SIDECAR_MISSING (provenance=vendor_attested)"},
    {R"({"model_fingerprint":{"weights_hash":"w","weights_hash_provenance":"self_attested"}})",
     Verdict::PassWithWarnings,
     "WARNING: MODEL_FINGERPRINT_SIDECAR_MISSING (provenance=self_attested)"},
    // Compared byte for byte: case and blanks make another text.
    {R"({"model_fingerprint":{"weights_hash":"w","weights_hash_provenance":"Publisher_attested"}})",
     Verdict::Pass, "provenance=Publisher_attested"},
    {R"({"model_fingerprint":{"weights_hash":"w","weights_hash_provenance":"self_attested "}})",
     Verdict::Pass, "provenance=self_attested "},
    // The note carries the decoded text unchanged; escaping is left to the renderings.
    {R"({"model_fingerprint":{"weights_hash":"w","weights_hash_provenance":"q\"|\u00fc"}})",
     Verdict::Pass, "provenance=q\"|\xC3\xBC"},
};

// The id and label are spelled out here, not taken from the control, so renaming either one there
// fails this test. In the last row the JSON escape for u-umlaut is decoded to the two UTF-8 bytes
// C3 BC, and the quote stands in the note without its backslash.
TEST(Ec2, GradesWeightsHashProvenance) {
  expect_decision_control_cases(EC2_CASES, "EC-2", "Decision-Time Model Fingerprint", evaluate_ec2);
}

}  // namespace
}  // namespace k4z
