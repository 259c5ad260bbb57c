/*
 * Compares the three renderings with their expected text, byte for byte. One example run is held
 * against stored files; summary and report cases put their own lines into a frame built by a
 * helper, and forensic cases spell out the whole document. Each case parses its bundle, passes the
 * root to a renderer along with hand-made results, and compares the returned string. The last test
 * looks at the spare capacity of that string instead of its wording.
 */
#include "render/render.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "test_support.h"

namespace k4z {
namespace {

// Leaving out the note differs from passing "": the summary then prints no parentheses instead of
// "()", and the report prints "—" instead of an empty cell. The forensic document writes "" for
// both.
ControlResult result(std::string_view id, std::string_view label, Verdict verdict,
                     std::optional<std::string> note = std::nullopt) {
  return ControlResult{.id = id, .label = label, .verdict = verdict, .note = std::move(note)};
}

// The ids are not in numeric order, and four of the eight results carry a note. The last test
// replaces the note at index 4, which is EC-2.
std::vector<ControlResult> loan_review_results() {
  return {
      result("EC-3", "Time-Bound Authority", Verdict::Pass),
      result("EC-1", "Pre-Execution Policy Bind", Verdict::Pass),
      result("EC-5", "Pipeline DAG Receipt", Verdict::Pass),
      result("EC-6", "Corpus Identity Bind", Verdict::Pass),
      result("EC-2", "Decision-Time Model Fingerprint", Verdict::PassWithWarnings,
             "WARNING: MODEL_FINGERPRINT_SIDECAR_MISSING (provenance=self_attested)"),
      result("EC-7", "Evidence Attestation", Verdict::Pass, "3 evidence chunks"),
      result("EC-8", "Result-Citation Bind", Verdict::Pass, "2 citations"),
      result("EC-4", "Calibrated Abstention Bind", Verdict::Pass,
             "warning-only by structural rule in v0.2"),
  };
}

using Renderer = std::string (*)(const std::vector<ControlResult>&, Verdict, json::JsonValue);

struct ExampleCase {
  Renderer render;
  std::string_view expected_file;
};

constexpr ExampleCase LOAN_REVIEW_CASES[] = {
    {.render = render_summary, .expected_file = "loan-review.summary.txt"},
    {.render = render_report, .expected_file = "loan-review.report.md"},
    {.render = render_forensic, .expected_file = "loan-review.forensic.json"},
};

TEST(Renderings, WriteTheLoanReviewExampleExactly) {
  // With no profile in the bundle, "commercial" is shown. The id is shortened to "loan-review-…"
  // in the summary and the report, while the forensic document gives it whole.
  std::optional<json::JsonDocument> bundle =
      test_support::parse_fixture(R"({"bundle_id": "bundle-loan-review-q2-17"})");
  ASSERT_TRUE(bundle);
  for (const ExampleCase& c : LOAN_REVIEW_CASES) {
    SCOPED_TRACE(c.expected_file);
    EXPECT_EQ(c.render(loan_review_results(), Verdict::PassWithWarnings, bundle->root()),
              test_support::expected(c.expected_file));
  }
}

// The summary around its result lines; the fixed lines are the same for every run.
std::string summary_of(std::string_view shown_id, std::string_view profile,
                       std::string_view overall, std::string_view result_lines) {
  std::string text =
      "═══════════════════════════════════════════════════════════════\n"
      "  K4Z Portability Verifier — Verdict\n"
      "═══════════════════════════════════════════════════════════════\n"
      "\n"
      "  Bundle ID:  ";
  // The id must come with its "…" already added, since the frame adds none.
  text.append(shown_id)
      .append("\n  Profile:    ")
      .append(profile)
      .append(
          "\n"
          "  Substrate:  OZK v0.2\n"
          "\n"
          "  ─────────────────────────────────────────────────────────────\n"
          "  OVERALL: ");
  text.append(overall).append(
      "\n"
      "  ─────────────────────────────────────────────────────────────\n"
      "\n"
      "  Eight evidence controls evaluated:\n"
      "\n");
  // Each result line brings its own line break. With no results, the blank line before them and
  // the one after them stand together.
  text.append(result_lines)
      .append(
          "\n"
          "  K4Z was not contacted during this verification.\n"
          "  Verifier: k4z-verify v0.2-alpha-preview\n"
          "  Reproducible with: k4z-verify bundle.json --mode summary\n"
          "\n"
          "  Same bundle. Two independent verification paths. Same result.\n"
          "═══════════════════════════════════════════════════════════════\n");
  return text;
}

// Holds vectors and strings built at run time, so its tables come from functions and not from
// constexpr arrays.
struct RenderCase {
  std::string_view name;
  std::string_view bundle;
  std::vector<ControlResult> results;
  Verdict overall;
  std::string expected;
};

std::vector<RenderCase> summary_cases() {
  std::vector<RenderCase> cases;
  cases.push_back({
      .name = "bundle structure failure",
      .bundle = "{}",
      .results = {result("BUNDLE", "Bundle Structure", Verdict::Fail,
                         "bundle.decisions[] is empty")},
      .overall = Verdict::Fail,
      .expected = summary_of(
          "<unset>…", "commercial", "FAIL",
          "    ✗ BUNDLE Bundle Structure                  FAIL  (bundle.decisions[] is empty)\n"),
  });
  // Covers all four glyphs. The label with "é" has 31 characters and gets one space of filling
  // although it is 32 bytes long; the 33-character label is written whole, followed by the two
  // separating spaces. The id loses its prefix and keeps "été-2024-lon", 12 characters. The empty
  // profile is a string, so it is shown empty and not as "commercial".
  cases.push_back({
      .name = "notes, glyphs and label widths",
      .bundle = R"({"bundle_id": "bundle-été-2024-long", "cryptographic_profile": ""})",
      .results = {result("EC-1", "Pre-Execution Policy Bind", Verdict::Inconclusive, ""),
                  result("EC-2", "Décision-Time Model Fingerprint", Verdict::PassWithWarnings,
                         "line one\nline two \"q\" | \\"),
                  result("EC-X", "A label that is thirty-three long", Verdict::Fail),
                  result("FED", "Federal Profile Enforcement", Verdict::Pass, "ok")},
      .overall = Verdict::Fail,
      .expected = summary_of("été-2024-lon…", "", "FAIL",
                             "    ? EC-1 Pre-Execution Policy Bind         INCONCLUSIVE  ()\n"
                             "    ⚠ EC-2 Décision-Time Model Fingerprint   PASS WITH WARNINGS"
                             "  (line one\nline two \"q\" | \\)\n"
                             "    ✗ EC-X A label that is thirty-three long  FAIL\n"
                             "    ✓ FED Federal Profile Enforcement       PASS  (ok)\n"),
  });
  // Even a one-character id is followed by "…".
  cases.push_back({
      .name = "empty list",
      .bundle = R"({"bundle_id": "x", "cryptographic_profile": "federal"})",
      .results = {},
      .overall = Verdict::Pass,
      .expected = summary_of("x…", "federal", "PASS", ""),
  });
  return cases;
}

TEST(RenderSummary, WritesEveryResultLineInTheFixedFrame) {
  for (const RenderCase& c : summary_cases()) {
    SCOPED_TRACE(c.name);
    std::optional<json::JsonDocument> bundle = test_support::parse_fixture(c.bundle);
    // A bundle that does not parse ends the whole test, because ASSERT_TRUE returns from it; a
    // text that differs only marks its case, and the loop goes on.
    ASSERT_TRUE(bundle);
    EXPECT_EQ(render_summary(c.results, c.overall, bundle->root()), c.expected);
  }
}

std::string report_of(std::string_view shown_id, std::string_view profile, std::string_view overall,
                      std::string_view rows) {
  std::string text =
      "# K4Z Portability Verifier — Report\n"
      "\n"
      "- **Bundle ID:** `";
  text.append(shown_id)
      .append("`\n- **Profile:** ")
      .append(profile)
      .append(
          "\n"
          "- **Substrate:** OZK v0.2\n"
          "- **Verifier:** k4z-verify v0.2-alpha-preview\n"
          "\n"
          "---\n"
          "\n"
          "## Overall verdict: ");
  text.append(overall).append(
      "\n"
      "\n"
      "---\n"
      "\n"
      "## Per evidence control\n"
      "\n"
      "| EC | Control | Verdict | Note |\n"
      "|---|---|---|---|\n");
  // The rows must follow the table's separator line directly, as a blank line there would end the
  // Markdown table. Each row ends with its own line break.
  text.append(rows).append(
      "\n"
      "---\n"
      "\n"
      "## Independence claim\n"
      "\n"
      "> **This verification was performed independently of K4Z.**\n"
      ">\n"
      "> No K4Z endpoint was contacted during this run.\n"
      "> The reader can reproduce this output by running\n"
      "> `k4z-verify bundle.json --mode report` against this bundle.\n"
      "> The output bytes will be identical.\n"
      "\n"
      "---\n"
      "\n"
      "**Same bundle. Two independent verification paths. Same result.**\n"
      "\n"
      "*Reproducibility window: indefinite. Bundle + verifier + conformance vectors verify the "
      "same way years from now.*\n");
  return text;
}

std::vector<RenderCase> report_cases() {
  std::vector<RenderCase> cases;
  cases.push_back({
      .name = "bundle structure failure",
      .bundle = "[]",
      .results = {result("BUNDLE", "Bundle Structure", Verdict::Fail,
                         "bundle.decisions[] is empty")},
      .overall = Verdict::Fail,
      .expected =
          report_of("<unset>…", "commercial", "FAIL",
                    "| BUNDLE | Bundle Structure | **FAIL** | bundle.decisions[] is empty |\n"),
  });
  // Each bar in a note gets a backslash, since a bare one would start a new cell: the EC-3 note
  // has 8 bytes, 4 of them bars, and is written in 12. The bar in the profile stays as it is,
  // because that line is a list item and not a table row.
  cases.push_back({
      .name = "note cells",
      .bundle = R"({"bundle_id": "abc", "cryptographic_profile": "a|b"})",
      .results = {result("EC-1", "Pre-Execution Policy Bind", Verdict::Pass),
                  result("EC-2", "Decision-Time Model Fingerprint", Verdict::Inconclusive, ""),
                  result("EC-3", "Time-Bound Authority", Verdict::Fail, "a|b\\|c||"),
                  result("EC-4", "Calibrated Abstention Bind", Verdict::PassWithWarnings,
                         "*x* `y` \\n\nnext \"q\" é\x01")},
      .overall = Verdict::Fail,
      .expected = report_of("abc…", "a|b", "FAIL",
                            "| EC-1 | Pre-Execution Policy Bind | **PASS** | — |\n"
                            "| EC-2 | Decision-Time Model Fingerprint | **INCONCLUSIVE** |  |\n"
                            "| EC-3 | Time-Bound Authority | **FAIL** | a\\|b\\\\|c\\|\\| |\n"
                            "| EC-4 | Calibrated Abstention Bind | **PASS WITH WARNINGS** | "
                            "*x* `y` \\n\nnext \"q\" é\x01 |\n"),
  });
  // Taking the prefix off "bundle-" leaves nothing, so the "…" stands alone between the
  // backquotes.
  cases.push_back({
      .name = "empty list",
      .bundle = R"({"bundle_id": "bundle-", "cryptographic_profile": ""})",
      .results = {},
      .overall = Verdict::Pass,
      .expected = report_of("…", "", "PASS", ""),
  });
  return cases;
}

TEST(RenderReport, WritesOneRowPerResultAndEscapesBarsInNotes) {
  for (const RenderCase& c : report_cases()) {
    SCOPED_TRACE(c.name);
    std::optional<json::JsonDocument> bundle = test_support::parse_fixture(c.bundle);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(render_report(c.results, c.overall, bundle->root()), c.expected);
  }
}

std::vector<RenderCase> forensic_cases() {
  std::vector<RenderCase> cases;
  cases.push_back({
      .name = "bundle structure failure",
      .bundle = "42",
      .results = {result("BUNDLE", "Bundle Structure", Verdict::Fail,
                         "bundle.decisions[] is empty")},
      .overall = Verdict::Fail,
      .expected = R"({
  "verifier_version": "k4z-verify v0.2-alpha-preview",
  "bundle_id": "<unset>",
  "cryptographic_profile": "commercial",
  "overall_verdict": "FAIL",
  "k4z_contact_log": [],
  "per_ec": {
    "BUNDLE": { "label": "Bundle Structure", "verdict": "FAIL", "note": "bundle.decisions[] is empty" }
  }
}
)",
  });
  cases.push_back({
      .name = "escaped texts, absent and empty notes, FED last",
      .bundle = R"({"bundle_id": "bundle-\"x\"\\é\u001b", "cryptographic_profile": "fed\teral"})",
      .results = {result("EC-4", "Calibrated Abstention Bind", Verdict::Pass),
                  result("EC-2", "Decision-Time Model Fingerprint", Verdict::Inconclusive, ""),
                  result("FED", "Federal Profile Enforcement", Verdict::Fail,
                         "a|b \\| \"c\"\nd é\x01/")},
      .overall = Verdict::Fail,
      .expected = R"({
  "verifier_version": "k4z-verify v0.2-alpha-preview",
  "bundle_id": "bundle-\"x\"\\é\u001b",
  "cryptographic_profile": "fed\teral",
  "overall_verdict": "FAIL",
  "k4z_contact_log": [],
  "per_ec": {
    "EC-4": { "label": "Calibrated Abstention Bind", "verdict": "PASS", "note": "" },
    "EC-2": { "label": "Decision-Time Model Fingerprint", "verdict": "INCONCLUSIVE", "note": "" },
    "FED": { "label": "Federal Profile Enforcement", "verdict": "FAIL", "note": "a|b \\| \"c\"\nd é\u0001/" }
  }
}
)",
  });
  // With no results, the object opens and closes on two lines, which is still valid JSON.
  cases.push_back({
      .name = "empty list",
      .bundle = R"({"bundle_id": "", "cryptographic_profile": ""})",
      .results = {},
      .overall = Verdict::PassWithWarnings,
      .expected = R"({
  "verifier_version": "k4z-verify v0.2-alpha-preview",
  "bundle_id": "",
  "cryptographic_profile": "",
  "overall_verdict": "PASS WITH WARNINGS",
  "k4z_contact_log": [],
  "per_ec": {
  }
}
)",
  });
  return cases;
}

TEST(RenderForensic, WritesTheFixedLayoutWithEscapedTexts) {
  for (const RenderCase& c : forensic_cases()) {
    SCOPED_TRACE(c.name);
    std::optional<json::JsonDocument> bundle = test_support::parse_fixture(c.bundle);
    ASSERT_TRUE(bundle);
    std::string text = render_forensic(c.results, c.overall, bundle->root());
    EXPECT_EQ(text, c.expected);
    // Parsing the output checks the expected text too: a case written with a JSON mistake could
    // match and still be wrong.
    EXPECT_TRUE(json::parse_json(text).document) << "not valid JSON";
  }
}

// Notes carry bundle texts of any length and the renderings escape them: each rendering is written
// into the one buffer it reserves, since outgrowing it doubles the buffer (a note of megabytes
// left megabytes spare, and the copy's pages besides).
TEST(Renderings, ReserveWhatTheirEscapedTextsTake) {
  constexpr std::size_t LONG = std::size_t{1} << 20;
  std::string controls_id = R"({"bundle_id": ")";
  // Each pass adds six bytes of JSON that decode to one control byte. The 131,072 passes make an
  // id of 128 KiB, which the forensic document escapes back to 768 KiB, so reserving only its
  // decoded size would fall far short.
  for (std::size_t i = 0; i < LONG / 8; ++i) controls_id += R"(\u0001)";
  controls_id += R"("})";
  struct ReserveCase {
    std::string_view name;
    Renderer render;
    std::string bundle;
    std::string note;
  };
  // The notes grow by different factors: bars double in the report and quotes double in the
  // forensic document, control bytes there take six bytes each (1 MiB becomes 6 MiB), and the
  // summary writes bars unchanged. A reservation that used one factor for all would miss in some
  // case.
  const ReserveCase cases[] = {
      {"report, bars", render_report, "{}", std::string(LONG, '|')},
      {"forensic, controls", render_forensic, "{}", std::string(LONG, '\x01')},
      {"forensic, quotes", render_forensic, "{}", std::string(LONG, '"')},
      {"forensic, an id of controls", render_forensic, controls_id, "short"},
      {"summary, bars", render_summary, "{}", std::string(LONG, '|')},
  };
  for (const ReserveCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<json::JsonDocument> bundle = test_support::parse_fixture(c.bundle);
    ASSERT_TRUE(bundle);
    std::vector<ControlResult> results = loan_review_results();
    results[4].note = c.note;
    // The returned string must still own the buffer that was reserved. Returning a local string by
    // move or elision keeps it, whereas a copy could allocate a buffer of another size and make
    // the capacity check below meaningless.
    const std::string text = c.render(results, Verdict::PassWithWarnings, bundle->root());
    // Shows that the text outgrew the note it carries, so the capacity is not measured on a
    // rendering that left the note out.
    EXPECT_GT(text.size(), c.note.size());
    // What is left over is the frame's allowance (4 KiB) less the frame itself.
    EXPECT_LT(text.capacity() - text.size(), std::size_t{4096});
  }
}

}  // namespace
}  // namespace k4z
