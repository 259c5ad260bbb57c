#include <optional>
#include <string>
#include <string_view>

#include "bundle/access.h"
#include "evaluation/controls.h"

namespace k4z {
namespace {

constexpr ControlName EC7 = {"EC-7", "Evidence Attestation"};
constexpr ControlName EC8 = {"EC-8", "Result-Citation Bind"};

std::optional<json::JsonValue> evidence_set_of(json::JsonValue decision) {
  return get_member(get_member(decision, "evidence_attestation"), "evidence_set");
}

std::string citation_count(std::size_t count) {
  return std::to_string(count) + " citations";
}

std::string unknown_evidence(std::string_view cited_id) {
  std::string note = "citation references unknown evidence_id ";
  note.append(cited_id).append(" (cross-EC contract violation)");
  return note;
}

std::optional<std::string_view> evidence_id(json::JsonValue item) {
  return string_of(get_member(item, EVIDENCE_ID_KEY));
}

// A citation that names no text cites the empty text.
std::string_view cited_id(json::JsonValue citation) {
  return text_of(get_member(citation, CITED_EVIDENCE_ID_KEY));
}

std::optional<json::CollectedTexts> collected(std::optional<json::JsonValue> array,
                                              std::string_view key) {
  if (!array) return std::nullopt;
  return array->collected(key);
}

// A collected text comes with its hash; a citation without one cites the empty text.
std::optional<HashedText> hashed_id(const json::CollectedText& id) {
  if (!id.text) return std::nullopt;
  return hashed_by_reader(*id.text, id.hash);
}

// The first cited id the set lacks, in citation order.
std::optional<std::string_view> first_unknown_citation(const TextSet& evidence_ids,
                                                       std::optional<json::JsonValue> citations) {
  if (std::optional<json::CollectedTexts> ids = collected(citations, CITED_EVIDENCE_ID_KEY)) {
    return evidence_ids.first_missing(*ids, hashed_id);
  }
  return evidence_ids.first_missing(elements_of(citations), cited_id);
}

}  // namespace

TextSet collect_evidence_ids(std::optional<json::JsonValue> evidence_set) {
  if (std::optional<json::CollectedTexts> ids = collected(evidence_set, EVIDENCE_ID_KEY)) {
    return TextSet(*ids, hashed_id);
  }
  return TextSet(elements_of(evidence_set), evidence_id);
}

ControlResult evaluate_ec7(json::JsonValue decision, json::JsonValue) {
  if (!get_member(decision, "evidence_attestation")) {
    return result(EC7, Verdict::Fail, missing("evidence_attestation"));
  }
  // Every element counts, whatever its type.
  std::size_t count = element_count(evidence_set_of(decision));
  if (count == 0) return result(EC7, Verdict::Fail, "evidence_set is empty");
  return result(EC7, Verdict::Pass, std::to_string(count) + " evidence chunks");
}

ControlResult evaluate_ec8(json::JsonValue decision, json::JsonValue) {
  std::optional<json::JsonValue> bind = get_member(decision, "result_citation_bind");
  if (!bind) return result(EC8, Verdict::Fail, missing("result_citation_bind"));
  std::optional<json::JsonValue> citations = get_member(*bind, "citation_set");
  std::size_t count = element_count(citations);
  if (count == 0) return result(EC8, Verdict::Pass, citation_count(0));
  TextSet evidence_ids = collect_evidence_ids(evidence_set_of(decision));
  if (std::optional<std::string_view> unknown = first_unknown_citation(evidence_ids, citations)) {
    return result(EC8, Verdict::Fail, unknown_evidence(*unknown));
  }
  return result(EC8, Verdict::Pass, citation_count(count));
}

}  // namespace k4z
