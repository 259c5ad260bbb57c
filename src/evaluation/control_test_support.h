// Shared by the evaluation and profile tests: parsing fixtures and checking control tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "evaluation/controls.h"
#include "json/json.h"
#include "k4z/result.h"
#include "test_support.h"

namespace k4z {

using test_support::parse_fixture;

// One row of a control's table: the JSON the control is given, and what it must yield.
struct ControlCase {
  std::string_view json;
  Verdict verdict;
  std::optional<std::string_view> note;
};

// Runs `evaluate` on the root of every row's document and compares the whole result.
template <typename Evaluate>
void expect_control_cases(std::span<const ControlCase> cases, std::string_view id,
                          std::string_view label, Evaluate evaluate) {
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.json);
    std::optional<json::JsonDocument> document = test_support::parse_fixture(c.json);
    if (!document) continue;
    ControlResult result = evaluate(document->root());
    EXPECT_EQ(result.id, id);
    EXPECT_EQ(result.label, label);
    EXPECT_EQ(result.verdict, c.verdict);
    EXPECT_EQ(result.note, c.note);
  }
}

// Which argument of a control a row's document is; the other gets `{}`, so that a control
// reading the wrong argument fails the rows that expect it to pass.
enum class RowIs : std::uint8_t { Decision, Bundle };

inline void expect_control_cases(std::span<const ControlCase> cases, std::string_view id,
                                 std::string_view label, Control control, RowIs row_is) {
  std::optional<json::JsonDocument> empty = parse_fixture("{}");
  ASSERT_TRUE(empty);
  expect_control_cases(
      cases, id, label, [control, row_is, other = empty->root()](json::JsonValue row) {
        return row_is == RowIs::Decision ? control(row, other) : control(other, row);
      });
}
inline void expect_decision_control_cases(std::span<const ControlCase> cases, std::string_view id,
                                          std::string_view label, Control control) {
  expect_control_cases(cases, id, label, control, RowIs::Decision);
}
inline void expect_bundle_control_cases(std::span<const ControlCase> cases, std::string_view id,
                                        std::string_view label, Control control) {
  expect_control_cases(cases, id, label, control, RowIs::Bundle);
}

}  // namespace k4z
