/*
 * Checks how verifications become records, and how records and tallies become statuses and stderr
 * lines. The first test runs the real verifier on a bundle from the test data; the others build
 * their verifications, records and tallies by hand to reach cases one bundle would not show
 * together. Expected lines are spelled out in full where possible, so a change of wording in
 * record.cc shows up here.
 */
#include "batch/record.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace k4z::batch {
namespace {

TEST(BundleRecord, KeepsTheControlsThatFailedWithTheirNotes) {
  const std::string bundle =
      test_support::read_file(test_support::data_path("bundles/failing.json"));
  BundleRecord record = record_of("b.json", verify_bundle(bundle, OutputMode::Summary));
  EXPECT_EQ(record.outcome, Outcome::Fail);
  ASSERT_EQ(record.findings.size(), 9u);
  EXPECT_EQ(record.findings[0],
            "EC-3 Time-Bound Authority: FAIL: authority_id_used auth-unknown not present in "
            "bundle.authorities");
  // Compares just the first 62 bytes, the length of the expected text, so the rest of the note may
  // vary.
  EXPECT_EQ(record.findings[8].substr(0, 62),
            "FED Federal Profile Enforcement: FAIL: PROFILE_MISMATCH: FALCO");
  // The reports name a control by the label the verifier gives it.
  for (const ControlResult& result : verify_bundle(bundle, OutputMode::Summary).results) {
    EXPECT_EQ(control_label(result.id), result.label) << result.id;
  }
  EXPECT_EQ(control_label("BUNDLE"), "Bundle Structure");
  EXPECT_EQ(control_label("EC-9"), "");
}

TEST(BundleRecord, LeavesOutWarningsAndCapsLongNotes) {
  Verification verification;
  // Set by hand to differ from the worst control below: record_of takes the overall verdict as it
  // stands and does not work it out from the results, so the outcome is Inconclusive although EC-7
  // failed.
  verification.overall = Verdict::Inconclusive;
  verification.results = {
      {.id = "EC-2",
       .label = "Decision-Time Model Fingerprint",
       .verdict = Verdict::PassWithWarnings,
       .note = "warned"},
      {.id = "EC-4",
       .label = "Calibrated Abstention Bind",
       .verdict = Verdict::Inconclusive,
       .note = std::string(NOTE_LIMIT + 10, 'n')},
      {.id = "EC-7",
       .label = "Evidence Attestation",
       .verdict = Verdict::Fail,
       .note = std::nullopt},
  };
  BundleRecord record = record_of("x", verification);
  EXPECT_EQ(record.outcome, Outcome::Inconclusive);
  // Three controls give two findings, because the one that passed with a warning goes to
  // record.warnings.
  ASSERT_EQ(record.findings.size(), 2u);
  EXPECT_EQ(record.findings[0],
            "EC-4 Calibrated Abstention Bind: INCONCLUSIVE: " + std::string(NOTE_LIMIT, 'n') + "…");
  // Without a note, the line stops at the verdict.
  EXPECT_EQ(record.findings[1], "EC-7 Evidence Attestation: FAIL");
}

Tally tally_of(std::initializer_list<Outcome> outcomes) {
  Tally tally;
  for (Outcome outcome : outcomes) tally.add(outcome);
  return tally;
}

TEST(BatchStatus, InputErrorsWinOverFailuresOverInconclusive) {
  using enum Outcome;
  struct Case {
    Tally tally;
    int status;
  };
  // An empty batch succeeds. Fail with InputError gives 2 although 3 is the larger number, which
  // rules out an implementation that takes the highest status.
  const Case cases[] = {
      {tally_of({}), 0},
      {tally_of({Pass, PassWithWarnings}), 0},
      {tally_of({Pass, Inconclusive}), 1},
      {tally_of({Inconclusive, Fail, Pass}), 3},
      {tally_of({Fail, InputError}), 2},
      {tally_of({InputError}), 2},
      {tally_of({Inconclusive, InputError}), 2},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(batch_status(cases[i].tally), cases[i].status);
  }
}

TEST(TallyLine, CountsEveryOutcome) {
  using enum Outcome;
  EXPECT_EQ(tally_line(tally_of({Pass, Fail, Fail, InputError, PassWithWarnings})),
            "k4z-batch: 5 bundles: 1 PASS, 1 PASS WITH WARNINGS, 0 INCONCLUSIVE, 2 FAIL, "
            "1 input error\n");
  // Exactly one bundle takes the singular, and outcomes that did not occur are still listed with a
  // zero.
  EXPECT_EQ(tally_line(tally_of({Pass})),
            "k4z-batch: 1 bundle: 1 PASS, 0 PASS WITH WARNINGS, 0 INCONCLUSIVE, 0 FAIL, "
            "0 input error\n");
}

TEST(NotPassedLine, NamesTheBundleAndAnInputErrorsLine) {
  EXPECT_EQ(not_passed_line({.name = "a.json", .outcome = Outcome::PassWithWarnings}), "");
  // The line feed in the name is spelled out, so the message stays on one line.
  EXPECT_EQ(not_passed_line({.name = "a\nb.json", .outcome = Outcome::Fail, .findings = {"x"}}),
            "k4z-batch: FAIL a\\x0Ab.json (x)\n");
  // The first finding, cut, and how many more; bytes spelled out as everywhere on stderr.
  EXPECT_EQ(not_passed_line({.name = "b.json",
                             .outcome = Outcome::Fail,
                             .findings = {std::string(200, 'n') + "\x1b", "y", "z"}}),
            "k4z-batch: FAIL b.json (" + std::string(REASON_LIMIT, 'n') + "…; 2 more)\n");
  EXPECT_EQ(
      not_passed_line({.name = "c.json",
                       .outcome = Outcome::Inconclusive,
                       .findings = {"EC-4 Calibrated Abstention Bind: INCONCLUSIVE: \x1b[2J"}}),
      "k4z-batch: INCONCLUSIVE c.json (EC-4 Calibrated Abstention Bind: INCONCLUSIVE: "
      "\\x1B[2J)\n");
  // error_record drops the line feed, or the closing parenthesis would land on a line of its own.
  EXPECT_EQ(not_passed_line(error_record("c.json", "k4z-verifier: cannot read input: boom\n")),
            "k4z-batch: input error c.json (k4z-verifier: cannot read input: boom)\n");
}

}  // namespace
}  // namespace k4z::batch
