#include <gtest/gtest.h>

#include "evaluation/control_test_support.h"
#include "evaluation/controls.h"

namespace k4z {
namespace {

// Each row is a Decision.
constexpr ControlCase EC7_CASES[] = {
    {R"({})", Verdict::Fail, "evidence_attestation missing"},
    {R"([{"evidence_attestation":{"evidence_set":[1]}}])", Verdict::Fail,
     "evidence_attestation missing"},
    {R"({"evidence_attestation":null})", Verdict::Fail, "evidence_set is empty"},
    {R"({"evidence_attestation":"attested"})", Verdict::Fail, "evidence_set is empty"},
    {R"({"evidence_attestation":{}})", Verdict::Fail, "evidence_set is empty"},
    {R"({"evidence_attestation":{"evidence_set":{"evidence_id":"e"}}})", Verdict::Fail,
     "evidence_set is empty"},
    {R"({"evidence_attestation":{"evidence_set":"e"}})", Verdict::Fail, "evidence_set is empty"},
    {R"({"evidence_attestation":{"evidence_set":[]}})", Verdict::Fail, "evidence_set is empty"},
    {R"({"evidence_attestation":{"evidence_set":[{"evidence_id":"e"}]}})", Verdict::Pass,
     "1 evidence chunks"},
    // Every element counts, whatever its type.
    {R"({"evidence_attestation":{"evidence_set":[1,2,3]}})", Verdict::Pass, "3 evidence chunks"},
};

TEST(Ec7, CountsEvidenceItems) {
  expect_decision_control_cases(EC7_CASES, "EC-7", "Evidence Attestation", evaluate_ec7);
}

// Each row is a Decision.
constexpr ControlCase EC8_CASES[] = {
    {R"({})", Verdict::Fail, "result_citation_bind missing"},
    {R"(3)", Verdict::Fail, "result_citation_bind missing"},
    {R"({"result_citation_bind":{}})", Verdict::Pass, "0 citations"},
    {R"({"result_citation_bind":"cited"})", Verdict::Pass, "0 citations"},
    {R"({"result_citation_bind":{"citation_set":null}})", Verdict::Pass, "0 citations"},
    {R"({"result_citation_bind":{"citation_set":[]}})", Verdict::Pass, "0 citations"},
    {R"({"result_citation_bind":{"citation_set":{"cited_evidence_id":"x"}}})", Verdict::Pass,
     "0 citations"},
    {R"({"result_citation_bind":{"citation_set":[{"cited_evidence_id":"e1"}]}})", Verdict::Fail,
     "citation references unknown evidence_id e1 (cross-EC contract violation)"},
    {R"({"evidence_attestation":{"evidence_set":[{"evidence_id":"e1"}]},
         "result_citation_bind":{"citation_set":[{"cited_evidence_id":"e1"},
                                                 {"cited_evidence_id":"e2"},
                                                 {"cited_evidence_id":"e3"}]}})",
     Verdict::Fail, "citation references unknown evidence_id e2 (cross-EC contract violation)"},
    // Counted by citation elements; duplicates on either side change nothing.
    {R"({"evidence_attestation":{"evidence_set":[{"evidence_id":"e1"},{"evidence_id":"e2"},
                                                 {"evidence_id":"e1"}]},
         "result_citation_bind":{"citation_set":[{"cited_evidence_id":"e2"},
                                                 {"cited_evidence_id":"e1"},
                                                 {"cited_evidence_id":"e2"}]}})",
     Verdict::Pass, "3 citations"},
    // A missing or mistyped cited id cites the empty text.
    {R"({"evidence_attestation":{"evidence_set":[{"evidence_id":"5"}]},
         "result_citation_bind":{"citation_set":[{"cited_evidence_id":5}]}})",
     Verdict::Fail, "citation references unknown evidence_id  (cross-EC contract violation)"},
    {R"({"evidence_attestation":{"evidence_set":[{"evidence_id":""}]},
         "result_citation_bind":{"citation_set":[{},"e",{"cited_evidence_id":null}]}})",
     Verdict::Pass, "3 citations"},
    // Only JSON strings in objects are evidence ids.
    {R"({"evidence_attestation":{"evidence_set":["e1",{"evidence_id":1},{"evidence_id":["e1"]}]},
         "result_citation_bind":{"citation_set":[{"cited_evidence_id":"e1"}]}})",
     Verdict::Fail, "citation references unknown evidence_id e1 (cross-EC contract violation)"},
    {R"({"evidence_attestation":{"evidence_set":[{"evidence_id":"E1"},{"evidence_id":" e1"}]},
         "result_citation_bind":{"citation_set":[{"cited_evidence_id":"e1"}]}})",
     Verdict::Fail, "citation references unknown evidence_id e1 (cross-EC contract violation)"},
};

TEST(Ec8, MatchesCitationsAgainstEvidenceIds) {
  expect_decision_control_cases(EC8_CASES, "EC-8", "Result-Citation Bind", evaluate_ec8);
}

}  // namespace
}  // namespace k4z
