/*
 * Checks verify_bundle() from text to exit status: one example bundle compared with its stored
 * summary, then inputs that fail before evaluation. The failing inputs must give status 2, an
 * exact diagnostic and neither output nor results.
 */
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
  EXPECT_EQ(v.diagnostic, "");
  EXPECT_EQ(v.exit_status, 0);
  EXPECT_EQ(v.overall, Verdict::PassWithWarnings);
  // Asserted, not expected, because the next lines index element 4 and a shorter list would not
  // have it.
  ASSERT_EQ(v.results.size(), 8u);
  // Results come in evaluation order, not by control number: EC-2 is fifth.
  EXPECT_EQ(v.results[4].id, "EC-2");
  EXPECT_EQ(v.results[4].note, "WARNING: MODEL_FINGERPRINT_SIDECAR_MISSING (provenance=self_attested)");
}

TEST(VerifyBundle, ReportsInputErrorsAsTheCommandWould) {
  struct Case {
    std::string text;
    std::string diagnostic;
  };
  // The stray x in `{} x` is the fourth character, hence column 4; an empty text gives column 0.
  const Case cases[] = {
      {"{\"a\":\xff}", "k4z-verifier: cannot read input: stream did not contain valid UTF-8\n"},
      {"{} x", "k4z-verifier: bundle is not valid JSON: trailing characters at line 1 column 4\n"},
      {"", "k4z-verifier: bundle is not valid JSON: EOF while parsing a value at line 1 column 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Verification v = verify_bundle(c.text, OutputMode::Forensic);
    EXPECT_EQ(v.exit_status, 2);
    EXPECT_EQ(v.diagnostic, c.diagnostic);
    EXPECT_EQ(v.output, "");
    EXPECT_TRUE(v.results.empty());
  }
}

}  // namespace
}  // namespace k4z
