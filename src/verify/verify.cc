#include "k4z/verify.h"

#include <string_view>
#include <utility>

#include "evaluation/evaluate.h"
#include "json/json.h"
#include "render/render.h"

namespace k4z {
namespace {

// The reader checks UTF-8 as it parses; this is how a text that is not UTF-8 is described.
constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";

std::string render(OutputMode mode, const std::vector<ControlResult>& results, Verdict overall,
                   json::JsonValue bundle) {
  switch (mode) {
    case OutputMode::Summary: return render_summary(results, overall, bundle);
    case OutputMode::Report: return render_report(results, overall, bundle);
    case OutputMode::Forensic: return render_forensic(results, overall, bundle);
  }
  return render_report(results, overall, bundle);  // Not reached for a valid OutputMode.
}

Verification input_error(InputErrorKind kind, std::string description) {
  Verification verification;
  verification.exit_status = 2;
  verification.error = InputError{.kind = kind, .description = std::move(description)};
  return verification;
}

}  // namespace

Verification verify_bundle(std::string_view bundle_text, OutputMode mode) {
  json::ParseResult parsed = json::parse_json(bundle_text);
  if (parsed.invalid_utf8) return input_error(InputErrorKind::NotUtf8, std::string(NOT_UTF8));
  if (!parsed.document) return input_error(InputErrorKind::NotJson, parsed.error.to_string());
  json::JsonValue bundle = parsed.document->root();

  Verification verification;
  verification.results = evaluate_bundle(bundle);
  verification.overall = overall_verdict(verification.results);
  verification.output = render(mode, verification.results, verification.overall, bundle);
  verification.exit_status = exit_status(verification.overall);
  return verification;
}

}  // namespace k4z
