#include "k4z/verify.h"

#include <gtest/gtest.h>

#include <string>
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
  };
  const Case cases[] = {
      {"{\"a\":\xff}", InputErrorKind::NotUtf8, "stream did not contain valid UTF-8"},
      {"{} x", InputErrorKind::NotJson, "trailing characters at line 1 column 4"},
      {"", InputErrorKind::NotJson, "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Verification v = verify_bundle(c.text, OutputMode::Forensic);
    EXPECT_EQ(v.exit_status, 2);
    ASSERT_TRUE(v.error);
    EXPECT_EQ(v.error->kind, c.kind);
    EXPECT_EQ(v.error->description, c.description);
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

}  // namespace
}  // namespace k4z
