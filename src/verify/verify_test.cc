#include "k4z/verify.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "test_support.h"
#include "verify/verify_within.h"

namespace k4z {
namespace {

using test_support::read_file;

TEST(VerifyBundle, RendersLikeTheCommandAndReturnsTheResults) {
  const std::string bundle = read_file(K4Z_EXAMPLES_DIR "/loan-review.json");
  const std::string expected = read_file(K4Z_TEST_DATA_DIR "/expected/loan-review.summary.txt");
  Verification v = verify_bundle(bundle, OutputMode::Summary);
  EXPECT_EQ(v.output, expected);
  EXPECT_FALSE(v.error);
  EXPECT_EQ(v.exit_status, 0);
  EXPECT_EQ(v.overall, Verdict::PassWithWarnings);
  ASSERT_EQ(v.results.size(), 8u);
  EXPECT_EQ(v.results[4].id, "EC-2");
  EXPECT_EQ(v.results[4].note,
            "WARNING: MODEL_FINGERPRINT_SIDECAR_MISSING (provenance=self_attested)");
}

TEST(VerifyBundle, ReportsInputErrorsAsTypedValues) {
  struct Case {
    std::string text;
    InputErrorKind kind;
    std::string description;
    std::string line;  // What the command writes on standard error.
  };
  const Case cases[] = {
      {"{\"a\":\xff}", InputErrorKind::NotUtf8, "stream did not contain valid UTF-8",
       "k4z-verifier: cannot read input: stream did not contain valid UTF-8\n"},
      {"{} x", InputErrorKind::NotJson, "trailing characters at line 1 column 4",
       "k4z-verifier: bundle is not valid JSON: trailing characters at line 1 column 4\n"},
      {"", InputErrorKind::NotJson, "EOF while parsing a value at line 1 column 0",
       "k4z-verifier: bundle is not valid JSON: EOF while parsing a value at line 1 column 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Verification v = verify_bundle(c.text, OutputMode::Forensic);
    EXPECT_EQ(v.exit_status, 2);
    ASSERT_TRUE(v.error);
    EXPECT_EQ(v.error->kind, c.kind);
    EXPECT_EQ(v.error->description, c.description);
    EXPECT_EQ(input_error_line(*v.error), c.line);
    EXPECT_EQ(v.output, "");
    EXPECT_TRUE(v.results.empty());
  }
}

// The tree addresses 64 GiB of text and 2^32 - 1 nodes; lowered limits show each refusal at its
// edge, and that it comes ahead of whatever else is wrong with the text.
TEST(VerifyBundle, RefusesTextsBeyondTheTreeLimits) {
  struct Case {
    std::string name;
    std::string text;
    json::ParseOptions limits;
    std::string refusal;  // Empty: the text is judged.
  };
  const json::ParseOptions bytes_2{
      .max_text_bytes = 2, .max_nodes = json::MAX_NODES, .kernel = std::nullopt};
  const json::ParseOptions bytes_4{
      .max_text_bytes = 4, .max_nodes = json::MAX_NODES, .kernel = std::nullopt};
  const json::ParseOptions bytes_5{
      .max_text_bytes = 5, .max_nodes = json::MAX_NODES, .kernel = std::nullopt};
  const json::ParseOptions nodes_2{
      .max_text_bytes = json::MAX_TEXT_BYTES, .max_nodes = 2, .kernel = std::nullopt};
  const json::ParseOptions nodes_3{
      .max_text_bytes = json::MAX_TEXT_BYTES, .max_nodes = 3, .kernel = std::nullopt};
  const std::string over_2_bytes = "bundle is too large: the reader takes at most 2 bytes";
  const std::string over_4_bytes = "bundle is too large: the reader takes at most 4 bytes";
  const std::string over_2_nodes =
      "bundle is too large: the reader holds at most 2 values and keys";
  // An array holding one string of 2 MiB: the string's length takes a node of its own.
  const std::string long_string = "[\"" + std::string(std::size_t{1} << 21, 'x') + "\"]";
  const std::vector<Case> cases = {
      {"text at its limit", "[0,0]", bytes_5, ""},
      {"text a byte over", "[0,0]", bytes_4, over_4_bytes},
      {"over, and not UTF-8 either", "\xff\xff\xff", bytes_2, over_2_bytes},
      {"an array and two elements in three nodes", "[0,0]", nodes_3, ""},
      {"not in two", "[0,0]", nodes_2, over_2_nodes},
      {"a key takes a node", "{\"a\":1}", nodes_2, over_2_nodes},
      {"a string of 2 MiB takes two nodes", long_string, nodes_3, ""},
      {"so its array does not fit in two", long_string, nodes_2, over_2_nodes},
      {"found before a later syntax error", "[0,0,x", nodes_2, over_2_nodes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Verification v = verify_bundle_within(c.text, OutputMode::Summary, c.limits);
    if (c.refusal.empty()) {
      EXPECT_FALSE(v.error) << v.error->description;
      EXPECT_EQ(v.exit_status, 3);  // No decisions.
      continue;
    }
    EXPECT_EQ(v.exit_status, 2);
    ASSERT_TRUE(v.error);
    EXPECT_EQ(v.error->kind, InputErrorKind::Unreadable);
    EXPECT_EQ(v.error->description, c.refusal);
    EXPECT_EQ(v.output, "");
    EXPECT_TRUE(v.results.empty());
  }
}

// Judging a bundle builds only what the checks read, unless it may declare the Federal profile;
// every outcome must be the one the whole tree gives. The crafted bundles put what a check
// would catch where no check looks (the second decision, an unread member), declare the profile
// through escapes, repeat the keys the checks start from, and use shapes the set does not expect.
TEST(VerifyBundle, BuildingWhatTheChecksReadJudgesAsTheWholeTreeDoes) {
  std::vector<std::string> texts = {
      R"({"decisions":[{}, {"policy_bind":1}], "cryptographic_profile":"commercial"})",
      R"({"cryptographic_profile":"f\u0065deral","decisions":[{},{"weights_hash":"abc"}],)"
      R"("envelope_signatures":[{"algorithm":"ML-DSA-65"},{"algorithm":"SLH-DSA-SHA2-128f"}],)"
      R"("x":{"algorithm":"FALCON-512"}})",
      R"({"decisions":[{"policy_bind":{}}],"decisions":[{"evidence_attestation":)"
      R"({"evidence_set":[1,2]}}],"bundle_id":"a","bundle_id":"bundle-b","other":[1,{"a":"\n"}]})",
      R"({"decisions":{"0":{}},"authorities":[{"authority_id":"x"}]})",
      R"({"decisions":[7,{"a":1}],"corpus_pin":{"corpus_state_hash":1,"corpus_pin_receipt_id":2}})",
      R"([{"decisions":[{}]}])",
      R"({"decisions":[{"authority_binding":{"authority_id_used":"x"},"unread":{"deep":[[[]]]}}],)"
      R"("authorities":[{"authority_id":"x"}],"unread":"\ud83d\ude00"})",
      R"({"decisions":[{}],"unread":[1e400]})",
      R"({"decisions":[{}],"unread":"\x"})",
      // Evidence and citations, of which only the ids are built.
      R"({"decisions":[{"evidence_attestation":{"evidence_set":[{"evidence_id":"a",)"
      R"("evidence_id":"b"},{"x":1,"evidence_id":7},"c",[{"evidence_id":"d"}],{"evidence_id":"e"}]},)"
      R"("result_citation_bind":{"citation_set":[{"cited_evidence_id":"b"},)"
      R"({"cited_evidence_id":"e","cited_evidence_id":"a"}]}}]})",
      R"({"decisions":[{"evidence_attestation":{"evidence_set":[[{"evidence_id":"d"}],)"
      R"({"evidence_id":"\u0064"}]},"result_citation_bind":{"citation_set":[{"cited_evidence_id":"d"}]}}]})",
      R"({"decisions":[{"evidence_attestation":{"evidence_set":[{"evidence_id":"a"}],"evidence_set":[]},)"
      R"("result_citation_bind":{"citation_set":[{"span":1},{"cited_evidence_id":"a"}],)"
      R"("citation_set":[{}, 1, {"cited_evidence_id":""}]}}]})",
      R"({"decisions":[{"evidence_attestation":[],"result_citation_bind":"x"}]})",
      // Federal bundles, whose path-based locks are judged as the text is read: findings in and
      // out of what is built, and repeated keys that move or drop what the walk would see.
      R"({"cryptographic_profile":"federal","decisions":[{},{"x_hash":"ab","algorithm":"Ed25519"}],)"
      R"("b":[{"algorithm":"FALCON-512"}],"envelope_signatures":[{"algorithm":"ML-DSA-65"}]})",
      R"({"cryptographic_profile":"federal","decisions":[{"policy_bind":{"policy_hash":"ab"}}],)"
      R"("envelope_signatures":[{"algorithm":"ML-DSA-65"},{"algorithm":"SLH-DSA-SHA2-128f"}],)"
      R"("a":{"algorithm":"Ed25519","algorithm":"ML-DSA-65"}})",
      R"({"cryptographic_profile":"federal","decisions":[{},{"k":{"policy_hash":"ab","policy_hash":"x"}}]})",
      R"({"cryptographic_profile":"federal","decisions":[{}],"w":{"weights\u005fhash":"abc"}})",
      R"({"cryptographic_profile":"commercial","x":{"algorithm":"Ed25519"},)"
      R"("cryptographic_profile":"federal","decisions":[{}]})",
      R"({"cryptographic_profile":"federal","decisions":[{"model_fingerprint":{"weights_hash":"ab",)"
      R"("weights_hash":"cd"}}],"z":[{"algorithm":"Ed25519"}]})",
  };
  for (std::string& text : test_support::bundle_corpus()) texts.push_back(std::move(text));
  ASSERT_GT(texts.size(), 200u);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 200));
    for (OutputMode mode : {OutputMode::Summary, OutputMode::Report, OutputMode::Forensic}) {
      Verification checked = verify_bundle(text, mode);
      Verification whole = verify_bundle_within(text, mode, json::ParseOptions{}, TreeBuilt::Whole);
      EXPECT_EQ(checked.output, whole.output);
      EXPECT_EQ(checked.exit_status, whole.exit_status);
      EXPECT_EQ(checked.error.has_value(), whole.error.has_value());
      if (checked.error && whole.error) {
        EXPECT_EQ(checked.error->description, whole.error->description);
      }
    }
  }
}

// The tree the checks are given, as their declarations build it. A member a check reads must be
// here; and the evidence and the citations, which can run to millions of items, must keep only
// their ids.
TEST(VerifyBundle, BuildsWhatTheChecksAndRenderingsDeclare) {
  EXPECT_EQ(test_support::dump_read_set(checked_read_set()),
            "{decisions:[1:{authority_binding,policy_bind,pipeline_dag,model_fingerprint,"
            "evidence_attestation:{evidence_set:collect(evidence_id)},"
            "result_citation_bind:{citation_set:collect(cited_evidence_id)},"
            "calibrated_abstention_bind}],"
            "authorities,corpus_pin,cryptographic_profile,envelope_signatures,bundle_id}");
}

}  // namespace
}  // namespace k4z
