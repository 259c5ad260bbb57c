#include <optional>
#include <string>
#include <string_view>

#include "bundle/access.h"
#include "evaluation/controls.h"

namespace k4z {
namespace {

constexpr ControlName EC7 = {"EC-7", "Evidence Attestation"};
constexpr ControlName EC8 = {"EC-8", "Result-Citation Bind"};

constexpr std::string_view EVIDENCE_ATTESTATION = "evidence_attestation";
constexpr std::string_view EVIDENCE_SET = "evidence_set";
constexpr std::string_view RESULT_CITATION_BIND = "result_citation_bind";
constexpr std::string_view CITATION_SET = "citation_set";

// The evidence and the citations can run to millions of items: EC-7 only counts the evidence
// items, so none is built; EC-8 reads one id of each item and of each citation, so the reader
// keeps just those ids.
constexpr json::ReadSet COUNTED = {};
constexpr json::ReadMember COUNTED_EVIDENCE[] = {{EVIDENCE_SET, &COUNTED}};
constexpr json::ReadSet EC7_ATTESTATION = {.members = COUNTED_EVIDENCE};
constexpr json::ReadMember EC7_READS[] = {{EVIDENCE_ATTESTATION, &EC7_ATTESTATION}};

constexpr json::ReadSet EVIDENCE_IDS = {
    .members = {}, .leading_elements = 0, .elements = nullptr, .collected_member = EVIDENCE_ID_KEY};
constexpr json::ReadMember EVIDENCE_ID_SET[] = {{EVIDENCE_SET, &EVIDENCE_IDS}};
constexpr json::ReadSet EC8_ATTESTATION = {.members = EVIDENCE_ID_SET};
constexpr json::ReadSet CITED_IDS = {.members = {},
                                     .leading_elements = 0,
                                     .elements = nullptr,
                                     .collected_member = CITED_EVIDENCE_ID_KEY};
constexpr json::ReadMember CITED_ID_SET[] = {{CITATION_SET, &CITED_IDS}};
constexpr json::ReadSet EC8_CITATION_BIND = {.members = CITED_ID_SET};
constexpr json::ReadMember EC8_READS[] = {{EVIDENCE_ATTESTATION, &EC8_ATTESTATION},
                                          {RESULT_CITATION_BIND, &EC8_CITATION_BIND}};

std::optional<json::JsonValue> evidence_set_of(json::JsonValue decision) {
  return get_member(get_member(decision, EVIDENCE_ATTESTATION), EVIDENCE_SET);
}

std::string citation_count(std::size_t count) {
  return std::to_string(count) + " citations";
}

std::string unknown_evidence(std::string_view cited_id) {
  return note_of(
      {"citation references unknown evidence_id ", cited_id, " (cross-EC contract violation)"});
}

// What the set takes of each item: lambdas rather than functions, so that the set's loops,
// instantiated for each, call them inline. Through a function pointer every lookup made a call:
// on a 256 MiB citations bundle (2.1 M citations), 21 pinned interleaved pairs, the run takes
// 0.98 of the time it took so, in the compact and the exponent styles alike.
constexpr auto evidence_id = [](json::JsonValue item) -> std::optional<std::string_view> {
  return string_of(get_member(item, EVIDENCE_ID_KEY));
};

// A citation that names no text cites the empty text.
constexpr auto cited_id = [](json::JsonValue citation) -> std::string_view {
  return text_of(get_member(citation, CITED_EVIDENCE_ID_KEY));
};

std::optional<json::CollectedTexts> collected(std::optional<json::JsonValue> array,
                                              std::string_view key) {
  // An empty result tells the callers to walk the elements instead.
  if (!array) return std::nullopt;
  return array->collected(key);
}

// A collected text comes with its hash; a citation without one cites the empty text.
constexpr auto hashed_id = [](const json::CollectedText& id) -> std::optional<HashedText> {
  if (!id.text) return std::nullopt;
  return hashed_by_reader(*id.text, id.hash);
};

constexpr auto id_text = [](const json::CollectedText& id) -> std::optional<std::string_view> {
  return id.text;
};

// The first cited id the set lacks, in citation order. The reader's hashes serve when the set
// is keyed by the seed they were taken under.
std::optional<std::string_view> first_unknown_citation(const TextSet& evidence_ids,
                                                       std::optional<json::JsonValue> citations) {
  if (std::optional<json::CollectedTexts> ids = collected(citations, CITED_EVIDENCE_ID_KEY)) {
    if (ids->seed() == evidence_ids.order().seed)
      return evidence_ids.first_missing(*ids, hashed_id);
    return evidence_ids.first_missing(*ids, id_text);
  }
  return evidence_ids.first_missing(elements_of(citations), cited_id);
}

}  // namespace

TextSet collect_evidence_ids(std::optional<json::JsonValue> evidence_set) {
  if (std::optional<json::CollectedTexts> ids = collected(evidence_set, EVIDENCE_ID_KEY)) {
    return TextSet(*ids, hashed_id, TextOrder{.seed = ids->seed()});
  }
  return TextSet(elements_of(evidence_set), evidence_id);
}

ControlResult evaluate_ec7(json::JsonValue decision, json::JsonValue) {
  if (!get_member(decision, EVIDENCE_ATTESTATION)) {
    return result(EC7, Verdict::Fail, missing(EVIDENCE_ATTESTATION));
  }
  // Every element counts, whatever its type.
  std::size_t count = element_count(evidence_set_of(decision));
  if (count == 0) return result(EC7, Verdict::Fail, "evidence_set is empty");
  return result(EC7, Verdict::Pass, std::to_string(count) + " evidence chunks");
}

ControlResult evaluate_ec8(json::JsonValue decision, json::JsonValue) {
  std::optional<json::JsonValue> bind = get_member(decision, RESULT_CITATION_BIND);
  if (!bind) return result(EC8, Verdict::Fail, missing(RESULT_CITATION_BIND));
  std::optional<json::JsonValue> citations = get_member(*bind, CITATION_SET);
  std::size_t count = element_count(citations);
  if (count == 0) return result(EC8, Verdict::Pass, citation_count(0));
  TextSet evidence_ids = collect_evidence_ids(evidence_set_of(decision));
  if (std::optional<std::string_view> unknown = first_unknown_citation(evidence_ids, citations)) {
    return result(EC8, Verdict::Fail, unknown_evidence(*unknown));
  }
  return result(EC8, Verdict::Pass, citation_count(count));
}

constinit const ControlEntry EC7_CONTROL = {.evaluate = evaluate_ec7,
                                            .reads = {.decision = EC7_READS, .bundle = {}}};
constinit const ControlEntry EC8_CONTROL = {.evaluate = evaluate_ec8,
                                            .reads = {.decision = EC8_READS, .bundle = {}}};

}  // namespace k4z
