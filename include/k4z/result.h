// The verdict scale and the result record that every control, the profile and the renderings
// share, as library callers see them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace k4z {

// Least to most severe; the order is the one the overall verdict combines by.
enum class Verdict : std::uint8_t { Pass, PassWithWarnings, Inconclusive, Fail };

// "PASS", "PASS WITH WARNINGS", "INCONCLUSIVE", "FAIL".
std::string_view verdict_label(Verdict verdict);
// "✓", "⚠", "?", "✗".
std::string_view verdict_glyph(Verdict verdict);
// 0, 0, 1, 3.
int exit_status(Verdict verdict);

struct ControlResult {
  std::string_view id;     // Fixed text, e.g. "EC-3".
  std::string_view label;  // Fixed text, e.g. "Time-Bound Authority".
  Verdict verdict = Verdict::Pass;
  std::optional<std::string> note;  // Absent differs from empty: renderings show them apart.
};

}  // namespace k4z
