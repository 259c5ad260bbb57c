/*
 * Writes a run's results as a JSON document with a fixed layout. Layout pieces go to the sink as
 * they are, and the texts between them pass through put_json_escaped, which keeps quotes and
 * control bytes from breaking the strings. Results become members of one object in the order
 * given, and the sink is flushed at the end. The whole-text form runs the same writer over a
 * string reserved beforehand.
 */
#include <string>

#include "render/display.h"
#include "render/render.h"

namespace k4z {
namespace {

using render::TextSink;

void put_member(TextSink& out, const ControlResult& result, bool last) {
  out.put("    \"");
  render::put_json_escaped(out, result.id);
  out.put("\": { \"label\": \"");
  render::put_json_escaped(out, result.label);
  out.put("\", \"verdict\": \"");
  render::put_json_escaped(out, verdict_label(result.verdict));
  out.put("\", \"note\": \"");
  // An absent note leaves the string empty, so it reads the same as an empty note.
  if (result.note) render::put_json_escaped(out, *result.note);
  // JSON allows no comma after the last member.
  out.put(last ? "\" }\n" : "\" },\n");
}

}  // namespace

void write_forensic(TextSink& out, const std::vector<ControlResult>& results, Verdict overall,
                    ShownTexts bundle) {
  out.put("{\n  \"verifier_version\": \"");
  render::put_json_escaped(out, VERIFIER_VERSION);
  out.put("\",\n  \"bundle_id\": \"");
  render::put_json_escaped(out, bundle.bundle_id);
  out.put("\",\n  \"cryptographic_profile\": \"");
  render::put_json_escaped(out, bundle.profile);
  out.put("\",\n  \"overall_verdict\": \"");
  render::put_json_escaped(out, verdict_label(overall));
  out.put(
      "\",\n"
      "  \"k4z_contact_log\": [],\n"
      "  \"per_ec\": {\n");
  for (std::size_t i = 0; i < results.size(); ++i) {
    put_member(out, results[i], i + 1 == results.size());
  }
  out.put("  }\n}\n");
  out.flush();
}

std::string render_forensic(const std::vector<ControlResult>& results, Verdict overall,
                            json::JsonValue bundle) {
  const ShownTexts shown = shown_texts(bundle);
  std::string text;
  // The id, the profile and the notes are written whole and escaped.
  text.reserve(render::rendering_capacity(
      results,
      render::json_escaped_size(shown.bundle_id) + render::json_escaped_size(shown.profile),
      render::json_escaped_size));
  render::StringSink out(text);
  write_forensic(out, results, overall, shown);
  return text;
}

}  // namespace k4z
