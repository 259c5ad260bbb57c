// The whole run in memory over any bytes, in each of the three modes. Every run ends with status
// 0 to 3, the same in every mode, and gives the same bytes (or the same input error) when
// repeated and when the whole tree is built; the forensic document parses back into its six
// members, and the report has one table row per result.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/io.h"
#include "driver/run.h"
#include "json/json.h"
#include "k4z/verify.h"
#include "verify/verify_within.h"

namespace {

constexpr std::string_view FORENSIC_MEMBERS[] = {
    "verifier_version", "bundle_id",       "cryptographic_profile",
    "overall_verdict",  "k4z_contact_log", "per_ec",
};
constexpr std::string_view TABLE_HEADER = "| EC | Control | Verdict | Note |\n|---|---|---|---|\n";
// What follows the table's last row: an empty line, then the fixed closing section.
constexpr std::string_view REPORT_AFTER_TABLE = "\n---\n\n## Independence claim\n";

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// The bundle on standard input (a copy, as a read would make); no file exists; writes go to
// memory and never fail. The library entry below gets the fuzzer's own buffer, so that the
// sanitizer sees any read past its end.
class MemoryIo final : public k4z::Io {
 public:
  explicit MemoryIo(std::string_view input) : input_(input) {}
  k4z::ReadOutcome read_file(const std::string&) override {
    return {.text = std::nullopt, .error = ENOENT};
  }
  k4z::ReadOutcome read_stdin() override {
    return {.text = k4z::InputText::copy_of(input_), .error = 0};
  }
  int write_stdout(std::string_view text) override {
    out_.append(text);
    return 0;
  }
  int write_stderr(std::string_view text) override {
    err_.append(text);
    return 0;
  }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  std::string_view input_;
  std::string out_, err_;
};

struct Mode {
  std::string_view flag;
  k4z::OutputMode mode;
};
constexpr Mode MODES[] = {{"summary", k4z::OutputMode::Summary},
                          {"report", k4z::OutputMode::Report},
                          {"forensic", k4z::OutputMode::Forensic}};

struct Outcome {
  int status;
  std::string out;
};

Outcome run_mode(const Mode& mode, std::string_view input) {
  MemoryIo io(input);
  int status = k4z::run({"k4z-verify", "--mode", std::string(mode.flag)}, io);
  require(status >= 0 && status <= 3);
  // An input error prints one line on standard error and nothing else; a verdict only stdout.
  if (status == k4z::INPUT_ERROR_STATUS) {
    require(io.out().empty() && io.err().rfind("k4z-verifier: ", 0) == 0 &&
            io.err().find('\n') == io.err().size() - 1);
  } else {
    require(!io.out().empty() && io.err().empty());
  }
  // A second rendering, through the library entry, gives the same bytes.
  k4z::Verification again = k4z::verify_bundle(input, mode.mode);
  require(again.exit_status == status && again.output == io.out());
  // The tree the checks read judges as the whole tree does, and refuses a bundle in the same
  // words.
  k4z::Verification whole =
      k4z::verify_bundle_within(input, mode.mode, k4z::json::ParseOptions{}, k4z::TreeBuilt::Whole);
  require(whole.exit_status == status && whole.output == again.output);
  require(whole.error.has_value() == again.error.has_value());
  if (whole.error) {
    require(whole.error->kind == again.error->kind &&
            whole.error->description == again.error->description);
  }
  require(again.error ? k4z::input_error_line(*again.error) == io.err() : io.err().empty());
  return {status, io.out()};
}

int status_of_label(std::string_view label) {
  if (label == "PASS" || label == "PASS WITH WARNINGS") return 0;
  if (label == "INCONCLUSIVE") return 1;
  require(label == "FAIL");
  return 3;
}

// Checks the forensic document's shape against the run's status; returns the number of results
// it lists plus the line feeds inside their notes: the lines that the report's table rows take.
std::size_t check_forensic(const std::string& document, int status) {
  k4z::json::ParseResult parsed = k4z::json::parse_json(document);
  require(parsed.document.has_value());
  k4z::json::JsonValue root = parsed.document->root();
  require(root.is_object() && root.size() == std::size(FORENSIC_MEMBERS));
  const std::string_view* expected = FORENSIC_MEMBERS;
  for (const k4z::json::JsonMember& member : root.members()) require(member.key == *expected++);
  require(status_of_label(root.find("overall_verdict")->string()) == status);

  k4z::json::JsonValue per_ec = *root.find("per_ec");
  require(per_ec.is_object() && per_ec.size() >= 1);
  std::size_t lines = 0;
  for (const k4z::json::JsonMember& result : per_ec.members()) {
    std::optional<k4z::json::JsonValue> note = result.value.find("note");
    require(result.value.size() == 3 && note && note->is_string());
    std::string_view text = note->string();
    lines += 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  return lines;
}

// The report ends with the table's rows, then the fixed closing section: counting back
// `row_lines` lines from there must land exactly after the table header.
void check_report_rows(const std::string& report, std::size_t row_lines) {
  std::size_t end = report.rfind(REPORT_AFTER_TABLE);
  require(end != std::string::npos);
  std::size_t start = end;
  for (std::size_t i = 0; i < row_lines; ++i) {
    require(start >= 2 && report[start - 1] == '\n');
    std::size_t previous = report.rfind('\n', start - 2);
    require(previous != std::string::npos);
    start = previous + 1;
  }
  require(start >= TABLE_HEADER.size() &&
          report.compare(start - TABLE_HEADER.size(), TABLE_HEADER.size(), TABLE_HEADER) == 0);
}

}  // namespace

// What a run builds once (the tree's read set) is built here, before the first input: libFuzzer
// would take it for a leak of that input and run the input again to look for one.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  k4z::verify_bundle("{}", k4z::OutputMode::Summary);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Outcome summary = run_mode(MODES[0], input);
  Outcome report = run_mode(MODES[1], input);
  Outcome forensic = run_mode(MODES[2], input);
  // The verdict does not depend on the mode.
  require(report.status == summary.status && forensic.status == summary.status);
  if (forensic.status == k4z::INPUT_ERROR_STATUS) return 0;
  check_report_rows(report.out, check_forensic(forensic.out, forensic.status));
  return 0;
}
