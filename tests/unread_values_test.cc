// What the verifier does not read must not change what it says: numbers at the edge of the
// double range fail the same wherever they stand, and the Federal paths found while the text is
// read are those a walk over the whole tree finds.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "k4z/verify.h"
#include "verify/verify_within.h"

namespace k4z {
namespace {

// The largest double, 2^1024 - 2^971, and the number halfway from it to 2^1024: a number from
// halfway up rounds to infinity, one below it to the largest double.
constexpr std::string_view LARGEST_DOUBLE =
    "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955"
    "86327668781715404589535143824642343213268894641827684675467035375169860499105765512820762"
    "45490090389328944075868508455133942304583236903222948165808559332123348274797826204144723"
    "168738177180919299881250404026184124858368";
constexpr std::string_view HALFWAY_TO_INFINITY =
    "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901"
    "79775872070963302864166928879109465555478519404026306574886715058206819089020007083836762"
    "73854845817711531764475730270069855571366959622842914819860834936475292719074168444365510"
    "704342711559699508093042880177904174497792";
static_assert(LARGEST_DOUBLE.size() == 309 && HALFWAY_TO_INFINITY.size() == 309);

// `digits` plus or minus one in its last place (no carry or borrow arises in these).
std::string last_digit_moved(std::string_view digits, int by) {
  std::string moved(digits);
  moved.back() = static_cast<char>(moved.back() + by);
  return moved;
}

struct EdgeNumber {
  std::string name;
  std::string spelling;
  bool in_range;
};

// `digits` with a minus sign before it.
std::string negated(std::string_view digits) {
  std::string out = "-";
  out.append(digits);
  return out;
}

std::vector<EdgeNumber> edge_numbers() {
  const std::string nines(309, '9');
  return {
      {"just above the largest double", last_digit_moved(LARGEST_DOUBLE, 1), true},
      {"just below halfway to infinity", last_digit_moved(HALFWAY_TO_INFINITY, -1), true},
      {"halfway to infinity", std::string(HALFWAY_TO_INFINITY), false},
      {"just above halfway to infinity", last_digit_moved(HALFWAY_TO_INFINITY, 1), false},
      {"309 nines", nines, false},
      {"minus 309 nines", negated(nines), false},
      {"minus halfway to infinity", negated(HALFWAY_TO_INFINITY), false},
      {"minus just below halfway", negated(last_digit_moved(HALFWAY_TO_INFINITY, -1)), true},
  };
}

// Where a number can stand: "@@" marks it. A place whose mark is on another line than the first
// spells out the mark's line and column as the reader counts them (carriage returns are not
// line ends).
struct Place {
  std::string_view name;
  std::string_view text;
  int line = 0;
  int column = 0;
};

const Place PLACES[] = {
    {"a member a check reads", R"({"decisions": [{"policy_bind": {"policy_commitment_ns": @@}}]})"},
    {"an unread member of the bundle", R"({"decisions": [{}], "unread_member": @@})"},
    {"an element past the first of an unread array",
     R"({"decisions": [{}], "unread": [0, [], {"a": [1, @@]}]})"},
    {"the second decision",
     R"({"decisions": [{}, {"policy_bind": {"policy_commitment_ns": @@}}]})"},
    {"an evidence item's unread member",
     R"({"decisions": [{"evidence_attestation": {"evidence_set": [{"evidence_id": "a", )"
     R"("relevance": @@}]}}]})"},
    {"an evidence item laid out as the one before",
     R"({"decisions": [{"evidence_attestation": {"evidence_set": [{"evidence_id": "a", "s": 0}, )"
     R"({"evidence_id": "b", "s": @@}]}}]})"},
    {"an evidence item's id", R"({"decisions": [{"evidence_attestation": {"evidence_set": [)"
                              R"({"evidence_id": "a"}, {"evidence_id": @@}]}}]})"},
    {"a citation's span",
     R"({"decisions": [{"result_citation_bind": {"citation_set": [{"cited_evidence_id": "a", )"
     R"("span": [0, @@]}]}}]})"},
    {"an unread member of a Federal bundle",
     R"({"cryptographic_profile": "federal", "decisions": [{}], "audit": [{"n": 1}, {"n": @@}]})"},
    {"an unread member after CRLF line ends",
     "{\"decisions\": [{}],\r\n \"unread\": {\r\n  \"a\": [\r\n   0,\r\n   @@\r\n  ]\r\n }\r\n}", 5,
     4},
};

std::string placed(std::string_view text, std::string_view number) {
  std::string out(text);
  out.replace(out.find("@@"), 2, number);
  return out;
}

// The line and column of "@@" in `text` as the reader counts them.
std::pair<int, int> position_of_mark(std::string_view text) {
  const std::size_t at = text.find("@@");
  const std::size_t line_start = text.rfind('\n', at);
  int line = 1;
  for (std::size_t i = 0; i < at; ++i) line += text[i] == '\n';
  const int column =
      static_cast<int>(at - (line_start == std::string_view::npos ? 0 : line_start + 1)) + 1;
  return {line, column};
}

// The reference is the parse that builds every value; the error must name the number's last
// byte whether the verifier built its member or only validated it.
TEST(UnreadValues, NumbersPastTheDoubleRangeFailAtTheirPlaceWhereverTheyStand) {
  for (const Place& place : PLACES) {
    SCOPED_TRACE(place.name);
    const auto [line, column] = position_of_mark(place.text);
    if (place.line != 0) {
      EXPECT_EQ(line, place.line);
      EXPECT_EQ(column, place.column);
    }
    for (const EdgeNumber& number : edge_numbers()) {
      SCOPED_TRACE(number.name);
      const std::string text = placed(place.text, number.spelling);
      for (OutputMode mode : {OutputMode::Summary, OutputMode::Forensic}) {
        const Verification checked = verify_bundle(text, mode);
        const Verification whole =
            verify_bundle_within(text, mode, json::ParseOptions{}, TreeBuilt::Whole);
        if (number.in_range) {
          EXPECT_FALSE(checked.error) << checked.error->description;
          EXPECT_FALSE(whole.error) << whole.error->description;
          EXPECT_EQ(checked.output, whole.output);
          continue;
        }
        const std::string expected = "number out of range at line " + std::to_string(line) +
                                     " column " +
                                     std::to_string(column + number.spelling.size() - 1);
        ASSERT_TRUE(checked.error);
        EXPECT_EQ(checked.error->kind, InputErrorKind::NotJson);
        EXPECT_EQ(checked.error->description, expected);
        EXPECT_EQ(checked.exit_status, 2);
        EXPECT_EQ(checked.output, "");
        ASSERT_TRUE(whole.error);
        EXPECT_EQ(whole.error->description, expected);
      }
    }
  }
}

// A Federal bundle's locks are judged on the paths seen while the text is read, unless the
// bundle makes that walk give up. The findings below stand at index 1 or later of arrays inside
// values no check builds, in text written with ", " and ": " separators; the note must name the
// path the whole-tree walk names, and every rendering must be the whole tree's.
struct FederalCase {
  std::string_view text;
  std::string_view finding;  // The note's violation, spelt out.
};

// Both Federal algorithms on the envelope, so that Lock 1 holds where the case does not break it.
#define ENVELOPE \
  R"("envelope_signatures": [{"algorithm": "ML-DSA-65"}, {"algorithm": "SLH-DSA-SHA2-128f"}])"

constexpr FederalCase FEDERAL_CASES[] = {
    {R"({"cryptographic_profile": "federal", "decisions": [{}], "audit": [{"algorithm": )"
     R"("ML-DSA-65"}, {"algorithm": "Ed25519"}], )" ENVELOPE "}",
     "non-Federal algorithm 'Ed25519' at $.audit[1].algorithm"},
    {R"({"cryptographic_profile": "federal", "decisions": [{}], "audit": [0, [1, {"x": [{"a": 1}, )"
     R"({"weights_hash": "ab"}]}]], )" ENVELOPE "}",
     "hash hex at $.audit[1][1].x[1].weights_hash is 2 chars; Federal requires 96 (SHA3-384)"},
    {R"({"cryptographic_profile": "federal", "decisions": [{}, {"k": [[], {}, )"
     R"({"algorithm": "FALCON-512"}]}], )" ENVELOPE "}",
     "FALCON algorithm 'FALCON-512' found at $.decisions[1].k[2].algorithm"},
    {R"({"cryptographic_profile": "federal", "decisions": [{"evidence_attestation": )"
     R"({"evidence_set": [{"evidence_id": "a", "attestation": {"algorithm": "ML-DSA-65"}}, )"
     R"({"evidence_id": "b", "attestation": {"algorithm": "RSA-2048"}}]}}], )" ENVELOPE "}",
     "non-Federal algorithm 'RSA-2048' at "
     "$.decisions[0].evidence_attestation.evidence_set[1].attestation.algorithm"},
    {R"({"cryptographic_profile": "federal", "decisions": [{"result_citation_bind": )"
     R"({"citation_set": [{"cited_evidence_id": "a"}, {"cited_evidence_id": "a", "x": )"
     R"({"policy_hash": "abc"}}]}}], )" ENVELOPE "}",
     "hash hex at $.decisions[0].result_citation_bind.citation_set[1].x.policy_hash is 3 chars; "
     "Federal requires 96 (SHA3-384)"},
    {R"({"cryptographic_profile": "federal", "decisions": [{}], "log": [1, 2, 3, 4, 5, 6, 7, 8, )"
     R"(9, 10, 11, {"e": [null, true, {"stage_hash": "0"}]}], )" ENVELOPE "}",
     "hash hex at $.log[11].e[2].stage_hash is 1 chars; Federal requires 96 (SHA3-384)"},
    {R"({"cryptographic_profile": "federal", "decisions": [{}], "audit": [{"x": [0]}, )"
     R"({"x": [0, {"y": [{}, {"algorithm": "FALCON-1024"}]}]}], )" ENVELOPE "}",
     "FALCON algorithm 'FALCON-1024' found at $.audit[1].x[1].y[1].algorithm"},
    // Keys spelt with escapes and raw non-ASCII keys on the path: the path holds them decoded.
    {R"({"cryptographic_profile": "federal", "decisions": [{}], "r\u00e9gion": [{}, )"
     R"({"d\u00e9tail": {"algorithm": "Ed25519"}}], )" ENVELOPE "}",
     "non-Federal algorithm 'Ed25519' at $.région[1].détail.algorithm"},
    {R"({"cryptographic_profile": "federal", "decisions": [{}], "région": [{}, )"
     R"({"détail": [0, {"publisher_key_fingerprint": "ab"}]}], )" ENVELOPE "}",
     "hash hex at $.région[1].détail[1].publisher_key_fingerprint is 2 chars; Federal requires 96 "
     "(SHA3-384)"},
};
#undef ENVELOPE

TEST(UnreadValues, FederalPathsFoundWhileReadingAreTheWholeTreesPaths) {
  for (const FederalCase& c : FEDERAL_CASES) {
    SCOPED_TRACE(c.text);
    for (OutputMode mode : {OutputMode::Summary, OutputMode::Report, OutputMode::Forensic}) {
      const Verification streamed = verify_bundle(c.text, mode);
      const Verification whole =
          verify_bundle_within(c.text, mode, json::ParseOptions{}, TreeBuilt::Whole);
      ASSERT_FALSE(streamed.error) << streamed.error->description;
      ASSERT_EQ(streamed.results.size(), 9u);
      const ControlResult& fed = streamed.results.back();
      EXPECT_EQ(fed.id, "FED");
      ASSERT_TRUE(fed.note);
      EXPECT_EQ(fed.note->substr(0, fed.note->find(". Remediation: ")),
                "PROFILE_MISMATCH: " + std::string(c.finding));
      EXPECT_EQ(streamed.output, whole.output);
      EXPECT_EQ(streamed.exit_status, whole.exit_status);
    }
  }
}

}  // namespace
}  // namespace k4z
