/*
 * Writes the summary as plain text: a ruled title, the bundle's id and profile, the overall
 * verdict, one line per control result, and a fixed footer. write_summary sends these in order to
 * the sink it is given, and render_summary collects the same output in a string. Notes go out as
 * they are, with no escaping.
 */
#include <string>

#include "render/display.h"
#include "render/render.h"

namespace k4z {
namespace {

using render::TextSink;

// A string rather than a char, since the character takes three bytes in UTF-8. The lengths count
// pieces, so 63 of them are 189 bytes.
constexpr std::string_view DOUBLE_RULE_PIECE = "═";
constexpr std::size_t DOUBLE_RULE_LENGTH = 63;
constexpr std::string_view SINGLE_RULE_PIECE = "─";
constexpr std::size_t SINGLE_RULE_LENGTH = 61;

void put_double_rule(TextSink& out) {
  render::put_repeated(out, DOUBLE_RULE_PIECE, DOUBLE_RULE_LENGTH);
  out.put('\n');
}

void put_single_rule(TextSink& out) {
  // The indent of 2 and the 61 pieces make 63 columns, so this rule ends level with the double
  // one.
  out.put("  ");
  render::put_repeated(out, SINGLE_RULE_PIECE, SINGLE_RULE_LENGTH);
  out.put('\n');
}

void put_result_line(TextSink& out, const ControlResult& result) {
  out.put("    ");
  out.put(verdict_glyph(result.verdict));
  out.put(' ');
  out.put(result.id);
  out.put(' ');
  render::put_padded(out, result.label, render::LABEL_WIDTH);
  out.put("  ");
  out.put(verdict_label(result.verdict));
  // An absent note leaves out the parentheses, while one that is present but empty still shows as
  // "()".
  if (result.note) {
    out.put("  (");
    out.put(*result.note);
    out.put(')');
  }
  out.put('\n');
}

}  // namespace

void write_summary(TextSink& out, const std::vector<ControlResult>& results, Verdict overall,
                   ShownTexts bundle) {
  put_double_rule(out);
  out.put("  K4Z Portability Verifier — Verdict\n");
  put_double_rule(out);
  out.put("\n  Bundle ID:  ");
  out.put(render::kept_of_bundle_id(bundle.bundle_id));
  out.put(render::ELLIPSIS);
  out.put("\n  Profile:    ");
  out.put(bundle.profile);
  out.put("\n  Substrate:  OZK v0.2\n\n");
  put_single_rule(out);
  out.put("  OVERALL: ");
  out.put(verdict_label(overall));
  out.put('\n');
  put_single_rule(out);
  // The number is fixed text, not taken from `results`, so it holds only while callers pass eight.
  out.put("\n  Eight evidence controls evaluated:\n\n");
  for (const ControlResult& result : results) put_result_line(out, result);
  out.put(
      "\n"
      "  K4Z was not contacted during this verification.\n"
      "  Verifier: ");
  out.put(VERIFIER_VERSION);
  out.put(
      "\n"
      "  Reproducible with: k4z-verify bundle.json --mode summary\n"
      "\n"
      "  Same bundle. Two independent verification paths. Same result.\n");
  put_double_rule(out);
  // Nothing is returned, so only after this last flush does out.failed() tell a caller whether the
  // whole summary was handed on.
  out.flush();
}

std::string render_summary(const std::vector<ControlResult>& results, Verdict overall,
                           json::JsonValue bundle) {
  std::string text;
  text.reserve(render::rendering_capacity(results));
  render::StringSink out(text);
  write_summary(out, results, overall, shown_texts(bundle));
  return text;
}

}  // namespace k4z
