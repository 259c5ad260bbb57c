/*
 * Runs a table of verdicts through verdict_label(), verdict_glyph() and exit_status(), and
 * compares each result with the form its row spells out.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "k4z/result.h"

namespace k4z {
namespace {

struct VerdictForms {
  Verdict verdict;
  std::string_view label;
  std::string_view glyph;
  int exit_status;
};

constexpr VerdictForms VERDICT_FORMS[] = {
    {Verdict::Pass, "PASS", "\xE2\x9C\x93", 0},
    {Verdict::PassWithWarnings, "PASS WITH WARNINGS", "\xE2\x9A\xA0", 0},
    {Verdict::Inconclusive, "INCONCLUSIVE", "?", 1},
    {Verdict::Fail, "FAIL", "\xE2\x9C\x97", 3},
};

TEST(Verdict, HasLabelGlyphAndExitStatus) {
  for (const VerdictForms& c : VERDICT_FORMS) {
    // EXPECT_EQ carries on after a mismatch, so the label tells which row failed.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(verdict_label(c.verdict), c.label);
    EXPECT_EQ(verdict_glyph(c.verdict), c.glyph);
    EXPECT_EQ(exit_status(c.verdict), c.exit_status);
  }
}

}  // namespace
}  // namespace k4z
