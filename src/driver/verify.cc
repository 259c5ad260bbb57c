/*
 * Turns the text of one bundle into results, an overall verdict, a rendered text and an exit
 * status. verify_bundle() parses, evaluates, grades and renders in that order, because each step
 * takes what the one before it produced. A text that cannot be parsed leaves early through
 * input_error(), carrying a diagnostic and no results.
 */
#include "k4z/verify.h"

#include <string_view>
#include <utility>

#include "driver/run.h"
#include "evaluation/evaluate.h"
#include "json/json.h"
#include "render/render.h"

namespace k4z {
namespace {

std::string message_line(std::string_view prefix, std::string_view description) {
  std::string line;
  line.reserve(prefix.size() + description.size() + 1);
  line.append(prefix).append(description).append("\n");
  return line;
}

std::string render(OutputMode mode, const std::vector<ControlResult>& results, Verdict overall,
                   json::JsonValue bundle) {
  // With no default label, a compiler's switch warning can point out a new OutputMode that lacks a
  // case.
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

// The results and the output stay as default-constructed, so a caller gets nothing rendered beside
// the diagnostic.
Verification input_error(std::string_view prefix, std::string_view description) {
  Verification verification;
  verification.exit_status = INPUT_ERROR_STATUS;
  verification.diagnostic = message_line(prefix, description);
  return verification;
}

}  // namespace

std::string input_error_line(std::string_view description) {
  return message_line(CANNOT_READ_INPUT, description);
}

Verification verify_bundle(std::string_view bundle_text, OutputMode mode) {
  // The document only borrows the text, which outlives it: both end with this call.
  json::ParseResult parsed = parse_bundle(json::borrow_text(bundle_text));
  // The reader checks UTF-8 as it parses; the command reports it as a read error.
  if (parsed.invalid_utf8) return input_error(CANNOT_READ_INPUT, NOT_UTF8);
  if (!parsed.document) return input_error(NOT_VALID_JSON, parsed.error.to_string());
  json::JsonValue bundle = parsed.document->root();

  Verification verification;
  verification.results = evaluate_bundle(bundle);
  verification.overall = overall_verdict(verification.results);
  verification.output = render(mode, verification.results, verification.overall, bundle);
  verification.exit_status = exit_status(verification.overall);
  return verification;
}

}  // namespace k4z
