#include <string>

#include "render/display.h"
#include "render/render.h"

namespace k4z {
namespace {

void append_member(std::string& out, const ControlResult& result, bool last) {
  out += "    \"";
  render::append_json_escaped(out, result.id);
  out += "\": { \"label\": \"";
  render::append_json_escaped(out, result.label);
  out += "\", \"verdict\": \"";
  render::append_json_escaped(out, verdict_label(result.verdict));
  out += "\", \"note\": \"";
  if (result.note) render::append_json_escaped(out, *result.note);
  out += last ? "\" }\n" : "\" },\n";
}

}  // namespace

std::string render_forensic(const std::vector<ControlResult>& results, Verdict overall,
                            json::JsonValue bundle) {
  std::string out;
  // The id, the profile and the notes are written whole and escaped.
  out.reserve(
      render::rendering_capacity(results,
                                 render::json_escaped_size(render::bundle_id_text(bundle)) +
                                     render::json_escaped_size(render::profile_text(bundle)),
                                 render::json_escaped_size));
  out += "{\n";
  out += "  \"verifier_version\": \"";
  render::append_json_escaped(out, VERIFIER_VERSION);
  out += "\",\n  \"bundle_id\": \"";
  render::append_json_escaped(out, render::bundle_id_text(bundle));
  out += "\",\n  \"cryptographic_profile\": \"";
  render::append_json_escaped(out, render::profile_text(bundle));
  out += "\",\n  \"overall_verdict\": \"";
  render::append_json_escaped(out, verdict_label(overall));
  out += "\",\n";
  out += "  \"k4z_contact_log\": [],\n";
  out += "  \"per_ec\": {\n";
  for (std::size_t i = 0; i < results.size(); ++i) {
    append_member(out, results[i], i + 1 == results.size());
  }
  out += "  }\n";
  out += "}\n";
  return out;
}

}  // namespace k4z
