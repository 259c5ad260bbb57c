// Runs the built k4z-verify as a process and compares its whole stdout, stderr and exit status.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace {

using k4z::test_support::data_path;
using k4z::test_support::example_path;
using k4z::test_support::expected;
using k4z::test_support::Launch;
using k4z::test_support::Outcome;
using k4z::test_support::read_file;
using k4z::test_support::replaced;
using k4z::test_support::run_verifier;
using k4z::test_support::Sink;

// Checks all three parts of one run with EXPECT rather than ASSERT, so a wrong stdout still lets
// stderr and the status be compared, and the loops that call this go on to their later cases. The
// comparison is of whole strings, so an extra or missing final newline fails it.
void expect_outcome(const Launch& launch, const std::string& out, const std::string& err,
                    int status) {
  Outcome outcome = run_verifier(launch);
  EXPECT_EQ(outcome.out, out);
  EXPECT_EQ(outcome.err, err);
  EXPECT_EQ(outcome.status, status);
}

// ---- renderings of whole bundles ----

struct RenderingCase {
  std::vector<std::string> args;
  // Text for standard input; the empty optional gives none, which differs from an empty string,
  // the input that means an empty stream.
  std::optional<std::string> input;
  // A view, so it has to name a string literal: the table is returned by value after the local
  // strings of rendering_cases() are gone. The args own their text and may be built from those
  // locals.
  std::string_view expected_file;
  int status;
};

std::vector<RenderingCase> rendering_cases() {
  const std::string loan_review = example_path("loan-review.json");
  const std::string federal = example_path("federal-pass.json");
  const std::string failing = data_path("bundles/failing.json");
  const std::string escapes = data_path("bundles/escapes.json");
  // The first Federal finding in the order of the tree, which a repeated key makes differ from
  // the text's: the earlier value under "a" (with FALCON) is replaced, and "a" stands before "b".
  const std::string repeated_keys = data_path("bundles/federal-repeated-keys.json");
  // The same bundle with the profile (and the only other "federal") spelt through escapes.
  const std::string escaped_profile = data_path("bundles/federal-escaped-profile.json");
  const std::string no_decisions = R"({"decisions": []})";
  // The rows vary how the same choices are spelt: "--mode x" or "--mode=x", the path before or
  // after the mode, bare or through --file, and no path for standard input. Some rows share an
  // expected file because their output must be identical byte for byte, as for the two Federal
  // bundles. "--mode=Summary" expects the report, so mode names are case-sensitive and an unknown
  // one falls back to the default. Input such as 42 or a lone string is valid JSON and renders as
  // a bundle without decisions, not as an error.
  return {
      {{loan_review, "--mode", "summary"}, {}, "loan-review.summary.txt", 0},
      {{loan_review}, {}, "loan-review.report.md", 0},
      {{"--mode=forensic", std::string("--file=").append(loan_review)},
       {},
       "loan-review.forensic.json",
       0},
      {{"--mode=summary", federal}, {}, "federal-pass.summary.txt", 0},
      {{"--mode", "report", "--file", federal}, {}, "federal-pass.report.md", 0},
      {{"--mode", "forensic"}, read_file(federal), "federal-pass.forensic.json", 0},
      {{"--mode=summary", failing}, {}, "failing.summary.txt", 3},
      {{failing}, {}, "failing.report.md", 3},
      {{failing, "--mode", "forensic"}, {}, "failing.forensic.json", 3},
      {{"--mode", "summary", escapes}, {}, "escapes.summary.txt", 3},
      {{"--mode", "report", escapes}, {}, "escapes.report.md", 3},
      {{"--mode", "forensic", escapes}, {}, "escapes.forensic.json", 3},
      {{"--mode", "summary", repeated_keys}, {}, "federal-repeated-keys.summary.txt", 3},
      {{repeated_keys}, {}, "federal-repeated-keys.report.md", 3},
      {{"--mode", "forensic", repeated_keys}, {}, "federal-repeated-keys.forensic.json", 3},
      {{"--mode", "summary", escaped_profile}, {}, "federal-repeated-keys.summary.txt", 3},
      {{escaped_profile}, {}, "federal-repeated-keys.report.md", 3},
      {{"--mode", "forensic", escaped_profile}, {}, "federal-repeated-keys.forensic.json", 3},
      {{"--mode", "summary"}, no_decisions, "no-decisions.summary.txt", 3},
      {{}, no_decisions, "no-decisions.report.md", 3},
      {{"--mode=forensic"}, no_decisions, "no-decisions.forensic.json", 3},
      {{"--mode=summary"}, "42", "no-decisions.summary.txt", 3},
      {{"--mode=Summary"}, R"(  {"decisions": {}}  )", "no-decisions.report.md", 3},
      {{"--mode", "forensic", "--help"}, R"("a string")", "no-decisions.forensic.json", 3},
  };
}

TEST(EndToEnd, PrintsTheRenderingOfTheChosenMode) {
  for (const RenderingCase& c : rendering_cases()) {
    SCOPED_TRACE(c.expected_file);
    // Standard error stays empty for status 3 too: a bundle that fails its checks is still a
    // complete rendering on stdout.
    expect_outcome({.args = c.args, .input = c.input}, expected(c.expected_file), "", c.status);
  }
}

// ---- the bundle's identity as each rendering shows it ----

struct IdentityCase {
  std::string_view members;  // JSON members added to an empty "decisions" array.
  // The id as the summary and report show it: one leading "bundle-" dropped, at most 12 characters
  // kept, and "…" added even when nothing was cut. So "bundle-bundle-x" gives "bundle-x…", and
  // "bundle-" gives "…" alone.
  std::string_view short_id;
  // The whole id, prefix included, spelt as it stands inside a JSON string, for the forensic
  // rendering.
  std::string_view escaped_id;
  std::string_view profile;
  // The same profile with JSON escapes, which the forensic rendering needs; the summary and report
  // print the decoded characters, a raw tab included.
  std::string_view escaped_profile;
};

// The accented and Japanese ids have 13 characters after any prefix and lose just the last, which
// shows that the cut counts characters, not bytes. An id that is missing or not a string becomes
// "<unset>". A missing or null profile becomes "commercial", while an empty string is kept as it
// is.
constexpr IdentityCase IDENTITY_CASES[] = {
    {R"("bundle_id": "bundle-abcdefghijkl")", "abcdefghijkl…", "bundle-abcdefghijkl", "commercial",
     "commercial"},
    {R"("bundle_id": "bundle-abcdefghijklm")", "abcdefghijkl…", "bundle-abcdefghijklm",
     "commercial", "commercial"},
    {R"("bundle_id": "abcdefghijkl")", "abcdefghijkl…", "abcdefghijkl", "commercial", "commercial"},
    {R"("bundle_id": "abcdefghijklm")", "abcdefghijkl…", "abcdefghijklm", "commercial",
     "commercial"},
    {R"("bundle_id": "bundle-bundle-x")", "bundle-x…", "bundle-bundle-x", "commercial",
     "commercial"},
    {R"("bundle_id": "bundle-")", "…", "bundle-", "commercial", "commercial"},
    {R"("bundle_id": "bundle-ünïcødé-ïd-12")", "ünïcødé-ïd-1…", "bundle-ünïcødé-ïd-12",
     "commercial", "commercial"},
    {R"("bundle_id": "日本語のバンドル識別子です")", "日本語のバンドル識別子で…",
     "日本語のバンドル識別子です", "commercial", "commercial"},
    {R"("bundle_id": "bundle-a\"b\\c\u0001")", "a\"b\\c\x01…", R"(bundle-a\"b\\c\u0001)",
     "commercial", "commercial"},
    {R"("bundle_id": 7, "cryptographic_profile": "federal")", "<unset>…", "<unset>", "federal",
     "federal"},
    {R"("cryptographic_profile": "")", "<unset>…", "<unset>", "", ""},
    {R"("cryptographic_profile": "Fédéral\t\"x\"")", "<unset>…", "<unset>", "Fédéral\t\"x\"",
     R"(Fédéral\t\"x\")"},
    {R"("cryptographic_profile": null, "bundle_id": ["bundle-x"])", "<unset>…", "<unset>",
     "commercial", "commercial"},
};

// The default third part ends the line; callers that must close a quote or backtick first pass
// their own ending with the newline in it.
std::string joined(std::string_view a, std::string_view b, std::string_view c = "\n") {
  std::string text(a);
  text.append(b).append(c);
  return text;
}

TEST(EndToEnd, ShowsTheBundleIdAndProfile) {
  for (const IdentityCase& c : IDENTITY_CASES) {
    SCOPED_TRACE(c.members);
    // The members follow a comma and precede the closing brace, so a row must hold at least one
    // member and no trailing comma.
    std::string input = std::string(R"({"decisions": [], )").append(c.members).append("}");
    // The expected text is the stored rendering of a bundle without decisions, with just the id
    // and profile lines exchanged, so a change to any other line of that rendering is made in the
    // stored file alone. Each pattern must match its line exactly, spacing included.
    std::string summary = replaced(expected("no-decisions.summary.txt"), "  Bundle ID:  <unset>…\n",
                                   joined("  Bundle ID:  ", c.short_id));
    summary = replaced(summary, "  Profile:    commercial\n", joined("  Profile:    ", c.profile));
    std::string report =
        replaced(expected("no-decisions.report.md"), "- **Bundle ID:** `<unset>…`\n",
                 joined("- **Bundle ID:** `", c.short_id, "`\n"));
    report = replaced(report, "- **Profile:** commercial\n", joined("- **Profile:** ", c.profile));
    std::string forensic =
        replaced(expected("no-decisions.forensic.json"), "  \"bundle_id\": \"<unset>\",\n",
                 joined("  \"bundle_id\": \"", c.escaped_id, "\",\n"));
    forensic = replaced(forensic, "  \"cryptographic_profile\": \"commercial\",\n",
                        joined("  \"cryptographic_profile\": \"", c.escaped_profile, "\",\n"));
    // Status 3 comes from the empty "decisions" array, whatever the id or profile. The run without
    // arguments also checks that report is the default mode.
    expect_outcome({.args = {"--mode=summary"}, .input = input}, summary, "", 3);
    expect_outcome({.args = {}, .input = input}, report, "", 3);
    expect_outcome({.args = {"--mode=forensic"}, .input = input}, forensic, "", 3);
  }
}

// ---- input that cannot be read or is not JSON ----

struct InputErrorCase {
  std::string name;
  Launch launch;
  std::string err;
};

std::vector<InputErrorCase> input_error_cases() {
  // A passing bundle offered on standard input beside a path that cannot be opened: were the
  // verifier to fall back to standard input, the run would print a rendering and not the error.
  // This covers an empty --file= and "-", which is taken as a file name.
  const std::string valid = read_file(example_path("loan-review.json"));
  const std::string read_error = "k4z-verifier: cannot read input: ";
  const std::string json_error = "k4z-verifier: bundle is not valid JSON: ";
  const std::string missing = read_error + "No such file or directory (os error 2)\n";
  // The bytes C0 AF can never occur in valid UTF-8, and they count as a read error, not a JSON
  // one. Columns count from 1, so the x in "{} x" is at column 4; empty input is reported at
  // column 0.
  return {
      {"missing file", {.args = {data_path("no-such-bundle.json")}, .input = valid}, missing},
      {"directory",
       {.args = {"--mode", "summary", "--file", data_path("bundles")}},
       read_error + "Is a directory (os error 21)\n"},
      {"empty path", {.args = {"--file=", "--mode=forensic"}, .input = valid}, missing},
      {"- names a file", {.args = {"-"}, .input = valid, .directory = data_path("")}, missing},
      {"file not UTF-8",
       {.args = {"--mode=summary", data_path("input/invalid-utf8.json")}},
       read_error + "stream did not contain valid UTF-8\n"},
      {"standard input not UTF-8",
       {.args = {"--mode=forensic"}, .input = "{\"bundle_id\": \"\xc0\xaf\"}"},
       read_error + "stream did not contain valid UTF-8\n"},
      {"JSON error in a file",
       {.args = {data_path("input/trailing-comma.json")}},
       json_error + "trailing comma at line 2 column 19\n"},
      {"JSON error on standard input",
       {.args = {"--mode", "summary"}, .input = "{} x"},
       json_error + "trailing characters at line 1 column 4\n"},
      {"empty standard input",
       {.args = {}, .input = ""},
       json_error + "EOF while parsing a value at line 1 column 0\n"},
  };
}

TEST(EndToEnd, RefusesUnreadableInputWithStatusTwo) {
  for (const InputErrorCase& c : input_error_cases()) {
    SCOPED_TRACE(c.name);
    // Nothing may reach stdout, and the message is the same plain text in every mode, forensic
    // included.
    expect_outcome(c.launch, "", c.err, 2);
  }
}

// ---- output that cannot be written ----

struct OutputFailureCase {
  std::string_view mode;
  Sink out;
  std::string_view system_text;
};

// A write to a pipe without a reader raises SIGPIPE, which by default kills the process silently.
// The "Broken pipe" rows therefore hold only while the verifier keeps that signal from ending it
// and sees the failed write instead.
constexpr OutputFailureCase OUTPUT_FAILURE_CASES[] = {
    {"summary", Sink::DevFull, "No space left on device (os error 28)"},
    {"report", Sink::DevFull, "No space left on device (os error 28)"},
    {"forensic", Sink::DevFull, "No space left on device (os error 28)"},
    {"summary", Sink::ClosedPipe, "Broken pipe (os error 32)"},
    {"report", Sink::ClosedPipe, "Broken pipe (os error 32)"},
    {"forensic", Sink::ClosedPipe, "Broken pipe (os error 32)"},
};

TEST(EndToEnd, FailedStdoutEndsWithStatus101) {
  for (const OutputFailureCase& c : OUTPUT_FAILURE_CASES) {
    // Both traces are needed to name a row, since each mode and each system text occurs in
    // several.
    SCOPED_TRACE(c.system_text);
    SCOPED_TRACE(c.mode);
    // This bundle passes with status 0 when stdout works, so 101 can come only from the failed
    // write.
    Launch launch = {.args = {"--mode", std::string(c.mode), example_path("loan-review.json")},
                     .out = c.out};
    expect_outcome(launch, "", joined("k4z-verifier: failed printing to stdout: ", c.system_text),
                   101);
  }
}

// With stderr unwritable the message is lost, so both streams are empty and the status alone tells
// of the failure: 101 replaces the 2 that an input error gives otherwise. One run fails on opening
// the file, the other on the unfinished JSON "{".
TEST(EndToEnd, FailedStderrOnAnInputErrorEndsWithStatus101) {
  expect_outcome({.args = {data_path("no-such-bundle.json")}, .err = Sink::DevFull}, "", "", 101);
  expect_outcome({.args = {}, .input = "{", .err = Sink::ClosedPipe}, "", "", 101);
}

}  // namespace
