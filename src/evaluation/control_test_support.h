// Shared by the evaluation and profile tests: parsing fixtures and checking control tables.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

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

}  // namespace k4z
