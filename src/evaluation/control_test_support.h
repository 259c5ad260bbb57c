// Shared by the evaluation and profile tests: parsing fixtures and checking control tables.
#pragma once

#include <gtest/gtest.h>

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

// Runs `control` with every row's document as one of its two arguments and `{}` as the other,
// so that a control reading the wrong argument fails the rows that expect it to pass.
inline void expect_decision_control_cases(std::span<const ControlCase> cases, std::string_view id,
                                          std::string_view label, Control control) {
  std::optional<json::JsonDocument> empty = parse_fixture("{}");
  ASSERT_TRUE(empty);
  expect_control_cases(cases, id, label, [control, bundle = empty->root()](json::JsonValue row) {
    return control(row, bundle);
  });
}
inline void expect_bundle_control_cases(std::span<const ControlCase> cases, std::string_view id,
                                        std::string_view label, Control control) {
  std::optional<json::JsonDocument> empty = parse_fixture("{}");
  ASSERT_TRUE(empty);
  expect_control_cases(cases, id, label, [control, decision = empty->root()](json::JsonValue row) {
    return control(decision, row);
  });
}

}  // namespace k4z
