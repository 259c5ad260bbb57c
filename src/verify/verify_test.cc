#include "k4z/verify.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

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

}  // namespace
}  // namespace k4z
