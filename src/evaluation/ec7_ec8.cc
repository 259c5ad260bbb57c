#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "evaluation/access.h"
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

// Texts whose set slots are being fetched while more are gathered.
struct Batch {
  static constexpr std::size_t CAPACITY = 16;
  std::string_view texts[CAPACITY];
  std::uint64_t hashes[CAPACITY];
  std::size_t size = 0;

  void add(std::string_view text, const TextSet& set) {
    texts[size] = text;
    hashes[size] = TextSet::hash(text);
    set.prefetch(hashes[size]);
    ++size;
  }
  bool full() const { return size == CAPACITY; }
};

}  // namespace

TextSet collect_evidence_ids(JsonElements evidence_set, std::size_t expected_count) {
  TextSet ids(expected_count);
  // In batches whose slots are fetched ahead, so that their cache misses overlap.
  Batch batch;
  auto insert_batch = [&] {
    for (std::size_t i = 0; i < batch.size; ++i) ids.insert(batch.texts[i], batch.hashes[i]);
    batch.size = 0;
  };
  for (json::JsonValue item : evidence_set) {
    if (std::optional<std::string_view> id = string_of(get_member(item, "evidence_id"))) {
      batch.add(*id, ids);
      if (batch.full()) insert_batch();
    }
  }
  insert_batch();
  return ids;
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
  // Built once, so that matching many citations against many items stays linear.
  std::optional<json::JsonValue> evidence_set = evidence_set_of(decision);
  TextSet evidence_ids =
      collect_evidence_ids(elements_of(evidence_set), element_count(evidence_set));
  // Looked up in batches whose slots are fetched ahead, still in citation order.
  Batch batch;
  auto first_unknown = [&]() -> std::optional<std::string_view> {
    for (std::size_t i = 0; i < batch.size; ++i) {
      if (!evidence_ids.contains(batch.texts[i], batch.hashes[i])) return batch.texts[i];
    }
    batch.size = 0;
    return std::nullopt;
  };
  for (json::JsonValue citation : elements_of(citations)) {
    batch.add(text_of(get_member(citation, "cited_evidence_id")), evidence_ids);
    if (!batch.full()) continue;
    if (std::optional<std::string_view> unknown = first_unknown()) {
      return result(EC8, Verdict::Fail, unknown_evidence(*unknown));
    }
  }
  if (std::optional<std::string_view> unknown = first_unknown()) {
    return result(EC8, Verdict::Fail, unknown_evidence(*unknown));
  }
  return result(EC8, Verdict::Pass, citation_count(count));
}

}  // namespace k4z
