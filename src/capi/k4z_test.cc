/*
 * These tests hold the C interface to the C++ library: the same bytes go through k4z_verify and
 * verify_bundle, and the getters must repeat what the library's Verification says. Further tests
 * take expectations written by hand or read from a table of cases, so that a mistake common to
 * both sides still shows. The rest covers refused calls, null results, files read by path and
 * calls from several threads. Results are held in an owning pointer in most tests, since each one
 * made must go back through k4z_result_free.
 */
#include "k4z/k4z.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "json/json.h"
#include "k4z/verify.h"
#include "k4z/version.h"
#include "test_support.h"

namespace k4z {
namespace {

using test_support::example_path;
using test_support::read_file;

// Frees through the interface, as a C caller must, so that the tests exercise k4z_result_free as
// well.
struct ResultFree {
  void operator()(k4z_result* result) const { k4z_result_free(result); }
};
using Result = std::unique_ptr<k4z_result, ResultFree>;

// EXPECT rather than ASSERT, because a GoogleTest ASSERT returns without a value and cannot stand
// in a function that gives one. On a refused call the Result is null, which the caller has to
// check.
Result verified(std::string_view bytes, k4z_mode mode) {
  k4z_result* out = nullptr;
  EXPECT_EQ(k4z_verify(bytes.data(), bytes.size(), mode, &out), K4Z_OK);
  return Result(out);
}

// Built from pointer and size, so that a NUL inside the output would not cut the comparison short.
std::string output_of(const k4z_result* result) {
  size_t size = 0;
  const char* output = k4z_result_output(result, &size);
  return std::string(output, size);
}

// A mapping of its own, not the interface's output_mode: if that one mixed up two modes, the
// comparison would show it rather than repeat it.
OutputMode cpp_mode(k4z_mode mode) {
  switch (mode) {
    case K4Z_MODE_SUMMARY: return OutputMode::Summary;
    case K4Z_MODE_REPORT: return OutputMode::Report;
    case K4Z_MODE_FORENSIC: return OutputMode::Forensic;
  }
  return OutputMode::Report;
}

// Everything the C result says agrees with the C++ library's verification of the same bytes.
void expect_same_as_library(const k4z_result* result, std::string_view bytes, k4z_mode mode) {
  const Verification expected = verify_bundle(bytes, cpp_mode(mode));
  EXPECT_EQ(output_of(result), expected.output);
  EXPECT_EQ(k4z_result_status(result), expected.exit_status);
  if (expected.error) {
    // ASSERT, because the next lines compare the pointer with a std::string, which must not be
    // done with null.
    ASSERT_NE(k4z_result_error_line(result), nullptr);
    EXPECT_EQ(k4z_result_error_line(result), input_error_line(*expected.error));
    EXPECT_EQ(k4z_result_error_description(result), expected.error->description);
    // The C kinds are the C++ kinds shifted by one, which leaves a value for K4Z_INPUT_ERROR_NONE:
    // a C++ kind numbered 0 must come out as 1. Reordering either enumeration breaks this check.
    EXPECT_EQ(k4z_result_error_kind(result),
              static_cast<k4z_input_error>(static_cast<int>(expected.error->kind) + 1));
    EXPECT_EQ(k4z_result_verdict(result), K4Z_VERDICT_NONE);
  } else {
    EXPECT_EQ(k4z_result_error_line(result), nullptr);
    EXPECT_EQ(k4z_result_error_description(result), nullptr);
    EXPECT_EQ(k4z_result_error_kind(result), K4Z_INPUT_ERROR_NONE);
    // Verdicts are cast without a shift, unlike the error kinds, so both enumerations must number
    // them alike.
    EXPECT_EQ(k4z_result_verdict(result), static_cast<k4z_verdict>(expected.overall));
    EXPECT_STREQ(k4z_verdict_label(k4z_result_verdict(result)),
                 std::string(verdict_label(expected.overall)).c_str());
  }
  // ASSERT, since the loop below indexes up to the expected count and would otherwise ask for
  // controls the result lacks.
  ASSERT_EQ(k4z_result_control_count(result), expected.results.size());
  for (size_t i = 0; i < expected.results.size(); ++i) {
    const ControlResult& control = expected.results[i];
    EXPECT_EQ(k4z_result_control_id(result, i), control.id);
    EXPECT_EQ(k4z_result_control_label(result, i), control.label);
    EXPECT_EQ(k4z_result_control_verdict(result, i), static_cast<k4z_verdict>(control.verdict));
    // A start value that no absent note may leave behind: the getter has to set it to 0.
    size_t size = 99;
    const char* note = k4z_result_control_note(result, i, &size);
    if (control.note) {
      ASSERT_NE(note, nullptr) << control.id;
      EXPECT_EQ(std::string(note, size), *control.note);
    } else {
      EXPECT_EQ(note, nullptr) << control.id;
      EXPECT_EQ(size, 0u);
    }
  }
  // The first index out of range. After an input error, where there are no controls, this is index
  // 0.
  const size_t past_end = expected.results.size();
  EXPECT_EQ(k4z_result_control_id(result, past_end), nullptr);
  EXPECT_EQ(k4z_result_control_label(result, past_end), nullptr);
  EXPECT_EQ(k4z_result_control_verdict(result, past_end), K4Z_VERDICT_NONE);
  EXPECT_EQ(k4z_result_control_note(result, past_end, nullptr), nullptr);
}

// Status and error kind are written by hand for each bundle, so they do not depend on what the
// library computes.
struct BundleCase {
  std::string name;
  std::string bytes;
  int status;
  k4z_input_error error;
};

// The statuses split three ways: 0 for the bundles that pass, 3 for those that were judged and
// fail, 2 for input errors. `{}` is valid JSON and so is judged, giving 3, not 2. The case with a
// NUL inside gives its length, 7, because a plain literal would end after the colon, at 5 bytes.
std::vector<BundleCase> bundle_cases() {
  return {
      {"example", read_file(example_path("loan-review.json")), 0, K4Z_INPUT_ERROR_NONE},
      {"failing", read_file(test_support::data_path("bundles/failing.json")), 3,
       K4Z_INPUT_ERROR_NONE},
      {"federal", read_file(example_path("federal-pass.json")), 0, K4Z_INPUT_ERROR_NONE},
      {"no_decisions", "{}", 3, K4Z_INPUT_ERROR_NONE},
      {"trailing_comma", "{\"a\": 1,}", 2, K4Z_INPUT_ERROR_NOT_JSON},
      {"empty", "", 2, K4Z_INPUT_ERROR_NOT_JSON},
      {"not_utf8", "{\"a\": \"\xff\"}", 2, K4Z_INPUT_ERROR_NOT_UTF8},
      {"nul_inside", std::string("{\"a\":\0}", 7), 2, K4Z_INPUT_ERROR_NOT_JSON},
  };
}

// Eight bundles in three modes make 24 runs. Each is checked against the hand-written status and
// error kind first, then against the library in full.
TEST(CInterface, GivesWhatTheLibraryGivesInEveryMode) {
  for (const BundleCase& bundle : bundle_cases()) {
    for (k4z_mode mode : {K4Z_MODE_SUMMARY, K4Z_MODE_REPORT, K4Z_MODE_FORENSIC}) {
      SCOPED_TRACE(bundle.name + " in mode " + std::to_string(mode));
      Result result = verified(bundle.bytes, mode);
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(k4z_result_status(result.get()), bundle.status);
      EXPECT_EQ(k4z_result_error_kind(result.get()), bundle.error);
      expect_same_as_library(result.get(), bundle.bytes, mode);
      // The output is a C string as well as a sized one.
      EXPECT_EQ(std::string(k4z_result_output(result.get(), nullptr)),
                output_of(result.get()).c_str());
    }
  }
}

// The table that the WebAssembly module's test follows too, so that both builds of the interface
// answer each case alike.
TEST(CInterface, FollowsTheTableOfCasesBothBuildsShare) {
  const std::string table = read_file(K4Z_INTERFACE_CASES);
  json::ParseResult parsed = json::parse_json(table);
  ASSERT_TRUE(parsed.document) << parsed.error.message();
  const std::optional<json::JsonValue> cases = parsed.document->root().find("cases");
  // The table must not be empty: the loop would then check nothing and the test would still pass.
  ASSERT_TRUE(cases && cases->is_array() && cases->size() > 0);
  for (json::JsonValue entry : cases->elements()) {
    auto member = [&](std::string_view key) { return entry.find(key); };
    // A key that is absent and one whose value is not a string, such as null, both read as
    // nothing. The table can thus say that no verdict or no error line is expected.
    auto text = [&](std::string_view key) -> std::optional<std::string> {
      std::optional<json::JsonValue> value = member(key);
      if (!value || !value->is_string()) return std::nullopt;
      return std::string(value->string());
    };
    // Reads the number from its spelling in the table. The key must be there: each case needs
    // `mode` and `code`, while `status` and `error_kind` are read only when the code is K4Z_OK.
    auto number = [&](std::string_view key) {
      return std::stoi(std::string(member(key)->number_spelling()));
    };
    SCOPED_TRACE(*text("name"));
    std::string bytes;
    // The bytes come from the first of `file`, `bundle_hex` and `bundle` that the case has.
    // Hexadecimal allows for bytes that a JSON text cannot carry, such as a lone 0xff.
    if (std::optional<std::string> file = text("file")) {
      bytes = read_file(std::string(K4Z_SOURCE_ROOT) + "/" + *file);
    } else if (std::optional<std::string> hex = text("bundle_hex")) {
      // Two digits make one byte: "7b7d" becomes 0x7b and 0x7d, the text `{}`.
      for (std::size_t i = 0; i + 1 < hex->size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex->substr(i, 2), nullptr, 16)));
      }
    } else {
      bytes = *text("bundle");
    }
    k4z_result* out = nullptr;
    ASSERT_EQ(k4z_verify(bytes.data(), bytes.size(), static_cast<k4z_mode>(number("mode")), &out),
              number("code"));
    // Owned before the code is looked at, so that the result is freed on either way out of this
    // pass.
    Result result(out);
    if (number("code") != K4Z_OK) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    EXPECT_EQ(k4z_result_status(out), number("status"));
    const std::optional<std::string> verdict = text("verdict");
    const char* label = k4z_verdict_label(k4z_result_verdict(out));
    // A null label is turned into nothing, so an input error, which has no verdict, matches a case
    // without one.
    EXPECT_EQ(label == nullptr ? std::nullopt : std::optional<std::string>(label), verdict);
    EXPECT_EQ(k4z_result_error_kind(out), number("error_kind"));
    const char* line = k4z_result_error_line(out);
    EXPECT_EQ(line == nullptr ? std::nullopt : std::optional<std::string>(line),
              text("error_line"));
    std::vector<std::pair<std::string, std::string>> expected_controls, controls;
    // Each expected control is an array whose first two strings are its id and its verdict label.
    for (json::JsonValue control : member("controls")->elements()) {
      std::vector<std::string> fields;
      for (json::JsonValue field : control.elements()) fields.emplace_back(field.string());
      expected_controls.emplace_back(fields.at(0), fields.at(1));
    }
    for (size_t i = 0; i < k4z_result_control_count(out); ++i) {
      controls.emplace_back(k4z_result_control_id(out, i),
                            k4z_verdict_label(k4z_result_control_verdict(out, i)));
    }
    // Comparing whole vectors checks the number and the order of the controls as well as their
    // verdicts.
    EXPECT_EQ(controls, expected_controls);
  }
}

TEST(CInterface, RefusesBadCallsWithACodeAndNoResult) {
  const std::string bundle = "{}";
  // `mode` is a plain int so that the table can hold values which name no mode, such as 3 and -1.
  struct Call {
    const char* name;
    const void* bytes;
    size_t size;
    int mode;
    bool with_out;
    k4z_code code;
  };
  const Call calls[] = {
      {"mode past the last", bundle.data(), bundle.size(), 3, true, K4Z_ERROR_BAD_MODE},
      {"negative mode", bundle.data(), bundle.size(), -1, true, K4Z_ERROR_BAD_MODE},
      {"no place for the result", bundle.data(), bundle.size(), K4Z_MODE_REPORT, false,
       K4Z_ERROR_BAD_ARGUMENT},
      {"no bytes but a size", nullptr, 5, K4Z_MODE_REPORT, true, K4Z_ERROR_BAD_ARGUMENT},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    // The variable's own address serves as a non-null value that is never followed; a refused call
    // that left *out alone would be caught.
    k4z_result* out = reinterpret_cast<k4z_result*>(&out);  // Must be overwritten.
    EXPECT_EQ(k4z_verify(call.bytes, call.size, static_cast<k4z_mode>(call.mode),
                         call.with_out ? &out : nullptr),
              call.code);
    if (call.with_out) {
      EXPECT_EQ(out, nullptr);
    }
  }
  k4z_result* out = nullptr;
  // The mode is refused before the file is opened, so x.json need not exist.
  EXPECT_EQ(k4z_verify_path("x.json", static_cast<k4z_mode>(9), &out), K4Z_ERROR_BAD_MODE);
  EXPECT_EQ(k4z_verify_path(nullptr, K4Z_MODE_REPORT, &out), K4Z_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(out, nullptr);
  // No result at all reads as an empty one, rather than as a crash.
  k4z_result_free(nullptr);
  // Starts at a value other than 0, to show that the getter writes the size even when there is no
  // result.
  size_t size = 99;
  EXPECT_EQ(k4z_result_output(nullptr, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(k4z_result_status(nullptr), -1);
  EXPECT_EQ(k4z_result_verdict(nullptr), K4Z_VERDICT_NONE);
  EXPECT_EQ(k4z_result_error_kind(nullptr), K4Z_INPUT_ERROR_NONE);
  EXPECT_EQ(k4z_result_control_count(nullptr), 0u);
  EXPECT_EQ(k4z_result_control_id(nullptr, 0), nullptr);
}

// A null pointer with size 0 is accepted and judged as empty text. The answer is a parse error
// held in the result, not a refusal code.
TEST(CInterface, NoBytesAtAllIsTheEmptyInput) {
  k4z_result* out = nullptr;
  ASSERT_EQ(k4z_verify(nullptr, 0, K4Z_MODE_REPORT, &out), K4Z_OK);
  Result result(out);
  EXPECT_STREQ(k4z_result_error_line(out),
               "k4z-verifier: bundle is not valid JSON: EOF while parsing a value at line 1 "
               "column 0\n");
  EXPECT_EQ(output_of(out), "");
}

// A path that cannot be read still gives K4Z_OK and a result; the failure is told by the error
// line, the error kind and the status. A directory and an empty path are covered besides a missing
// file, and the readable file must give just what its bytes give.
TEST(CInterface, ReadsAPathAsTheCommandDoes) {
  test_support::TempDir dir;
  const std::string bundle = read_file(example_path("loan-review.json"));
  test_support::write_file(dir.path("bundle.json"), bundle);
  struct PathCase {
    std::string path;
    std::optional<std::string> error_line;  // None: judged like the bytes of the file.
  };
  const PathCase cases[] = {
      {dir.path("bundle.json"), std::nullopt},
      {dir.path("missing.json"),
       "k4z-verifier: cannot read input: No such file or directory (os error 2)\n"},
      {dir.path(), "k4z-verifier: cannot read input: Is a directory (os error 21)\n"},
      {"", "k4z-verifier: cannot read input: No such file or directory (os error 2)\n"},
  };
  for (const PathCase& path_case : cases) {
    SCOPED_TRACE(path_case.path);
    k4z_result* out = nullptr;
    ASSERT_EQ(k4z_verify_path(path_case.path.c_str(), K4Z_MODE_FORENSIC, &out), K4Z_OK);
    Result result(out);
    if (path_case.error_line) {
      EXPECT_STREQ(k4z_result_error_line(out), path_case.error_line->c_str());
      EXPECT_EQ(k4z_result_error_kind(out), K4Z_INPUT_ERROR_UNREADABLE);
      EXPECT_EQ(k4z_result_status(out), INPUT_ERROR_STATUS);
      EXPECT_EQ(output_of(out), "");
    } else {
      expect_same_as_library(out, bundle, K4Z_MODE_FORENSIC);
    }
  }
}

// Eight threads make 20 calls each, 160 in all, on one shared bundle that none of them changes.
// The expected output is computed once, before they start.
TEST(CInterface, ManyThreadsJudgeOneBundleAlike) {
  const std::string bundle = read_file(example_path("federal-pass.json"));
  const std::string expected = verify_bundle(bundle, OutputMode::Forensic).output;
  constexpr int THREADS = 8;
  constexpr int CALLS = 20;
  // One slot for each thread, written by that thread alone, so the counts need no lock. They are
  // read only after every join.
  std::vector<int> mismatches(THREADS, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int call = 0; call < CALLS; ++call) {
        k4z_result* out = nullptr;
        // The order of the conditions matters: a failed call leaves no result, and the later ones,
        // which read it, are then skipped.
        if (k4z_verify(bundle.data(), bundle.size(), K4Z_MODE_FORENSIC, &out) != K4Z_OK ||
            output_of(out) != expected || k4z_result_status(out) != 0) {
          ++mismatches[t];
        }
        k4z_result_free(out);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(THREADS, 0));
}

TEST(CInterface, NamesItsVersionAndVerdicts) {
  EXPECT_STREQ(k4z_version(), K4Z_VERSION_STRING);
  EXPECT_STREQ(k4z_verdict_label(K4Z_VERDICT_PASS_WITH_WARNINGS), "PASS WITH WARNINGS");
  EXPECT_EQ(k4z_verdict_label(K4Z_VERDICT_NONE), nullptr);
  // 7 names no verdict, so the label must be null, as it is for K4Z_VERDICT_NONE.
  EXPECT_EQ(k4z_verdict_label(static_cast<k4z_verdict>(7)), nullptr);
}

}  // namespace
}  // namespace k4z
