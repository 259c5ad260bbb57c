/*
 * Turns the verifier's result for one bundle into the record a batch keeps, and records and
 * tallies into exit statuses and stderr lines. record_of caps each note before anything else uses
 * it, so the finding lines and the kept results quote the same text. Bundles that could not be
 * judged enter through error_record instead and carry their error line as their one finding. The
 * functions share no state, and a tally depends on counts alone, not on the order in which bundles
 * finish.
 */
#include "batch/record.h"

#include <numeric>

#include "batch/escape.h"

namespace k4z::batch {
namespace {

Outcome outcome_of(Verdict verdict) {
  switch (verdict) {
    case Verdict::Pass: return Outcome::Pass;
    case Verdict::PassWithWarnings: return Outcome::PassWithWarnings;
    case Verdict::Inconclusive: return Outcome::Inconclusive;
    case Verdict::Fail: return Outcome::Fail;
  }
  return Outcome::Fail;  // Not reached for a valid Verdict.
}

bool passed(Outcome outcome) {
  return outcome == Outcome::Pass || outcome == Outcome::PassWithWarnings;
}

}  // namespace

std::string_view control_label(std::string_view id) {
  // These texts repeat the labels the verifier puts in its own results, and a test compares the
  // two, so a label has to change in both places.
  constexpr std::pair<std::string_view, std::string_view> LABELS[] = {
      {"EC-1", "Pre-Execution Policy Bind"},  {"EC-2", "Decision-Time Model Fingerprint"},
      {"EC-3", "Time-Bound Authority"},       {"EC-4", "Calibrated Abstention Bind"},
      {"EC-5", "Pipeline DAG Receipt"},       {"EC-6", "Corpus Identity Bind"},
      {"EC-7", "Evidence Attestation"},       {"EC-8", "Result-Citation Bind"},
      {"FED", "Federal Profile Enforcement"}, {"BUNDLE", "Bundle Structure"},
  };
  for (const auto& [known, label] : LABELS) {
    if (known == id) return label;
  }
  return {};
}

std::string_view outcome_label(Outcome outcome) {
  switch (outcome) {
    case Outcome::Pass: return "PASS";
    case Outcome::PassWithWarnings: return "PASS WITH WARNINGS";
    case Outcome::Inconclusive: return "INCONCLUSIVE";
    case Outcome::Fail: return "FAIL";
    case Outcome::InputError: return "input error";
  }
  return "";
}

// The numbers do not rise with gravity: a failure gives 3 but an input error, which outranks it in
// a batch, gives 2. Statuses of several bundles therefore cannot be combined by taking the
// largest; batch_status ranks the outcomes itself.
int status_of(Outcome outcome) {
  switch (outcome) {
    case Outcome::Pass:
    case Outcome::PassWithWarnings: return 0;
    case Outcome::Inconclusive: return 1;
    case Outcome::Fail: return 3;
    case Outcome::InputError: return 2;
  }
  return 2;
}

namespace {

std::vector<std::string> lines_of_results(const std::vector<ControlRecord>& results,
                                          bool warnings) {
  std::vector<std::string> findings;
  for (const ControlRecord& result : results) {
    bool warned = result.verdict == Verdict::PassWithWarnings;
    bool failed = result.verdict == Verdict::Fail || result.verdict == Verdict::Inconclusive;
    // A plain Pass sets neither flag and is skipped in both modes, so each result lands in the
    // findings, in the warnings or in neither, but not in both.
    if (warnings ? !warned : !failed) continue;
    std::string finding;
    finding.append(result.id).append(" ").append(control_label(result.id)).append(": ");
    finding.append(verdict_label(result.verdict));
    // An absent note and an empty one read alike: the line ends after the verdict, with no
    // trailing colon.
    if (result.note && !result.note->empty()) finding.append(": ").append(*result.note);
    findings.push_back(std::move(finding));
  }
  return findings;
}

}  // namespace

std::vector<std::string> findings_of(const std::vector<ControlRecord>& results) {
  return lines_of_results(results, false);
}

std::vector<std::string> warnings_of(const std::vector<ControlRecord>& results) {
  return lines_of_results(results, true);
}

BundleRecord record_of(std::string name, const Verification& verification, bool keep_results) {
  BundleRecord record{.name = std::move(name), .outcome = outcome_of(verification.overall)};
  if (keep_results) record.results.reserve(verification.results.size());
  // Most results pass: without keep_results, those cost nothing here.
  std::vector<ControlRecord> not_passed;
  for (const ControlResult& result : verification.results) {
    // Skipped before the note is capped and the id copied, which is what keeps a passing control
    // free of cost.
    if (result.verdict == Verdict::Pass && !keep_results) continue;
    std::optional<std::string> note;
    if (result.note) note = capped(*result.note, NOTE_LIMIT);
    ControlRecord kept{.id = std::string(result.id), .verdict = result.verdict, .note = note};
    // This copy has to come before the move below, which empties kept.
    if (result.verdict != Verdict::Pass) not_passed.push_back(kept);
    if (keep_results) record.results.push_back(std::move(kept));
  }
  // Built from not_passed because record.results stays empty without keep_results; the lines come
  // out the same with and without it.
  record.findings = findings_of(not_passed);
  record.warnings = warnings_of(not_passed);
  return record;
}

BundleRecord error_record(std::string name, std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  return BundleRecord{.name = std::move(name),
                      .outcome = Outcome::InputError,
                      .findings = {capped(line, NOTE_LIMIT)}};
}

std::size_t Tally::total() const {
  return std::accumulate(counts.begin(), counts.end(), std::size_t{0});
}

std::size_t Tally::not_passed() const {
  // Cannot go below zero, since the total already includes both counts.
  return total() - of(Outcome::Pass) - of(Outcome::PassWithWarnings);
}

int batch_status(const Tally& tally) {
  if (tally.of(Outcome::InputError) > 0) return 2;
  if (tally.of(Outcome::Fail) > 0) return 3;
  if (tally.of(Outcome::Inconclusive) > 0) return 1;
  return 0;
}

std::string tally_line(const Tally& tally) {
  std::string line = "k4z-batch: ";
  line.append(std::to_string(tally.total()))
      .append(tally.total() == 1 ? " bundle: " : " bundles: ");
  // The cast relies on the values of Outcome running from 0 to OUTCOME_COUNT - 1; their order in
  // the enum is the order printed.
  for (std::size_t i = 0; i < OUTCOME_COUNT; ++i) {
    if (i > 0) line.append(", ");
    line.append(std::to_string(tally.counts[i])).append(" ");
    line.append(outcome_label(static_cast<Outcome>(i)));
  }
  line.append("\n");
  return line;
}

std::string not_passed_line(const BundleRecord& record) {
  if (passed(record.outcome)) return std::string();
  std::string line = "k4z-batch: ";
  line.append(outcome_label(record.outcome)).append(" ");
  line.append(display_text(record.name, false));
  if (record.outcome == Outcome::InputError && !record.findings.empty()) {
    line.append(" (").append(display_text(record.findings.front(), false)).append(")");
  } else if (!record.findings.empty()) {
    // Cut first and spelled out afterwards, so the limit counts the finding's own bytes and no
    // escape such as \x1B is split. The printed text can thus be longer than REASON_LIMIT.
    line.append(" (").append(display_text(capped(record.findings.front(), REASON_LIMIT), false));
    if (record.findings.size() > 1) {
      line.append("; ").append(std::to_string(record.findings.size() - 1)).append(" more");
    }
    line.append(")");
  }
  line.append("\n");
  return line;
}

}  // namespace k4z::batch
