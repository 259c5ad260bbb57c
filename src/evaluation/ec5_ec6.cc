/*
 * Judges two controls that return at their first finding: one compares the stages a pipeline was
 * required to run with the receipts it left, the other checks that the corpus pin carries both of
 * its fields. The first looks only at the decision and the second only at the bundle, so each
 * leaves its other parameter unnamed. The entries at the end pair each evaluator with the members
 * it reads, and the two must change together.
 */
#include <string>
#include <string_view>

#include "bundle/access.h"
#include "evaluation/controls.h"

namespace k4z {
namespace {

constexpr ControlName EC5 = {"EC-5", "Pipeline DAG Receipt"};
constexpr ControlName EC6 = {"EC-6", "Corpus Identity Bind"};

constexpr std::string_view PIPELINE_DAG = "pipeline_dag";
constexpr std::string_view CORPUS_PIN = "corpus_pin";
// EC-5 reads the Decision's pipeline, EC-6 the Bundle's corpus pin, each whole.
constexpr json::ReadMember EC5_READS[] = {{PIPELINE_DAG, nullptr}};
constexpr json::ReadMember EC6_READS[] = {{CORPUS_PIN, nullptr}};

std::string length_mismatch(std::size_t required, std::size_t actual) {
  return "policy_required_stages length " + std::to_string(required) +
         " != actual_stage_receipts length " + std::to_string(actual);
}

std::string name_mismatch(std::size_t position, std::string_view required,
                          std::string_view actual) {
  // Both names come from the bundle and may be of any length, so the note is joined in one call
  // instead of grown by repeated appends.
  return note_of({"stage ", std::to_string(position), " name mismatch: required '", required,
                  "', actual '", actual, "'"});
}

std::string hash_mismatch(std::size_t position) {
  return "stage " + std::to_string(position) + " hash mismatch";
}

}  // namespace

ControlResult evaluate_ec5(json::JsonValue decision, json::JsonValue) {
  std::optional<json::JsonValue> dag = get_member(decision, PIPELINE_DAG);
  if (!dag) return result(EC5, Verdict::Fail, missing(PIPELINE_DAG));
  std::optional<json::JsonValue> required = get_member(*dag, "policy_required_stages");
  std::optional<json::JsonValue> actual = get_member(*dag, "actual_stage_receipts");
  // A list that is absent or no array counts as 0 elements.
  std::size_t required_count = element_count(required);
  std::size_t actual_count = element_count(actual);
  if (required_count != actual_count) {
    return result(EC5, Verdict::Fail, length_mismatch(required_count, actual_count));
  }
  // Stages are paired by position, not by name.
  JsonElements actual_stages = elements_of(actual);
  // Walked in step with the loop below without an end check of its own: the equal counts above
  // keep it in range.
  json::ElementIterator actual_stage = actual_stages.begin();
  std::size_t position = 0;
  for (json::JsonValue required_stage : elements_of(required)) {
    // A missing or mistyped name reads as the empty text, so it differs from any name that is not
    // empty.
    std::string_view required_name = text_of(get_member(required_stage, "stage_name"));
    std::string_view actual_name = text_of(get_member(*actual_stage, "stage_name"));
    if (required_name != actual_name) {
      return result(EC5, Verdict::Fail, name_mismatch(position, required_name, actual_name));
    }
    // Compared only once the names agree, so a stage wrong in both is reported as a name mismatch.
    if (text_of(get_member(required_stage, "stage_hash")) !=
        text_of(get_member(*actual_stage, "stage_hash"))) {
      return result(EC5, Verdict::Fail, hash_mismatch(position));
    }
    ++actual_stage;
    ++position;
  }
  return result(EC5, Verdict::Pass);
}

ControlResult evaluate_ec6(json::JsonValue, json::JsonValue bundle) {
  std::optional<json::JsonValue> pin = get_member(bundle, CORPUS_PIN);
  if (!pin) return result(EC6, Verdict::Fail, missing(CORPUS_PIN));
  // Only presence is tested, not the value, and one note serves whichever field is absent.
  if (get_member(*pin, "corpus_state_hash") && get_member(*pin, "corpus_pin_receipt_id")) {
    return result(EC6, Verdict::Pass);
  }
  return result(EC6, Verdict::Fail,
                required_field_missing("corpus_state_hash or corpus_pin_receipt_id"));
}

// A member that evaluate_ec5 looks up must be covered by these reads, or a parse that keeps only
// the read set would drop it.
constinit const ControlEntry EC5_CONTROL = {.evaluate = evaluate_ec5,
                                            .reads = {.decision = EC5_READS, .bundle = {}}};
constinit const ControlEntry EC6_CONTROL = {.evaluate = evaluate_ec6,
                                            .reads = {.decision = {}, .bundle = EC6_READS}};

}  // namespace k4z
