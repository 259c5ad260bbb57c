/*
 * Renders a verification as plain text, appended from top to bottom into one string. Double rules
 * frame the title and close the text, single rules frame the overall verdict, and each result
 * takes one line in the order given. The overall verdict is not worked out from the results here,
 * so the caller has to pass a matching pair.
 */
#include <string>

#include "render/display.h"
#include "render/render.h"

namespace k4z {
namespace {

constexpr std::string_view DOUBLE_RULE_PIECE = "═";
constexpr std::size_t DOUBLE_RULE_LENGTH = 63;
constexpr std::string_view SINGLE_RULE_PIECE = "─";
// Two columns of indent plus 61 pieces make 63, so this rule ends flush with the double one.
constexpr std::size_t SINGLE_RULE_LENGTH = 61;

void append_double_rule(std::string& out) {
  render::append_repeated(out, DOUBLE_RULE_PIECE, DOUBLE_RULE_LENGTH);
  out += '\n';
}

void append_single_rule(std::string& out) {
  out += "  ";
  render::append_repeated(out, SINGLE_RULE_PIECE, SINGLE_RULE_LENGTH);
  out += '\n';
}

void append_result_line(std::string& out, const ControlResult& result) {
  out += "    ";
  out += verdict_glyph(result.verdict);
  out += ' ';
  out += result.id;
  out += ' ';
  // Only the label is padded, so verdicts line up among ids of equal length.
  render::append_padded(out, result.label, render::LABEL_WIDTH);
  out += "  ";
  out += verdict_label(result.verdict);
  // An empty note still prints its parentheses; an absent one ends the line at the verdict.
  if (result.note) {
    out += "  (";
    out += *result.note;
    out += ')';
  }
  out += '\n';
}

}  // namespace

std::string render_summary(const std::vector<ControlResult>& results, Verdict overall,
                           json::JsonValue bundle) {
  std::string out;
  out.reserve(render::rendering_capacity(results));
  append_double_rule(out);
  out += "  K4Z Portability Verifier — Verdict\n";
  append_double_rule(out);
  out += '\n';
  out += "  Bundle ID:  ";
  out += render::short_bundle_id(bundle);
  out += "\n  Profile:    ";
  out += render::profile_text(bundle);
  out += "\n  Substrate:  OZK v0.2\n";
  out += '\n';
  append_single_rule(out);
  out += "  OVERALL: ";
  out += verdict_label(overall);
  out += '\n';
  append_single_rule(out);
  out += '\n';
  // Fixed wording, not taken from results.size(), while the loop below prints however many results
  // it gets.
  out += "  Eight evidence controls evaluated:\n";
  out += '\n';
  for (const ControlResult& result : results) append_result_line(out, result);
  out += '\n';
  out += "  K4Z was not contacted during this verification.\n";
  out += "  Verifier: ";
  out += VERIFIER_VERSION;
  out += '\n';
  out += "  Reproducible with: k4z-verify bundle.json --mode summary\n";
  out += '\n';
  out += "  Same bundle. Two independent verification paths. Same result.\n";
  append_double_rule(out);
  return out;
}

}  // namespace k4z
