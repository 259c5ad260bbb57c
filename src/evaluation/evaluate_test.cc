/*
 * Checks the result list that judging a whole bundle gives, row by row and in order, and the
 * overall verdict and exit status drawn from it. Several tests start from one bundle text whose
 * controls all pass, add top-level members or edit one spot, and compare the outcome with the
 * passing list changed to match. Bundles are judged from the parsed tree without lock findings
 * handed in, so the Federal locks are found by the walk over it. The last test calls single
 * controls directly to check how their notes are built.
 */
#include "evaluation/evaluate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "evaluation/control_test_support.h"

namespace k4z {
namespace {

// What a result list must hold, row by row.
struct ExpectedResult {
  std::string_view id;
  Verdict verdict;
  // Empty means that the result must carry no note at all, not that its note is ignored.
  std::optional<std::string_view> note;
};

void expect_results(const std::vector<ControlResult>& results,
                    const std::vector<ExpectedResult>& expected) {
  // A failed ASSERT leaves only this helper, not the test that called it. It protects the indexing
  // below, but callers that index the results afterwards have to check the size again.
  ASSERT_EQ(results.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(results[i].id, expected[i].id);
    EXPECT_EQ(results[i].verdict, expected[i].verdict);
    EXPECT_EQ(results[i].note, expected[i].note);
  }
}

// The document is destroyed on return, so what a result keeps must not point into it. A text that
// does not parse gives an empty list, which fails the size check against any expected list that
// has rows.
std::vector<ControlResult> evaluate_text(std::string_view text) {
  std::optional<json::JsonDocument> document = parse_fixture(text);
  if (!document) return {};
  return evaluate_bundle(document->root());
}

// Top-level members, without braces, of a bundle whose eight controls all pass and whose
// hash-named members are exempt from the Federal width rule.
constexpr std::string_view PASSING_MEMBERS = R"(
  "bundle_id": "b-1",
  "authorities": [{"authority_id": "auth-1"}],
  "corpus_pin": {"corpus_state_hash": "corpus-state", "corpus_pin_receipt_id": "r-1"},
  "decisions": [{
    "policy_bind": {"policy_hash": "p", "policy_commitment_ns": 1, "model_invocation_id": "m",
                    "commitment_receipt_id": "c", "commitment_signature": "s"},
    "model_fingerprint": {"weights_hash": "w", "weights_hash_provenance": "publisher_attested"},
    "authority_binding": {"authority_id_used": "auth-1"},
    "calibrated_abstention_bind": {
      "model_confidence_calibration_ref": {"provenance": "independently_attested"}},
    "pipeline_dag": {"policy_required_stages": [{"stage_name": "s", "stage_hash": "h"}],
                     "actual_stage_receipts": [{"stage_name": "s", "stage_hash": "h"}]},
    "evidence_attestation": {"evidence_set": [{"evidence_id": "e1"}]},
    "result_citation_bind": {"citation_set": [{"cited_evidence_id": "e1"}]}
  }])";

// Both signatures the Federal envelope must have. Without either one, a bundle that declares the
// profile gets a failing FED result instead of a passing one.
constexpr std::string_view FEDERAL_ENVELOPE =
    R"("envelope_signatures": [{"algorithm": "ML-DSA-65"}, {"algorithm": "SLH-DSA-SHA2-128f"}])";

// The extra members come without braces or a trailing comma; the comma is added only when there
// are some, since JSON allows no stray one. They stand before the passing members, and a repeated
// key takes its last value, so an extra member cannot override a passing one of the same name.
std::string bundle_with(std::string_view extra_members) {
  std::string text = "{";
  text.append(extra_members);
  if (!extra_members.empty()) text.append(",");
  text.append(PASSING_MEMBERS).append("}");
  return text;
}

// In list order, not numeric order: tests copy this list and change a row by its index, so index 4
// is EC-2. EC-7, EC-8 and EC-4 carry a note even when they pass.
const std::vector<ExpectedResult> ALL_PASS = {
    {"EC-3", Verdict::Pass, std::nullopt},
    {"EC-1", Verdict::Pass, std::nullopt},
    {"EC-5", Verdict::Pass, std::nullopt},
    {"EC-6", Verdict::Pass, std::nullopt},
    {"EC-2", Verdict::Pass, std::nullopt},
    {"EC-7", Verdict::Pass, "1 evidence chunks"},
    {"EC-8", Verdict::Pass, "1 citations"},
    {"EC-4", Verdict::Pass, "warning-only by structural rule in v0.2"},
};

// The member is absent, empty or no array, or the root is no object. The last two rows declare the
// Federal profile, one with a forbidden algorithm as well, and still expect no FED row: the
// structure check ends the run before the profile is looked at.
constexpr std::string_view NO_USABLE_DECISIONS[] = {
    R"({})",
    R"({"decisions": []})",
    R"({"decisions": {"policy_bind": {}}})",
    R"({"decisions": "d"})",
    R"({"decisions": null})",
    R"([{"decisions": [{}]}])",
    R"("decisions")",
    R"({"cryptographic_profile": "federal", "decisions": []})",
    R"({"cryptographic_profile": "federal", "envelope_signatures": [{"algorithm": "FALCON-512"}]})",
};

TEST(EvaluateBundle, FailsBundleWithoutUsableDecisionsAlone) {
  for (std::string_view text : NO_USABLE_DECISIONS) {
    SCOPED_TRACE(text);
    std::vector<ControlResult> results = evaluate_text(text);
    expect_results(results, {{"BUNDLE", Verdict::Fail, "bundle.decisions[] is empty"}});
    // A wrong size has already been reported but did not stop this test, so the row is skipped
    // before results[0] is touched.
    if (results.size() != 1) continue;
    EXPECT_EQ(results[0].label, "Bundle Structure");
    EXPECT_EQ(overall_verdict(results), Verdict::Fail);
    EXPECT_EQ(exit_status(overall_verdict(results)), 3);
  }
}

TEST(EvaluateBundle, ListsControlsInFixedOrderWithTheirLabels) {
  std::vector<ControlResult> results = evaluate_text(bundle_with(""));
  expect_results(results, ALL_PASS);
  const std::vector<std::string_view> labels = {
      "Time-Bound Authority", "Pre-Execution Policy Bind",       "Pipeline DAG Receipt",
      "Corpus Identity Bind", "Decision-Time Model Fingerprint", "Evidence Attestation",
      "Result-Citation Bind", "Calibrated Abstention Bind"};
  ASSERT_EQ(results.size(), labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(results[i].label, labels[i]);
  EXPECT_EQ(overall_verdict(results), Verdict::Pass);
  EXPECT_EQ(exit_status(overall_verdict(results)), 0);
}

// A null first element still counts as a decision and is the one judged. The second has a
// policy_bind, yet EC-1 reports it missing, which shows that the null is not skipped in favour of
// the next element.
TEST(EvaluateBundle, JudgesADecisionWithoutMembers) {
  // The bundle-level reads (authorities, corpus pin) still happen.
  std::vector<ControlResult> results = evaluate_text(
      R"({"decisions": [null, {"policy_bind": {}}],
          "corpus_pin": {"corpus_state_hash": "s", "corpus_pin_receipt_id": "r"}})");
  expect_results(results, {
                              {"EC-3", Verdict::Fail, "decision.authority_binding is missing"},
                              {"EC-1", Verdict::Fail, "policy_bind missing"},
                              {"EC-5", Verdict::Fail, "pipeline_dag missing"},
                              {"EC-6", Verdict::Pass, std::nullopt},
                              {"EC-2", Verdict::Fail, "model_fingerprint missing"},
                              {"EC-7", Verdict::Fail, "evidence_attestation missing"},
                              {"EC-8", Verdict::Fail, "result_citation_bind missing"},
                              {"EC-4", Verdict::Fail, "calibrated_abstention_bind missing"},
                          });
}

TEST(EvaluateBundle, ReadsOnlyTheFirstDecision) {
  std::string text = bundle_with("");
  // The last "}]" in the text closes the decisions array, so the list becomes the passing
  // decision, then {} and 7. Judging the {} as well would turn passes into failures.
  text.replace(text.rfind("}]"), 2, R"(}, {}, 7])");
  expect_results(evaluate_text(text), ALL_PASS);
}

TEST(EvaluateBundle, OneWarningMakesTheRunPassWithWarnings) {
  std::string text = bundle_with("");
  // 18 is the length of "publisher_attested", which occurs once in the text, as the provenance of
  // the weights hash.
  text.replace(text.find("publisher_attested"), 18, "self_attested");
  std::vector<ControlResult> results = evaluate_text(text);
  std::vector<ExpectedResult> expected = ALL_PASS;
  expected[4] = {"EC-2", Verdict::PassWithWarnings,
                 "WARNING: MODEL_FINGERPRINT_SIDECAR_MISSING (provenance=self_attested)"};
  expect_results(results, expected);
  EXPECT_EQ(overall_verdict(results), Verdict::PassWithWarnings);
  // Warnings exit with 0 just as a clean pass does, so the exit status alone cannot tell the two
  // apart.
  EXPECT_EQ(exit_status(overall_verdict(results)), 0);
}

struct ProfileCase {
  std::string_view members;  // Top-level members put before the passing ones.
  bool has_fed;
};

// The match is exact in case, spaces and type: even an array that holds "federal" selects nothing.
constexpr ProfileCase PROFILE_CASES[] = {
    {R"("cryptographic_profile": "federal")", true},
    {R"("cryptographic_profile": "Federal")", false},
    {R"("cryptographic_profile": "FEDERAL")", false},
    {R"("cryptographic_profile": " federal")", false},
    {R"("cryptographic_profile": "federal ")", false},
    {R"("cryptographic_profile": 7)", false},
    {R"("cryptographic_profile": ["federal"])", false},
    {R"("cryptographic_profile": "commercial")", false},
    {"", false},
    // A repeated key takes its last value.
    {R"("cryptographic_profile": "federal", "cryptographic_profile": "commercial")", false},
    {R"("cryptographic_profile": "commercial", "cryptographic_profile": "federal")", true},
};

TEST(EvaluateBundle, AppendsFedOnlyForExactlyFederal) {
  for (const ProfileCase& c : PROFILE_CASES) {
    SCOPED_TRACE(c.members);
    std::string members(c.members);
    if (!members.empty()) members.append(",");
    // The envelope goes into every row, so that a Federal row passes its locks and the other rows
    // show that signatures alone do not bring in the FED result.
    members.append(FEDERAL_ENVELOPE);
    std::vector<ControlResult> results = evaluate_text(bundle_with(members));
    std::vector<ExpectedResult> expected = ALL_PASS;
    if (c.has_fed) {
      expected.push_back({"FED", Verdict::Pass,
                          "Locks 1, 3, 4, 5 verified (envelope-set, algorithm allow-list, no "
                          "FALCON, SHA3-384 widths)."});
    }
    expect_results(results, expected);
    // FED is the ninth row, after the eight controls. The size is tested again because a failure
    // in expect_results does not end this test.
    if (c.has_fed && results.size() == 9) {
      EXPECT_EQ(results[8].label, "Federal Profile Enforcement");
    }
  }
}

struct FederalViolationCase {
  std::string_view members;  // Top-level members put before the passing ones.
  std::string_view note;
};

// The FED note is the profile's first finding and its remedy, joined by fixed words.
constexpr FederalViolationCase FEDERAL_VIOLATION_CASES[] = {
    {R"("cryptographic_profile": "federal",
        "envelope_signatures": [{"algorithm": "ML-DSA-65"}])",
     "PROFILE_MISMATCH: envelope signature set missing required algorithm "
     "'SLH-DSA-SHA2-128f'. Remediation: Federal envelope MUST be co-signed by both ML-DSA-65 "
     "AND SLH-DSA-SHA2-128f. Add the missing envelope signature and re-publish the bundle."},
    {R"("cryptographic_profile": "federal", "envelope_signatures": [{"algorithm": "FALCON-512"}],
        "policy_hash": "0a")",
     "PROFILE_MISMATCH: FALCON algorithm 'FALCON-512' found at "
     "$.envelope_signatures[0].algorithm. Remediation: Federal profile is CNSA 2.0 aligned "
     "and forbids FALCON. Re-issue every signature using FIPS 204 (ML-DSA-65) or FIPS 205 "
     "(SLH-DSA-SHA2-128f). If you need FALCON, select the Commercial or High Assurance "
     "profile instead."},
};

// The controls still pass in these bundles, so the failure comes from FED alone. The second bundle
// also lacks both required signatures, yet its note names only the FALCON finding: one violation
// is reported, not a list.
TEST(EvaluateBundle, FederalViolationFailsTheRun) {
  for (const FederalViolationCase& c : FEDERAL_VIOLATION_CASES) {
    SCOPED_TRACE(c.members);
    std::vector<ControlResult> results = evaluate_text(bundle_with(c.members));
    std::vector<ExpectedResult> expected = ALL_PASS;
    expected.push_back({"FED", Verdict::Fail, c.note});
    expect_results(results, expected);
    if (results.size() == 9) {
      EXPECT_EQ(results[8].label, "Federal Profile Enforcement");
    }
    EXPECT_EQ(overall_verdict(results), Verdict::Fail);
    EXPECT_EQ(exit_status(overall_verdict(results)), 3);
  }
}

// The id and label are the same for every result, because the overall verdict depends on the
// verdicts alone.
ControlResult result_with(Verdict verdict) {
  return {"EC-1", "label", verdict, std::nullopt};
}

struct OverallCase {
  std::vector<Verdict> verdicts;
  Verdict overall;
  int exit_status;
};

TEST(OverallVerdict, TakesTheMostSevereVerdict) {
  using enum Verdict;
  // The rows fix the order of severity: Pass, PassWithWarnings, Inconclusive, Fail. In the fourth
  // row the running maximum goes from Pass to PassWithWarnings to Inconclusive and stays there
  // past the final Pass, giving exit status 1. The empty list keeps the starting Pass, and the
  // last row puts its Fail in ninth place, where FED stands.
  const OverallCase cases[] = {
      {{}, Pass, 0},
      {{Pass, Pass, Pass}, Pass, 0},
      {{Pass, PassWithWarnings, Pass}, PassWithWarnings, 0},
      {{PassWithWarnings, Inconclusive, Pass}, Inconclusive, 1},
      {{Inconclusive, Fail, PassWithWarnings}, Fail, 3},
      {{Pass, Pass, Pass, Pass, Pass, Pass, Pass, Pass, Fail}, Fail, 3},
  };
  for (const OverallCase& c : cases) {
    std::vector<ControlResult> results;
    for (Verdict verdict : c.verdicts) results.push_back(result_with(verdict));
    SCOPED_TRACE(testing::PrintToString(c.verdicts));
    EXPECT_EQ(overall_verdict(results), c.overall);
    EXPECT_EQ(exit_status(overall_verdict(results)), c.exit_status);
  }
}

TEST(OverallVerdict, IgnoresNotes) {
  // The note reads like a warning while the verdict is Pass, so an overall verdict taken from the
  // wording would come out wrong here.
  std::vector<ControlResult> results = {{"EC-1", "label", Verdict::Pass, "WARNING: not a warning"}};
  EXPECT_EQ(overall_verdict(results), Verdict::Pass);
}

// A note may carry a bundle text of any length. It is built once at its size: a note grown
// piece by piece copies the text at each growth and keeps up to as much again spare.
TEST(ControlNotes, ThatCarryALongTextAreBuiltAtTheirSize) {
  // 65536 characters, long enough that a string grown by doubling could keep far more spare room
  // than the 64 bytes allowed below.
  const std::string text(64 * 1024, 'x');
  struct Case {
    std::string_view name;
    Control control;
    std::string decision;
    std::string note;
  };
  // Each decision gets past its control's earlier checks to the note that quotes the long text.
  // For EC-5 both lists hold one stage, so the counts agree and the names are compared; for EC-8
  // the evidence set holds only "a", so the long id is unknown.
  const Case cases[] = {
      {"EC-2", evaluate_ec2,
       R"({"model_fingerprint": {"weights_hash": "h", "weights_hash_provenance": ")" + text +
           R"("}})",
       "provenance=" + text},
      {"EC-3", evaluate_ec3, R"({"authority_binding": {"authority_id_used": ")" + text + R"("}})",
       "authority_id_used " + text + " not present in bundle.authorities"},
      {"EC-4", evaluate_ec4,
       R"({"calibrated_abstention_bind": {"model_confidence_calibration_ref": {"provenance": ")" +
           text + R"("}}})",
       "CALIBRATION_UNVERIFIED (provenance=" + text + ")"},
      {"EC-5", evaluate_ec5,
       R"({"pipeline_dag": {"policy_required_stages": [{"stage_name": ")" + text +
           R"("}], "actual_stage_receipts": [{"stage_name": "y"}]}})",
       "stage 0 name mismatch: required '" + text + "', actual 'y'"},
      {"EC-8", evaluate_ec8,
       R"({"evidence_attestation": {"evidence_set": [{"evidence_id": "a"}]},
           "result_citation_bind": {"citation_set": [{"cited_evidence_id": ")" +
           text + R"("}]}})",
       "citation references unknown evidence_id " + text + " (cross-EC contract violation)"},
  };
  // An empty bundle is enough: it has no authorities, which is what the EC-3 note reports, and
  // EC-5 and EC-8 do not look at the bundle.
  std::optional<json::JsonDocument> bundle = parse_fixture("{}");
  ASSERT_TRUE(bundle);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<json::JsonDocument> decision = parse_fixture(std::string_view(c.decision));
    ASSERT_TRUE(decision);
    const ControlResult result = c.control(decision->root(), bundle->root());
    ASSERT_TRUE(result.note);
    // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both long texts; the
    // first 64 characters are enough to recognise the note.
    EXPECT_TRUE(*result.note == c.note) << result.note->substr(0, 64);
    // Capacity is never below size, so the unsigned difference cannot wrap. The small margin
    // leaves room for a string that rounds its allocation up.
    EXPECT_LT(result.note->capacity() - result.note->size(), std::size_t{64});
  }
}

}  // namespace
}  // namespace k4z
