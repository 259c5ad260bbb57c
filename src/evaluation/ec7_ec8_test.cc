#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "evaluation/control_test_support.h"
#include "evaluation/controls.h"
#include "json/text_hash.h"

namespace k4z {
namespace {

// Each row is a Decision.
constexpr ControlCase EC7_CASES[] = {
    {R"({})", Verdict::Fail, "evidence_attestation missing"},
    {R"([{"evidence_attestation":{"evidence_set":[1]}}])", Verdict::Fail,
     "evidence_attestation missing"},
    {R"({"evidence_attestation":null})", Verdict::Fail, "evidence_set is empty"},
    {R"({"evidence_attestation":"attested"})", Verdict::Fail, "evidence_set is empty"},
    {R"({"evidence_attestation":{}})", Verdict::Fail, "evidence_set is empty"},
    {R"({"evidence_attestation":{"evidence_set":{"evidence_id":"e"}}})", Verdict::Fail,
     "evidence_set is empty"},
    {R"({"evidence_attestation":{"evidence_set":"e"}})", Verdict::Fail, "evidence_set is empty"},
    {R"({"evidence_attestation":{"evidence_set":[]}})", Verdict::Fail, "evidence_set is empty"},
    {R"({"evidence_attestation":{"evidence_set":[{"evidence_id":"e"}]}})", Verdict::Pass,
     "1 evidence chunks"},
    // Every element counts, whatever its type.
    {R"({"evidence_attestation":{"evidence_set":[1,2,3]}})", Verdict::Pass, "3 evidence chunks"},
};

// Two failures are kept apart. A decision without the member, or an array wrapped around one, is
// "missing"; a member that is present but null, a string, or without an array of evidence is
// "empty". An object in place of the evidence set counts as no elements, even when it has an
// evidence_id of its own.
TEST(Ec7, CountsEvidenceItems) {
  expect_decision_control_cases(EC7_CASES, "EC-7", "Evidence Attestation", evaluate_ec7);
}

// Each row is a Decision.
constexpr ControlCase EC8_CASES[] = {
    {R"({})", Verdict::Fail, "result_citation_bind missing"},
    {R"(3)", Verdict::Fail, "result_citation_bind missing"},
    {R"({"result_citation_bind":{}})", Verdict::Pass, "0 citations"},
    {R"({"result_citation_bind":"cited"})", Verdict::Pass, "0 citations"},
    {R"({"result_citation_bind":{"citation_set":null}})", Verdict::Pass, "0 citations"},
    {R"({"result_citation_bind":{"citation_set":[]}})", Verdict::Pass, "0 citations"},
    {R"({"result_citation_bind":{"citation_set":{"cited_evidence_id":"x"}}})", Verdict::Pass,
     "0 citations"},
    {R"({"result_citation_bind":{"citation_set":[{"cited_evidence_id":"e1"}]}})", Verdict::Fail,
     "citation references unknown evidence_id e1 (cross-EC contract violation)"},
    {R"({"evidence_attestation":{"evidence_set":[{"evidence_id":"e1"}]},
         "result_citation_bind":{"citation_set":[{"cited_evidence_id":"e1"},
                                                 {"cited_evidence_id":"e2"},
                                                 {"cited_evidence_id":"e3"}]}})",
     Verdict::Fail, "citation references unknown evidence_id e2 (cross-EC contract violation)"},
    // Counted by citation elements; duplicates on either side change nothing.
    {R"({"evidence_attestation":{"evidence_set":[{"evidence_id":"e1"},{"evidence_id":"e2"},
                                                 {"evidence_id":"e1"}]},
         "result_citation_bind":{"citation_set":[{"cited_evidence_id":"e2"},
                                                 {"cited_evidence_id":"e1"},
                                                 {"cited_evidence_id":"e2"}]}})",
     Verdict::Pass, "3 citations"},
    // A missing or mistyped cited id cites the empty text.
    {R"({"evidence_attestation":{"evidence_set":[{"evidence_id":"5"}]},
         "result_citation_bind":{"citation_set":[{"cited_evidence_id":5}]}})",
     Verdict::Fail, "citation references unknown evidence_id  (cross-EC contract violation)"},
    {R"({"evidence_attestation":{"evidence_set":[{"evidence_id":""}]},
         "result_citation_bind":{"citation_set":[{},"e",{"cited_evidence_id":null}]}})",
     Verdict::Pass, "3 citations"},
    // Only JSON strings in objects are evidence ids.
    {R"({"evidence_attestation":{"evidence_set":["e1",{"evidence_id":1},{"evidence_id":["e1"]}]},
         "result_citation_bind":{"citation_set":[{"cited_evidence_id":"e1"}]}})",
     Verdict::Fail, "citation references unknown evidence_id e1 (cross-EC contract violation)"},
    {R"({"evidence_attestation":{"evidence_set":[{"evidence_id":"E1"},{"evidence_id":" e1"}]},
         "result_citation_bind":{"citation_set":[{"cited_evidence_id":"e1"}]}})",
     Verdict::Fail, "citation references unknown evidence_id e1 (cross-EC contract violation)"},
};

// Ids must match exactly: evidence "E1" and " e1" both leave the citation "e1" unknown, and the
// number 5 does not cite the evidence "5". In that last case the cited id is the empty text, which
// is why the expected note has two spaces before its parenthesis. With e1 as the only evidence and
// e1, e2, e3 cited, the note names e2, the first unknown in citation order.
TEST(Ec8, MatchesCitationsAgainstEvidenceIds) {
  expect_decision_control_cases(EC8_CASES, "EC-8", "Result-Citation Bind", evaluate_ec8);
}

// Ids "id-<n>" whose unkeyed text hash (the one the id set is keyed by when the parse is given
// the zero seed) agrees on its top 12 bits: the one bucket of the set they all fall in, and the
// slot they would all start from in a table of 4096 slots indexed by those bits.
std::vector<std::string> ids_for_one_slot(std::size_t count) {
  std::vector<std::string> ids;
  for (std::uint64_t n = 0; ids.size() < count; ++n) {
    std::string id = "id-" + std::to_string(n);
    if ((json::text_hash(id, json::TextSeed{}) >> 20) == 0) ids.push_back(std::move(id));
  }
  return ids;
}

// A Decision whose evidence set holds `evidence` between bare numbers, and whose citations
// name `cited` in order.
std::string decision_citing(const std::vector<std::string>& evidence,
                            const std::vector<std::string>& cited) {
  // The leading 0 lets each id be added with a comma before it: one id x gives
  // [0,{"evidence_id":"x"},1]. Ids go in without escaping, so they must hold no quotes or
  // backslashes.
  std::string text = R"({"evidence_attestation":{"evidence_set":[0)";
  for (const std::string& id : evidence) {
    text.append(R"(,{"evidence_id":")").append(id).append(R"("},1)");
  }
  text.append(R"(]},"result_citation_bind":{"citation_set":[)");
  for (std::size_t i = 0; i < cited.size(); ++i) {
    text.append(i == 0 ? "" : ",").append(R"({"cited_evidence_id":")").append(cited[i]);
    text.append(R"("})");
  }
  return text.append("]}}");
}

// Where a list of ids stands in a Decision: its holder's key, its own key, and its items' id key.
struct IdList {
  std::string_view holder;
  std::string_view list;
  std::string_view id_key;
};

// EC-8 on `text` as the run reads a Decision, its ids collected and hashed under the zero seed
// (the collected `ids` list must say so), and on the whole tree, whose ids the set hashes under
// its own seed: the same verdict and note both ways.
void expect_judged_both_ways(const std::string& text, const IdList& ids, Verdict verdict,
                             const std::string& note) {
  const json::ReadSet reads = {.members = EC8_CONTROL.reads.decision};
  for (const bool pruned : {true, false}) {
    SCOPED_TRACE(pruned ? "ids collected" : "whole tree");
    json::ParseOptions options;
    options.read_set = pruned ? &reads : nullptr;
    options.text_seed = json::TextSeed{};
    json::ParseResult parsed = json::parse_json(text, options);
    ASSERT_TRUE(parsed.document);
    const json::JsonValue decision = parsed.document->root();
    ASSERT_EQ(decision.find(ids.holder)->find(ids.list)->collected(ids.id_key).has_value(), pruned);
    ControlResult result = evaluate_ec8(decision, decision);
    EXPECT_EQ(result.verdict, verdict);
    EXPECT_EQ(result.note, note);
  }
}

TEST(Ec8, MatchesIdsThatAllStartFromOneSlot) {
  std::vector<std::string> ids = ids_for_one_slot(2049);
  const std::string stranger = ids.back();  // Aimed at the same slot, but not evidence.
  ids.pop_back();
  const std::vector<std::string> newest_first(ids.rbegin(), ids.rend());
  std::vector<std::string> with_strangers = newest_first;
  with_strangers.insert(with_strangers.begin() + 1500, stranger);
  with_strangers.insert(with_strangers.begin() + 1700, "id-unknown");
  struct FloodCase {
    std::string_view name;
    std::vector<std::string> cited;
    Verdict verdict;
    std::string note;
  };
  const FloodCase cases[] = {
      {"every id cited, newest first", newest_first, Verdict::Pass, "2048 citations"},
      {"two unknown ids among them", with_strangers, Verdict::Fail,
       "citation references unknown evidence_id " + stranger + " (cross-EC contract violation)"},
  };
  // Collected under the zero seed, the ids crowd one bucket.
  for (const FloodCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_judged_both_ways(decision_citing(ids, c.cited),
                            {"evidence_attestation", "evidence_set", "evidence_id"}, c.verdict,
                            c.note);
  }
}

// Where the evidence set is no array, the set holds no id the reader collected and is keyed by
// the process's seed, while the citations' ids come collected under the parse's own seed: they
// are then looked up by their texts, whole, as the whole tree's are.
TEST(Ec8, LooksUpCitationsCollectedUnderAnotherSeedByTheirTexts) {
  struct SeedCase {
    std::string_view name;
    std::string text;
    Verdict verdict;
    std::string note;
  };
  const std::string citations =
      R"("result_citation_bind":{"citation_set":[{"cited_evidence_id":"ev-1"},)"
      R"({"cited_evidence_id":"ev-2"}]})";
  const std::string unknown_first =
      "citation references unknown evidence_id ev-1 (cross-EC contract violation)";
  const SeedCase cases[] = {
      {"an object for the evidence set",
       R"({"evidence_attestation":{"evidence_set":{"evidence_id":"ev-1"}},)" + citations + "}",
       Verdict::Fail, unknown_first},
      {"a text for the evidence set",
       R"({"evidence_attestation":{"evidence_set":"ev-1"},)" + citations + "}", Verdict::Fail,
       unknown_first},
      {"no evidence set", R"({"evidence_attestation":{},)" + citations + "}", Verdict::Fail,
       unknown_first},
  };
  for (const SeedCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_judged_both_ways(c.text, {"result_citation_bind", "citation_set", "cited_evidence_id"},
                            c.verdict, c.note);
  }
}

}  // namespace
}  // namespace k4z
