// Runs the built k4z-verify on hostile inputs: huge, deep, repetitive or odd documents generated
// here into a temporary directory. Checks whole outcomes and the child's peak resident memory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support.h"

// Peaks mean nothing under the sanitizer.
constexpr bool MEASURES_MEMORY = !k4z::test_support::UNDER_ADDRESS_SANITIZER;

namespace {

using namespace std::string_literals;
using k4z::test_support::example_path;
using k4z::test_support::expected;
using k4z::test_support::Outcome;
using k4z::test_support::read_file;
using k4z::test_support::replaced;

constexpr std::size_t MiB = std::size_t{1} << 20;
// What the program needs whatever its input: code, libraries, stack and small buffers, and the
// few megabytes of this test process that the child starts as a copy of.
constexpr std::size_t FIXED_COST = 32 * MiB;

std::string loan_review() {
  return read_file(example_path("loan-review.json"));
}
std::string federal_pass() {
  return read_file(example_path("federal-pass.json"));
}

// `text` with what stands between `open` and the next `close` replaced by `to`.
std::string replaced_between(std::string text, std::string_view open, char close,
                             std::string_view to) {
  std::size_t from = text.find(open);
  EXPECT_NE(from, std::string::npos) << open;
  if (from == std::string::npos) return text;
  from += open.size();
  text.replace(from, text.find(close, from) - from, to);
  return text;
}

// A fresh directory under /tmp, removed with its contents when the test ends.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/k4z-adversarial-XXXXXX";
    EXPECT_NE(mkdtemp(name), nullptr) << std::strerror(errno);
    path_ = name;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// A generated input, written piece by piece, so that no large input is ever held in this
// process (see run_verifier).
class InputFile {
 public:
  explicit InputFile(std::string path) : path_(std::move(path)), out_(path_, std::ios::binary) {}
  InputFile& operator<<(std::string_view text) {
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    size_ += text.size();
    return *this;
  }
  InputFile& repeat(std::string_view piece, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) *this << piece;
    return *this;
  }
  // Closes the file; returns its path.
  const std::string& close() {
    out_.close();
    EXPECT_TRUE(out_) << path_;
    return path_;
  }
  std::size_t size() const { return size_; }

 private:
  std::string path_;
  std::ofstream out_;
  std::size_t size_ = 0;
};

using Generator = std::function<void(InputFile&)>;

// Writes `text` with each "@@" in it replaced, in order, by what the next generator writes.
void write_spliced(InputFile& file, std::string_view text, const std::vector<Generator>& parts) {
  for (const Generator& part : parts) {
    std::size_t at = text.find("@@");
    ASSERT_NE(at, std::string_view::npos);
    file << text.substr(0, at);
    part(file);
    text.remove_prefix(at + 2);
  }
  EXPECT_EQ(text.find("@@"), std::string_view::npos);
  file << text;
}

// Runs the program on the file at `path` in `mode`, standard input from /dev/null.
Outcome run_verifier(const std::string& path, std::string_view mode) {
  return k4z::test_support::run_verifier({.args = {"--mode", std::string(mode), path}});
}

void expect_peak_within(const Outcome& outcome, std::size_t input_size, std::size_t budget) {
  if (!MEASURES_MEMORY) return;
  EXPECT_LE(outcome.peak_bytes, budget)
      << "peak " << outcome.peak_bytes / MiB << " MiB for an input of " << input_size / MiB
      << " MiB; budget " << budget / MiB << " MiB";
}

std::size_t three_times(std::size_t input_size) {
  return 3 * input_size + FIXED_COST;
}

// Compares two long texts without printing them: reports the sizes and the first difference.
void expect_same_long_text(const std::string& actual, const std::string& wanted) {
  if (actual == wanted) return;
  std::size_t common = std::min(actual.size(), wanted.size());
  std::size_t at = 0;
  while (at < common && actual[at] == wanted[at]) ++at;
  ADD_FAILURE() << "texts of " << actual.size() << " and " << wanted.size()
                << " bytes differ from byte " << at << ": "
                << testing::PrintToString(actual.substr(at, 60)) << " instead of "
                << testing::PrintToString(wanted.substr(at, 60));
}

// ---- nesting far beyond the limit ----

TEST(Adversarial, HundredMegabytesOfBracketsStopAtTheDepthLimit) {
  TempDir dir;
  InputFile input(dir.file("brackets.json"));
  input.repeat(std::string(MiB, '['), 100);
  Outcome outcome = run_verifier(input.close(), "summary");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "k4z-verifier: bundle is not valid JSON: recursion limit exceeded at line 1 column "
            "128\n");
  EXPECT_EQ(outcome.status, 2);
  // A regular file is mapped and its pages are all resident (and all read, to check UTF-8), so
  // the input counts once. Nothing more may grow with it: a tree would cost 8 bytes a bracket.
  expect_peak_within(outcome, input.size(), input.size() + FIXED_COST);
}

// ---- objects with a million members ----

constexpr std::size_t MILLION = 1'000'000;

// "m0": 0, "m1": 1, ... without a trailing comma.
Generator distinct_members(std::size_t count) {
  return [count](InputFile& file) {
    for (std::size_t i = 0; i < count; ++i) {
      std::string n = std::to_string(i);
      file << (i == 0 ? "\"m" : ",\"m") << n << "\":" << n;
    }
  };
}

// `member` `count` times, each followed by a comma.
Generator repeated_member(std::string member, std::size_t count) {
  return [member = std::move(member) + ",", count](InputFile& file) { file.repeat(member, count); };
}

struct HugeObjectCase {
  std::string_view name;
  std::string bundle;  // With "@@" where the members go.
  Generator members;
  std::string_view mode;
  std::string out;
};

std::vector<HugeObjectCase> huge_object_cases() {
  const std::string bundle = loan_review();
  const std::string id_member = R"("bundle_id": "bundle-loan-review-q2-17",)";
  // The members go first in the bundle, with the bundle's id moved behind them.
  std::string top_distinct = replaced(bundle, id_member, "@@,");
  top_distinct.insert(top_distinct.rfind('}'), "," + id_member.substr(0, id_member.size() - 1));
  // A key given first as one value, a million times as another and last as a third.
  std::string top_repeated = replaced(
      bundle, id_member,
      id_member + R"("cryptographic_profile": "commercial", @@ "cryptographic_profile": "final",)");
  const std::string decision_open = "\"decisions\": [\n    {";
  std::string in_decision = replaced(bundle, decision_open, decision_open + "@@,");
  std::string in_decision_repeated =
      replaced(bundle, decision_open, decision_open + R"("result_citation_bind": 0, @@)");
  return {
      {"a million members, then the bundle id", top_distinct, distinct_members(MILLION), "forensic",
       expected("loan-review.forensic.json")},
      {"a million members of the decision", in_decision, distinct_members(MILLION), "summary",
       expected("loan-review.summary.txt")},
      {"the profile a million times", top_repeated,
       repeated_member(R"("cryptographic_profile": "x")", MILLION), "report",
       replaced(expected("loan-review.report.md"), "- **Profile:** commercial\n",
                "- **Profile:** final\n")},
      {"the citations a million times in the decision", in_decision_repeated,
       repeated_member(R"("result_citation_bind": [1])", MILLION), "forensic",
       expected("loan-review.forensic.json")},
  };
}

TEST(Adversarial, ObjectsWithAMillionMembersAreJudgedByTheirLastValues) {
  TempDir dir;
  for (const HugeObjectCase& c : huge_object_cases()) {
    SCOPED_TRACE(c.name);
    InputFile input(dir.file("members.json"));
    write_spliced(input, c.bundle, {c.members});
    Outcome outcome = run_verifier(input.close(), c.mode);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
    // Repeated keys of a large object are found through a table of its key nodes: 8 bytes or
    // less a key on top of the tree's 16 (a node for the key and one for the value).
    expect_peak_within(outcome, input.size(), three_times(input.size()));
  }
}

// ---- long strings and strings of escapes ----

TEST(Adversarial, AHundredMegabyteBundleIdIsWrittenWhole) {
  TempDir dir;
  // An odd period, so that a piece copied twice or dropped cannot go unnoticed.
  const std::string period = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-";
  constexpr std::size_t PERIODS = 100 * MILLION / 63;
  ASSERT_EQ(period.size(), 63u);
  const std::string short_id = "bundle-loan-review-q2-17";
  InputFile input(dir.file("long-id.json"));
  write_spliced(input, replaced(loan_review(), short_id, "@@"),
                {[&](InputFile& file) { file.repeat(period, PERIODS); }});
  Outcome outcome = run_verifier(input.close(), "forensic");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);

  const std::string wanted = expected("loan-review.forensic.json");
  const std::size_t id_at = wanted.find(short_id);
  const std::size_t id_size = period.size() * PERIODS;
  ASSERT_EQ(outcome.out.size(), wanted.size() - short_id.size() + id_size);
  EXPECT_EQ(outcome.out.compare(0, id_at, wanted, 0, id_at), 0);
  EXPECT_EQ(
      outcome.out.compare(id_at + id_size, std::string::npos, wanted, id_at + short_id.size()), 0);
  std::size_t wrong_periods = 0;
  for (std::size_t at = id_at; at < id_at + id_size; at += period.size()) {
    if (outcome.out.compare(at, period.size(), period) != 0) ++wrong_periods;
  }
  EXPECT_EQ(wrong_periods, 0u);
  // The mapped input, and the document's old and new buffers while it grows past the id.
  expect_peak_within(outcome, input.size(), three_times(input.size()));
}

TEST(Adversarial, ABundleIdOfAMillionEscapeRunsIsDecodedAndReEscaped) {
  // Surrogate pair, line feed, Latin letter, quotation mark, reverse solidus, solidus, tab, a
  // control character and DEL, as the bundle writes them and as the forensic document does.
  constexpr std::string_view ESCAPED = R"(\ud83d\ude00\n\u00e9\"\\\/\t\u0001\u007f)";
  constexpr std::string_view FORENSIC = "😀\\né\\\"\\\\/\\t\\u0001\x7f";
  TempDir dir;
  const std::string short_id = "bundle-loan-review-q2-17";
  InputFile input(dir.file("escapes.json"));
  write_spliced(input, replaced(loan_review(), short_id, "@@"),
                {[&](InputFile& file) { file.repeat(ESCAPED, MILLION); }});
  Outcome outcome = run_verifier(input.close(), "forensic");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
  std::string id;
  for (std::size_t i = 0; i < MILLION; ++i) id.append(FORENSIC);
  expect_same_long_text(outcome.out, replaced(expected("loan-review.forensic.json"), short_id, id));
  expect_peak_within(outcome, input.size(), three_times(input.size()));
}

// ---- a Federal bundle as deep as the reader allows ----

constexpr int DEEPEST = 127;
constexpr std::size_t KEY_SIZE = 1000;
// Every hash name the Federal profile checks, at every level.
constexpr auto& HASH_NAMES = k4z::test_support::FEDERAL_HASH_KEYS_SPELT_OUT;

// A key of KEY_SIZE bytes that ends in `ending`.
std::string long_key(std::string_view ending, char fill) {
  return std::string(KEY_SIZE - ending.size(), fill).append(ending);
}

// The key that leads from nesting level `level - 1` into level `level`.
std::string nested_key(int level) {
  return long_key("-level-" + std::to_string(level), 'n');
}

// The member of the bundle's top object that holds levels 2 to DEEPEST, each with a hash of
// every kind under a long key, an allowed algorithm and the next level under another long key.
// The very last hash is `last_hash`; every other is of the required width.
Generator deep_federal_member(std::string last_hash) {
  return [last_hash = std::move(last_hash)](InputFile& file) {
    const std::string hash(96, 'a');
    for (int level = 2; level <= DEEPEST; ++level) {
      file << "\"" << nested_key(level) << "\": {";
      for (std::string_view name : HASH_NAMES) {
        bool last = level == DEEPEST && name == HASH_NAMES[std::size(HASH_NAMES) - 1];
        file << "\"" << long_key(name, 'k') << "\": \"" << (last ? last_hash : hash) << "\", ";
      }
      file << R"("algorithm": "SLH-DSA-SHA2-128f")" << (level < DEEPEST ? ", " : "");
    }
    file.repeat("}", DEEPEST - 1);
  };
}

std::string deepest_hash_path() {
  std::string path = "$";
  for (int level = 2; level <= DEEPEST; ++level) path.append(".").append(nested_key(level));
  return path.append(".").append(long_key(HASH_NAMES[std::size(HASH_NAMES) - 1], 'k'));
}

TEST(Adversarial, ADeepFederalBundleWithLongKeysIsWalkedWhole) {
  const std::string bundle =
      replaced(federal_pass(), "\n  \"envelope_signatures\"", "\n  @@,\n  \"envelope_signatures\"");
  const std::string pass_summary = expected("federal-pass.summary.txt");
  std::string fail_summary = replaced(pass_summary, "OVERALL: PASS\n", "OVERALL: FAIL\n");
  fail_summary = replaced(
      fail_summary,
      "    ✓ FED Federal Profile Enforcement       PASS  (Locks 1, 3, 4, 5 verified "
      "(envelope-set, algorithm allow-list, no FALCON, SHA3-384 widths).)\n",
      "    ✗ FED Federal Profile Enforcement       FAIL  (PROFILE_MISMATCH: hash hex at " +
          deepest_hash_path() +
          " is 64 chars; Federal requires 96 (SHA3-384). Remediation: Re-hash all canonical "
          "surfaces using SHA3-384 (k4z-canonical-json::HashProfile::Sha3_384). A 64-char hex "
          "value indicates SHA3-256 (Commercial profile); Federal profile requires 96-char "
          "SHA3-384.)\n");
  struct DeepCase {
    std::string_view name;
    std::string last_hash;
    const std::string& out;
    int status;
  };
  const DeepCase cases[] = {
      {"every hash of 96 hex digits", std::string(96, 'f'), pass_summary, 0},
      {"the deepest hash of 64", std::string(64, 'f'), fail_summary, 3},
  };
  TempDir dir;
  for (const DeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    InputFile input(dir.file("deep.json"));
    write_spliced(input, bundle, {deep_federal_member(c.last_hash)});
    Outcome outcome = run_verifier(input.close(), "summary");
    expect_same_long_text(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, c.status);
    // Paths are not kept per value: a list of them would hold about 126 levels x 11 values x
    // 63 KB on average, some 90 MB, against a document of 1.5 MB.
    expect_peak_within(outcome, input.size(), three_times(input.size()));
  }
}

// ---- half a million evidence items and citations ----

constexpr std::size_t HALF_MILLION = 500'000;

TEST(Adversarial, HalfAMillionCitationsAreMatchedAgainstHalfAMillionItems) {
  std::string bundle = replaced_between(loan_review(), "\"evidence_set\": [", ']', "@@");
  bundle = replaced_between(bundle, "\"citation_set\": [", ']', "@@");
  const Generator evidence = [](InputFile& file) {
    for (std::size_t i = 0; i < HALF_MILLION; ++i) {
      file << (i == 0 ? "" : ",") << R"({"evidence_id": "ev-)" << std::to_string(i) << "\"}";
    }
  };
  // Newest first, so that no scan can profit from the evidence order; the last one names
  // `last_cited`.
  const auto citations = [](std::string last_cited) -> Generator {
    return [last_cited = std::move(last_cited)](InputFile& file) {
      for (std::size_t i = HALF_MILLION; i-- > 1;) {
        file << R"({"cited_evidence_id": "ev-)" << std::to_string(i) << "\"},";
      }
      file << R"({"cited_evidence_id": ")" << last_cited << "\"}";
    };
  };
  std::string all_found = replaced(expected("loan-review.summary.txt"), "PASS  (3 evidence chunks)",
                                   "PASS  (500000 evidence chunks)");
  std::string unknown_last = replaced(all_found, "OVERALL: PASS WITH WARNINGS", "OVERALL: FAIL");
  all_found = replaced(all_found, "PASS  (2 citations)", "PASS  (500000 citations)");
  unknown_last =
      replaced(unknown_last, "    ✓ EC-8 Result-Citation Bind              PASS  (2 citations)",
               "    ✗ EC-8 Result-Citation Bind              FAIL  (citation references "
               "unknown evidence_id ev-500000 (cross-EC contract violation))");
  struct CitationCase {
    std::string_view name;
    Generator citations;
    const std::string& out;
    int status;
  };
  const CitationCase cases[] = {
      {"every citation found", citations("ev-0"), all_found, 0},
      {"the last citation unknown", citations("ev-500000"), unknown_last, 3},
  };
  TempDir dir;
  for (const CitationCase& c : cases) {
    SCOPED_TRACE(c.name);
    InputFile input(dir.file("citations.json"));
    write_spliced(input, bundle, {evidence, c.citations});
    Outcome outcome = run_verifier(input.close(), "summary");
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, c.status);
    expect_peak_within(outcome, input.size(), three_times(input.size()));
  }
}

// ---- NUL characters ----

TEST(Adversarial, NulCharactersAreKeptInIdsNotesAndKeys) {
  // A NUL inside the id, the provenance and a citation; a key that holds the profile's name and
  // then a NUL, which must not be taken for the profile; an evidence id and its citation that
  // both hold one and must match; a cited id that only begins like a known one.
  std::string bundle = replaced(loan_review(), R"("bundle-loan-review-q2-17",)",
                                R"("bundle-a\u0000b", "cryptographic_profile\u0000": "federal",)");
  bundle = replaced(bundle, R"("self_attested")", R"("self\u0000attested")");
  bundle = replaced(bundle, R"("evidence_id": "ev-income-statement")",
                    R"("evidence_id": "ev-income\u0000statement")");
  bundle = replaced(bundle, R"("cited_evidence_id": "ev-income-statement")",
                    R"("cited_evidence_id": "ev-income\u0000statement")");
  bundle = replaced(bundle, R"("cited_evidence_id": "ev-credit-report")",
                    R"("cited_evidence_id": "ev-credit-report\u0000forged")");

  std::string summary = expected("loan-review.summary.txt");
  summary = replaced(summary, "  Bundle ID:  loan-review-…\n", "  Bundle ID:  a\0b…\n"s);
  summary = replaced(summary, "  OVERALL: PASS WITH WARNINGS\n", "  OVERALL: FAIL\n");
  summary = replaced(summary,
                     "    ⚠ EC-2 Decision-Time Model Fingerprint   PASS WITH WARNINGS  (WARNING: "
                     "MODEL_FINGERPRINT_SIDECAR_MISSING (provenance=self_attested))\n",
                     "    ✓ EC-2 Decision-Time Model Fingerprint   PASS  "
                     "(provenance=self\0attested)\n"s);
  summary = replaced(summary, "    ✓ EC-8 Result-Citation Bind              PASS  (2 citations)\n",
                     "    ✗ EC-8 Result-Citation Bind              FAIL  (citation references "
                     "unknown evidence_id ev-credit-report\0forged (cross-EC contract "
                     "violation))\n"s);

  std::string report = expected("loan-review.report.md");
  report = replaced(report, "- **Bundle ID:** `loan-review-…`\n", "- **Bundle ID:** `a\0b…`\n"s);
  report =
      replaced(report, "## Overall verdict: PASS WITH WARNINGS\n", "## Overall verdict: FAIL\n");
  report = replaced(report,
                    "| EC-2 | Decision-Time Model Fingerprint | **PASS WITH WARNINGS** | WARNING: "
                    "MODEL_FINGERPRINT_SIDECAR_MISSING (provenance=self_attested) |\n",
                    "| EC-2 | Decision-Time Model Fingerprint | **PASS** | "
                    "provenance=self\0attested |\n"s);
  report = replaced(report, "| EC-8 | Result-Citation Bind | **PASS** | 2 citations |\n",
                    "| EC-8 | Result-Citation Bind | **FAIL** | citation references unknown "
                    "evidence_id ev-credit-report\0forged (cross-EC contract violation) |\n"s);

  std::string forensic = expected("loan-review.forensic.json");
  forensic = replaced(forensic, R"("bundle_id": "bundle-loan-review-q2-17",)",
                      R"("bundle_id": "bundle-a\u0000b",)");
  forensic = replaced(forensic, R"("overall_verdict": "PASS WITH WARNINGS",)",
                      R"("overall_verdict": "FAIL",)");
  forensic = replaced(forensic,
                      R"x("verdict": "PASS WITH WARNINGS", "note": "WARNING: )x"
                      R"x(MODEL_FINGERPRINT_SIDECAR_MISSING (provenance=self_attested)" })x",
                      R"("verdict": "PASS", "note": "provenance=self\u0000attested" })");
  forensic = replaced(forensic, R"("verdict": "PASS", "note": "2 citations" })",
                      R"x("verdict": "FAIL", "note": "citation references unknown evidence_id )x"
                      R"x(ev-credit-report\u0000forged (cross-EC contract violation)" })x");

  TempDir dir;
  InputFile input(dir.file("nul.json"));
  input << bundle;
  const std::string path = input.close();
  const std::pair<std::string_view, const std::string&> renderings[] = {
      {"summary", summary}, {"report", report}, {"forensic", forensic}};
  for (const auto& [mode, out] : renderings) {
    SCOPED_TRACE(mode);
    Outcome outcome = run_verifier(path, mode);
    EXPECT_EQ(outcome.out, out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 3);
  }
}

// ---- numbers at the edges of the double range ----

// 2^1024 - 2^970, halfway between the largest double and the next power of two: it rounds to
// even, which is infinity.
constexpr std::string_view HALFWAY_TO_INFINITY =
    "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797"
    "75872070963302864166928879109465555478519404026306574886715058206819089020007083836762738548"
    "45817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711"
    "559699508093042880177904174497792";
static_assert(HALFWAY_TO_INFINITY.size() == 309);

struct NumberCase {
  std::string name;
  std::string spelling;
  bool in_range;
};

std::vector<NumberCase> number_cases() {
  const std::string just_below = std::string(HALFWAY_TO_INFINITY).replace(308, 1, "1");
  const std::string million_zeros(MILLION, '0');
  return {
      {"1e308", "1e308", true},
      {"1e309", "1e309", false},
      {"-1e400", "-1e400", false},
      {"1e-400 underflows to zero", "1e-400", true},
      {"-0", "-0", true},
      {"20 digits", "12345678901234567890", true},
      {"308 nines", std::string(308, '9'), true},
      {"309 digits, 1e308", "1" + std::string(308, '0'), true},
      {"minus 309 nines", "-" + std::string(309, '9'), false},
      {"400 digits", "1" + std::string(399, '0'), false},
      {"largest double", "1.7976931348623157e308", true},
      {"just below halfway to infinity", just_below, true},
      {"halfway to infinity", std::string(HALFWAY_TO_INFINITY), false},
      {"above the largest double", "1.7976931348623159e308", false},
      {"exponent of 20 digits", "1e99999999999999999999", false},
      {"negative exponent of 20 digits", "1e-99999999999999999999", true},
      {"zero with a huge exponent", "0e99999999999999999999", true},
      {"a million zeros after the point, then 1e1000000", "0." + million_zeros + "1e1000000", true},
      {"1 and a million zeros, e-999692", "1" + million_zeros + "e-999692", true},
      {"1 and a million zeros, e-999691", "1" + million_zeros + "e-999691", false},
  };
}

TEST(Adversarial, NumbersOutOfRangeExactlyWhenTheirDoubleIsInfinite) {
  // The number stands alone on its line, so that the error's column is its length.
  const std::string anchor = "\"policy_commitment_ns\": ";
  const std::string bundle = replaced(loan_review(), anchor + "1719763500000000000",
                                      anchor.substr(0, anchor.size() - 1) + "\n@@");
  const std::string line_after = std::to_string(
      std::count(bundle.begin(), bundle.begin() + static_cast<std::ptrdiff_t>(bundle.find("@@")),
                 '\n') +
      1);
  const std::string summary = expected("loan-review.summary.txt");
  TempDir dir;
  for (const NumberCase& c : number_cases()) {
    SCOPED_TRACE(c.name);
    InputFile input(dir.file("number.json"));
    write_spliced(input, bundle, {[&](InputFile& file) { file << c.spelling; }});
    Outcome outcome = run_verifier(input.close(), "summary");
    if (c.in_range) {
      EXPECT_EQ(outcome.out, summary);
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(outcome.status, 0);
    } else {
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err,
                "k4z-verifier: bundle is not valid JSON: number out of range at line " +
                    line_after + " column " + std::to_string(c.spelling.size()) + "\n");
      EXPECT_EQ(outcome.status, 2);
    }
  }
}

}  // namespace
