// What a batch keeps of each bundle once it is judged: its name, its outcome and the findings
// that the reports quote. The rendering itself is written out and dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/sha256.h"
#include "k4z/verify.h"

namespace k4z::batch {

// The four verdicts, and a bundle that could not be judged (unreadable, not UTF-8, not JSON).
enum class Outcome : std::uint8_t { Pass, PassWithWarnings, Inconclusive, Fail, InputError };
constexpr std::size_t OUTCOME_COUNT = 5;

// "PASS", "PASS WITH WARNINGS", "INCONCLUSIVE", "FAIL", "input error".
std::string_view outcome_label(Outcome outcome);

// Notes come from the bundle and can be any length; the reports quote this much of each.
constexpr std::size_t NOTE_LIMIT = 1024;

// One control's result as the records keep it.
struct ControlRecord {
  std::string id;
  Verdict verdict = Verdict::Pass;
  std::optional<std::string> note;  // Capped at NOTE_LIMIT.
  bool operator==(const ControlRecord&) const = default;
};

struct BundleRecord {
  std::string name = {};  // The cleaned path, bytes as the file system has them.
  Outcome outcome = Outcome::Pass;
  // For a verdict: one line per control that neither passed nor warned,
  // "EC-3 Time-Bound Authority: FAIL: note" (the note capped at NOTE_LIMIT). For an input error:
  // the error line without its line feed.
  std::vector<std::string> findings = {};
  // One line per control that passed with a warning, "EC-2 ...: PASS WITH WARNINGS: note".
  std::vector<std::string> warnings = {};
  // Every control's result in list order; none for an input error.
  std::vector<ControlRecord> results = {};
  // The bytes judged: their number, and their SHA-256 when the run asked for it. Neither for a
  // bundle that could not be read.
  std::optional<std::uint64_t> size = {};
  std::optional<Sha256Digest> sha256 = {};
  // How long the bundle took to read and judge, kept with --junit-time only: the one thing in
  // the reports that differs from run to run.
  std::optional<std::uint64_t> microseconds = {};
};

// The label of a control's id ("EC-3": "Time-Bound Authority"); empty for an unknown id.
std::string_view control_label(std::string_view id);

// The exit status the bundle alone gives: 0, 0, 1, 3, or 2 for an input error.
int status_of(Outcome outcome);

// The findings of `results` (see BundleRecord::findings), or their warnings.
std::vector<std::string> findings_of(const std::vector<ControlRecord>& results);
std::vector<std::string> warnings_of(const std::vector<ControlRecord>& results);

// The record of a judged bundle; with `keep_results`, every control's result too.
BundleRecord record_of(std::string name, const Verification& verification,
                       bool keep_results = true);
// The record of a bundle whose error line (with its line feed) is `line`.
BundleRecord error_record(std::string name, std::string_view line);

struct Tally {
  std::array<std::size_t, OUTCOME_COUNT> counts = {};
  void add(Outcome outcome) { ++counts[static_cast<std::size_t>(outcome)]; }
  std::size_t of(Outcome outcome) const { return counts[static_cast<std::size_t>(outcome)]; }
  std::size_t total() const;
  // The bundles that neither passed nor passed with warnings.
  std::size_t not_passed() const;
};

// 2 when any bundle could not be judged, else 3 when any failed, else 1 when any was
// inconclusive, else 0.
int batch_status(const Tally& tally);

// "k4z-batch: 5 bundles: 1 PASS, 1 PASS WITH WARNINGS, 0 INCONCLUSIVE, 2 FAIL, 1 input error\n"
std::string tally_line(const Tally& tally);

// The stderr line naming a bundle that did not pass and why: the first control that did not
// pass with its note, cut at REASON_LIMIT bytes, and how many more did not, e.g.
// "k4z-batch: FAIL b.json (EC-3 Time-Bound Authority: FAIL: note; 8 more)\n"; or an input
// error's line. Empty for a bundle that passed.
constexpr std::size_t REASON_LIMIT = 160;
std::string not_passed_line(const BundleRecord& record);

}  // namespace k4z::batch
