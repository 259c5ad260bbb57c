/*
 * Runs evaluate_ec5 and evaluate_ec6 over tables of JSON texts, each with the verdict and the note
 * it must give. The EC-5 rows are decisions and go through the decision helper, while the EC-6
 * rows are whole bundles, because that control looks for its member at the top level. A row
 * without a note expects std::nullopt. Since the tables give the notes in full, a change to a
 * note's wording in the controls has to be made here as well.
 */
#include <gtest/gtest.h>

#include "evaluation/control_test_support.h"
#include "evaluation/controls.h"

namespace k4z {
namespace {

// Each row is a Decision.
constexpr ControlCase EC5_CASES[] = {
    {R"({})", Verdict::Fail, "pipeline_dag missing"},
    {R"("pipeline_dag")", Verdict::Fail, "pipeline_dag missing"},
    // Anything present that holds no lists has two empty lists.
    {R"({"pipeline_dag":{}})", Verdict::Pass, std::nullopt},
    {R"({"pipeline_dag":null})", Verdict::Pass, std::nullopt},
    {R"({"pipeline_dag":3})", Verdict::Pass, std::nullopt},
    {R"({"pipeline_dag":{"policy_required_stages":[],"actual_stage_receipts":{"a":1}}})",
     Verdict::Pass, std::nullopt},
    {R"({"pipeline_dag":{"policy_required_stages":[{"stage_name":"a"},{"stage_name":"b"}]}})",
     Verdict::Fail, "policy_required_stages length 2 != actual_stage_receipts length 0"},
    {R"({"pipeline_dag":{"policy_required_stages":[],"actual_stage_receipts":[1,2,3]}})",
     Verdict::Fail, "policy_required_stages length 0 != actual_stage_receipts length 3"},
    {R"({"pipeline_dag":{
         "policy_required_stages":[{"stage_name":"ingest","stage_hash":"h0"},
                                   {"stage_name":"embed","stage_hash":"h1"}],
         "actual_stage_receipts":[{"stage_name":"ingest","stage_hash":"h0"},
                                  {"stage_name":"rank","stage_hash":"h1"}]}})",
     Verdict::Fail, "stage 1 name mismatch: required 'embed', actual 'rank'"},
    // Paired by position; the name is compared before the hash.
    {R"({"pipeline_dag":{
         "policy_required_stages":[{"stage_name":"a","stage_hash":"1"},{"stage_name":"b","stage_hash":"2"}],
         "actual_stage_receipts":[{"stage_name":"b","stage_hash":"2"},{"stage_name":"a","stage_hash":"1"}]}})",
     Verdict::Fail, "stage 0 name mismatch: required 'a', actual 'b'"},
    {R"({"pipeline_dag":{"policy_required_stages":[{"stage_hash":"x"}],
                        "actual_stage_receipts":[{"stage_name":"x","stage_hash":"x"}]}})",
     Verdict::Fail, "stage 0 name mismatch: required '', actual 'x'"},
    {R"({"pipeline_dag":{
         "policy_required_stages":[{"stage_name":"a","stage_hash":"ab"},{"stage_name":"b","stage_hash":"cd"},
                                   {"stage_name":"c","stage_hash":"ef"}],
         "actual_stage_receipts":[{"stage_name":"a","stage_hash":"ab"},{"stage_name":"b","stage_hash":"cd"},
                                  {"stage_name":"c","stage_hash":"EF"}]}})",
     Verdict::Fail, "stage 2 hash mismatch"},
    // Missing and mistyped texts read as the empty text, so they agree with each other.
    {R"({"pipeline_dag":{"policy_required_stages":[{"stage_name":"a"},{"stage_name":"b","stage_hash":1}],
                        "actual_stage_receipts":[{"stage_name":"a","stage_hash":""},
                                                 {"stage_name":"b","stage_hash":2}]}})",
     Verdict::Pass, std::nullopt},
    {R"({"pipeline_dag":{"policy_required_stages":["a","b"],"actual_stage_receipts":["c",null]}})",
     Verdict::Pass, std::nullopt},
    // Only names and stage hashes are compared.
    {R"({"pipeline_dag":{"policy_required_stages":[{"stage_name":"a","stage_hash":"h","stage_input_hash":"1"}],
                        "actual_stage_receipts":[{"stage_name":"a","stage_hash":"h","stage_input_hash":"2"}]}})",
     Verdict::Pass, std::nullopt},
};

// The rows also fix the order of the checks: presence, then the two lengths, then the pairs. Two
// required stages against no receipts give the length note and not a name mismatch at stage 0.
// Stage numbers in notes count from 0, so of three stages that differ only in the last hash, "ef"
// against "EF", the note names stage 2; the same row shows that letter case matters. Receipts
// given as an object count as length 0 and so agree with an empty required list.
TEST(Ec5, MatchesStagesPositionByPosition) {
  expect_decision_control_cases(EC5_CASES, "EC-5", "Pipeline DAG Receipt", evaluate_ec5);
}

// Each row is a bundle.
constexpr ControlCase EC6_CASES[] = {
    {R"({})", Verdict::Fail, "corpus_pin missing"},
    {R"({"decisions":[{"corpus_pin":{"corpus_state_hash":"s","corpus_pin_receipt_id":"r"}}]})",
     Verdict::Fail, "corpus_pin missing"},
    {R"({"corpus_pin":{"corpus_state_hash":"s","corpus_pin_receipt_id":"r"}})", Verdict::Pass,
     std::nullopt},
    {R"({"corpus_pin":{"corpus_state_hash":null,"corpus_pin_receipt_id":"r"}})", Verdict::Pass,
     std::nullopt},
    {R"({"corpus_pin":{"corpus_pin_receipt_id":"r"}})", Verdict::Fail,
     "required field 'corpus_state_hash or corpus_pin_receipt_id' missing"},
    {R"({"corpus_pin":{"corpus_state_hash":"s"}})", Verdict::Fail,
     "required field 'corpus_state_hash or corpus_pin_receipt_id' missing"},
    {R"({"corpus_pin":null})", Verdict::Fail,
     "required field 'corpus_state_hash or corpus_pin_receipt_id' missing"},
};

// The control asks whether the two fields are present, not what they hold: a null
// corpus_state_hash passes, while leaving out either field fails with the same note. A null
// corpus_pin is itself present, so it fails for its fields and not as "corpus_pin missing". The
// row with a complete pin inside decisions[0] must still fail, since a decision's own pin does not
// stand in for the bundle's.
TEST(Ec6, RequiresTopLevelCorpusPin) {
  expect_bundle_control_cases(EC6_CASES, "EC-6", "Corpus Identity Bind", evaluate_ec6);
}

}  // namespace
}  // namespace k4z
