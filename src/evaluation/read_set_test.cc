/*
 * Checks read sets from two sides. The first test merges small hand-made declarations and compares
 * the printed union with an expected text. The second parses bundles once whole and again under
 * the reads that a step declares, then runs the step on both trees and compares the outcomes as
 * text, so an undeclared read that changes an outcome shows up as a difference. Bundle structure
 * comes first in it, since the controls need the Decision that it yields; the profile checks and
 * the renderers run whether or not it does.
 */
#include "evaluation/read_set.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "evaluation/controls.h"
#include "evaluation/evaluate.h"
#include "json/json.h"
#include "profile/federal.h"
#include "render/render.h"
#include "test_support.h"

namespace k4z {
namespace {

using test_support::dump_read_set;

// An empty set differs from a null one: null asks for the whole value, while this names no member
// and no element, so merging it with another set adds nothing.
constexpr json::ReadSet NOTHING = {};
constexpr json::ReadSet IDS = {
    .members = {}, .leading_elements = 0, .elements = nullptr, .collected_member = "id"};
constexpr json::ReadSet NAMES = {
    .members = {}, .leading_elements = 0, .elements = nullptr, .collected_member = "name"};
constexpr json::ReadMember X_WHOLE[] = {{"x", nullptr}};
constexpr json::ReadMember Y_WHOLE[] = {{"y", nullptr}};
constexpr json::ReadSet X_SET = {.members = X_WHOLE};
constexpr json::ReadSet Y_SET = {.members = Y_WHOLE};
constexpr json::ReadSet FIRST_WITH_X = {.members = {}, .leading_elements = 1, .elements = &X_SET};

constexpr json::ReadMember A_WHOLE[] = {{"a", nullptr}};
constexpr json::ReadMember A_NOTHING[] = {{"a", &NOTHING}};
constexpr json::ReadMember A_IDS[] = {{"a", &IDS}};
constexpr json::ReadMember A_NAMES[] = {{"a", &NAMES}};
constexpr json::ReadMember A_WITH_X[] = {{"a", &X_SET}};
constexpr json::ReadMember A_WITH_Y[] = {{"a", &Y_SET}};
constexpr json::ReadSet FIRST_TWO = {.members = {}, .leading_elements = 2, .elements = &Y_SET};
constexpr json::ReadMember A_FIRST_TWO[] = {{"a", &FIRST_TWO}};
constexpr json::ReadMember A_FIRST_WITH_X[] = {{"a", &FIRST_WITH_X}};
constexpr json::ReadMember B_C[] = {{"b", nullptr}, {"c", nullptr}};
constexpr json::ReadMember C_B[] = {{"c", nullptr}, {"b", nullptr}};
constexpr json::ReadMember DECISIONS_COUNTED[] = {{"decisions", &NOTHING}};

// `built` is in the notation of dump_read_set(): a bare name is read whole, `[2:...]` gives the
// number of leading elements and what is built of them, and `collect(id)` names a collected
// member.
struct UnionCase {
  std::string_view what;
  std::vector<BundleReads> declarations;
  std::string_view built;
};

// Take the longer run: under `a`, counts 1 and 2 give 2, and the element sets {x} and {y} give
// {x,y}, hence `a:[2:{x,y}]`. For ids against names the collected members differ, so merged()
// returns null and `a` prints bare. `decisions` comes last unless a declaration lists it itself,
// as the final case does.
const UnionCase UNION_CASES[] = {
    {"one declaration",
     {{.decision = A_IDS, .bundle = B_C}},
     "{b,c,decisions:[1:{a:collect(id)}]}"},
    {"members in the order first declared",
     {{.decision = {}, .bundle = C_B}, {.decision = A_WHOLE, .bundle = B_C}},
     "{c,b,decisions:[1:{a}]}"},
    {"nothing of the Decision", {{.decision = {}, .bundle = B_C}}, "{b,c}"},
    {"a member read whole and by a set",
     {{.decision = A_IDS, .bundle = {}}, {.decision = A_WHOLE, .bundle = {}}},
     "{decisions:[1:{a}]}"},
    {"a collected member and a count",
     {{.decision = A_NOTHING, .bundle = {}}, {.decision = A_IDS, .bundle = {}}},
     "{decisions:[1:{a:collect(id)}]}"},
    {"two collected members",
     {{.decision = A_IDS, .bundle = {}}, {.decision = A_NAMES, .bundle = {}}},
     "{decisions:[1:{a}]}"},
    {"a collected member and built elements",
     {{.decision = A_IDS, .bundle = {}}, {.decision = A_FIRST_TWO, .bundle = {}}},
     "{decisions:[1:{a}]}"},
    {"the members of both",
     {{.decision = A_WITH_X, .bundle = {}}, {.decision = A_WITH_Y, .bundle = {}}},
     "{decisions:[1:{a:{x,y}}]}"},
    {"the longer run of elements, each built by both sets",
     {{.decision = A_FIRST_WITH_X, .bundle = {}}, {.decision = A_FIRST_TWO, .bundle = {}}},
     "{decisions:[1:{a:[2:{x,y}]}]}"},
    {"the decisions counted, and the Decision read",
     {{.decision = {}, .bundle = DECISIONS_COUNTED}, {.decision = B_C, .bundle = A_WHOLE}},
     "{decisions:[1:{b,c}],a}"},
};

TEST(ReadSetUnion, BuildsWhatEveryDeclarationReads) {
  for (const UnionCase& c : UNION_CASES) {
    SCOPED_TRACE(c.what);
    std::vector<const BundleReads*> declarations;
    for (const BundleReads& reads : c.declarations) declarations.push_back(&reads);
    EXPECT_EQ(dump_read_set(ReadSetUnion(declarations).bundle()), c.built);
  }
}

// A result as one text, every field told.
std::string described(const ControlResult& result) {
  std::string text(result.id);
  text.append("|").append(result.label).append("|").append(verdict_label(result.verdict));
  // The prefix keeps an empty note, which gives `note: `, apart from an absent one.
  return text.append("|").append(result.note ? "note: " + *result.note : "no note");
}

std::string described(const std::optional<ProfileMismatch>& mismatch) {
  if (!mismatch) return "no mismatch";
  return mismatch->message + "|" + std::string(mismatch->remediation);
}

// A Decision is reduced to a fixed text, so this comparison only tells that both trees reached
// one, while a failure is told in full. What the Decision holds is compared through the controls
// and the renderers.
std::string described(const std::variant<json::JsonValue, ControlResult>& structure) {
  if (const ControlResult* failed = std::get_if<ControlResult>(&structure))
    return described(*failed);
  return "a decision";
}

// Bundles that put what a check reads beside what it does not, in shapes a declaration may not
// expect; the corpus adds passing and failing bundles of every check.
constexpr std::string_view CRAFTED[] = {
    R"({"decisions":[{"policy_bind":{"policy_hash":1,"policy_commitment_ns":2,"model_invocation_id":3,)"
    R"("commitment_receipt_id":4,"commitment_signature":5},"model_fingerprint":{"weights_hash":0,)"
    R"("weights_hash_provenance":"vendor_attested"}}],"bundle_id":"bundle-0123456789abcdef"})",
    R"({"decisions":[{"authority_binding":{"authority_id_used":"a"},"pipeline_dag":{)"
    R"("policy_required_stages":[{"stage_name":"s","stage_hash":"h"}],"actual_stage_receipts":)"
    R"([{"stage_name":"s","stage_hash":"h"}]}}],"authorities":[{"authority_id":"a"}],)"
    R"("corpus_pin":{"corpus_state_hash":"c","corpus_pin_receipt_id":"r"}})",
    R"({"decisions":[{"evidence_attestation":{"evidence_set":[{"evidence_id":"e"},3]},)"
    R"("result_citation_bind":{"citation_set":[{"cited_evidence_id":"e"}]},)"
    R"("calibrated_abstention_bind":{"model_confidence_calibration_ref":{"provenance":"p"}}}],)"
    R"("cryptographic_profile":"federal","envelope_signatures":[{"algorithm":"ML-DSA-65"},)"
    R"({"algorithm":"SLH-DSA-SHA2-128f"}]})",
    R"({"decisions":[{"evidence_attestation":{"evidence_set":{"evidence_id":"e"}},)"
    R"("result_citation_bind":{"citation_set":[{"cited_evidence_id":"e"}]}}]})",
};

// Each step is given a tree built from its own declaration alone and must judge every bundle as
// it does on the whole tree: a member it reads without declaring it is a null stand-in there.
TEST(DeclaredReads, EachStepJudgesWhatItDeclaresAsItJudgesTheWholeTree) {
  // The union must stay alive for the parse, as the options hold a pointer to its root set.
  // `member_texts` stays null except for the federal profile.
  auto parsed = [](std::string_view text, const ReadSetUnion& reads,
                   json::MemberTextVisitor* member_texts = nullptr) {
    json::ParseOptions options;
    options.read_set = &reads.bundle();
    options.member_texts = member_texts;
    return json::parse_json(text, options);
  };
  // Held by pointer because a ReadSetUnion can be neither copied nor moved, which a growing vector
  // would need.
  std::vector<std::unique_ptr<ReadSetUnion>> control_reads;
  for (const ControlEntry* control : controls_in_order()) {
    // The structure reads are joined in because the control's Decision is obtained by running
    // check_bundle_structure() on the same narrowed tree.
    const BundleReads* reads[] = {&BUNDLE_STRUCTURE_READS, &control->reads};
    control_reads.push_back(std::make_unique<ReadSetUnion>(reads));
  }
  const BundleReads* structure_declared[] = {&BUNDLE_STRUCTURE_READS};
  const BundleReads* selection_declared[] = {&PROFILE_SELECTION_READS};
  const BundleReads* federal_declared[] = {&FEDERAL_PROFILE_READS};
  const BundleReads* rendered_declared[] = {&RENDERED_READS};
  const ReadSetUnion structure_reads(structure_declared), selection_reads(selection_declared),
      federal_reads(federal_declared), rendered_reads(rendered_declared);

  std::vector<std::string> texts(std::begin(CRAFTED), std::end(CRAFTED));
  for (std::string& text : test_support::bundle_corpus()) texts.push_back(std::move(text));
  for (const std::string& text : texts) {
    json::ParseResult whole = json::parse_json(text);
    // Texts that do not parse have no tree to compare, and the parses below dereference their
    // document unchecked.
    if (!whole.document) continue;
    SCOPED_TRACE(text.substr(0, 200));
    const json::JsonValue bundle = whole.document->root();
    const std::variant<json::JsonValue, ControlResult> structure = check_bundle_structure(bundle);
    EXPECT_EQ(described(check_bundle_structure(parsed(text, structure_reads).document->root())),
              described(structure));
    // Without a Decision there is nothing to hand a control, so only this part is skipped for a
    // bundle whose structure fails.
    if (const json::JsonValue* decision = std::get_if<json::JsonValue>(&structure)) {
      for (std::size_t i = 0; i < controls_in_order().size(); ++i) {
        const ControlEntry& control = *controls_in_order()[i];
        // Index i pairs the control with its own reads, since `control_reads` was filled in the
        // order of controls_in_order().
        json::ParseResult own = parsed(text, *control_reads[i]);
        const json::JsonValue own_bundle = own.document->root();
        const std::variant<json::JsonValue, ControlResult> own_structure =
            check_bundle_structure(own_bundle);
        const json::JsonValue* own_decision = std::get_if<json::JsonValue>(&own_structure);
        EXPECT_TRUE(own_decision) << described(own_structure);
        // EXPECT_TRUE records a failure and carries on, so this keeps a null pointer from being
        // dereferenced and lets the other controls run.
        if (!own_decision) continue;
        EXPECT_EQ(described(control.evaluate(*own_decision, own_bundle)),
                  described(control.evaluate(*decision, bundle)));
      }
    }
    EXPECT_EQ(declares_federal_profile(parsed(text, selection_reads).document->root()),
              declares_federal_profile(bundle));
    // Handed to the parser as a visitor, so findings() is taken only after the parse has returned.
    // The whole-tree call gets no findings, so the comparison also holds the two ways of calling
    // enforce_federal_profile() to the same outcome.
    LocksWhileReading locks;
    json::ParseResult federal = parsed(text, federal_reads, &locks);
    EXPECT_EQ(described(enforce_federal_profile(federal.document->root(), locks.findings())),
              described(enforce_federal_profile(bundle)));
    // Both renderings get these same results and verdict, so a difference can come only from the
    // bundle argument.
    const std::vector<ControlResult> results = evaluate_bundle(bundle);
    const Verdict overall = overall_verdict(results);
    json::ParseResult rendered = parsed(text, rendered_reads);
    for (auto render : {render_summary, render_report, render_forensic}) {
      EXPECT_EQ(render(results, overall, rendered.document->root()),
                render(results, overall, bundle));
    }
  }
}

}  // namespace
}  // namespace k4z
