#include "driver/run.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "evaluation/evaluate.h"
#include "render/render.h"

namespace k4z {
namespace {

constexpr std::string_view CANNOT_READ_INPUT = "k4z-verifier: cannot read input: ";
constexpr std::string_view NOT_VALID_JSON = "k4z-verifier: bundle is not valid JSON: ";
constexpr std::string_view FAILED_PRINTING_TO_STDOUT = "k4z-verifier: failed printing to stdout: ";
constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";

std::string message_line(std::string_view prefix, std::string_view description) {
  std::string line;
  line.reserve(prefix.size() + description.size() + 1);
  line.append(prefix).append(description).append("\n");
  return line;
}

int report_input_error(Io& io, std::string_view prefix, std::string_view description) {
  if (io.write_stderr(message_line(prefix, description)) != 0) return OUTPUT_FAILURE_STATUS;
  return INPUT_ERROR_STATUS;
}

std::string render(OutputMode mode, const std::vector<ControlResult>& results, Verdict overall,
                   json::JsonValue bundle) {
  switch (mode) {
    case OutputMode::Summary:
      return render_summary(results, overall, bundle);
    case OutputMode::Report:
      return render_report(results, overall, bundle);
    case OutputMode::Forensic:
      return render_forensic(results, overall, bundle);
  }
  return render_report(results, overall, bundle);  // Not reached for a valid OutputMode.
}

}  // namespace

std::string os_error_text(int error) {
  std::string text = std::strerror(error);
  text.append(" (os error ").append(std::to_string(error)).append(")");
  return text;
}

ReadResult read_bundle_text(const RunOptions& options, Io& io) {
  ReadOutcome outcome = options.input_path ? io.read_file(*options.input_path) : io.read_stdin();
  if (outcome.error != 0) return ReadResult{.text = nullptr, .error = os_error_text(outcome.error)};
  if (!json::is_valid_utf8(outcome.text->bytes())) {
    return ReadResult{.text = nullptr, .error = std::string(NOT_UTF8)};
  }
  return ReadResult{.text = std::move(outcome.text), .error = {}};
}

json::ParseResult parse_bundle(std::shared_ptr<const json::TextOwner> text) {
  return json::parse_json(std::move(text));
}

int run(const std::vector<std::string>& args, Io& io) {
  RunOptions options = parse_run_options(args);
  ReadResult input = read_bundle_text(options, io);
  if (!input.text) return report_input_error(io, CANNOT_READ_INPUT, input.error);

  // The document owns the text and must stay put while the bundle's values are read.
  json::ParseResult parsed = parse_bundle(std::move(input.text));
  if (!parsed.document) return report_input_error(io, NOT_VALID_JSON, parsed.error.to_string());
  json::JsonValue bundle = parsed.document->root();

  std::vector<ControlResult> results = evaluate_bundle(bundle);
  Verdict overall = overall_verdict(results);
  if (int error = io.write_stdout(render(options.mode, results, overall, bundle)); error != 0) {
    io.write_stderr(message_line(FAILED_PRINTING_TO_STDOUT, os_error_text(error)));
    return OUTPUT_FAILURE_STATUS;
  }
  return exit_status(overall);
}

}  // namespace k4z
