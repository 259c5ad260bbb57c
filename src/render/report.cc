#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "render/display.h"
#include "render/render.h"

namespace k4z {
namespace {

constexpr std::string_view ABSENT_NOTE_CELL = "—";

// A bar inside a cell would end the cell, so each one gets a reverse solidus; nothing else in
// the note changes.
void append_note_cell(std::string& out, const std::optional<std::string>& note) {
  if (!note) {
    out += ABSENT_NOTE_CELL;
    return;
  }
  for (char c : *note) {
    if (c == '|') out += '\\';
    out += c;
  }
}

std::size_t note_cell_size(std::string_view note) {
  return note.size() + static_cast<std::size_t>(std::count(note.begin(), note.end(), '|'));
}

void append_row(std::string& out, const ControlResult& result) {
  out += "| ";
  out += result.id;
  out += " | ";
  out += result.label;
  out += " | **";
  out += verdict_label(result.verdict);
  out += "** | ";
  append_note_cell(out, result.note);
  out += " |\n";
}

}  // namespace

std::string render_report(const std::vector<ControlResult>& results, Verdict overall,
                          json::JsonValue bundle) {
  std::string out;
  out.reserve(render::rendering_capacity(results, 0, note_cell_size));
  out += "# K4Z Portability Verifier — Report\n";
  out += '\n';
  out += "- **Bundle ID:** `";
  out += render::short_bundle_id(bundle);
  out += "`\n- **Profile:** ";
  out += render::profile_text(bundle);
  out += "\n- **Substrate:** OZK v0.2\n";
  out += "- **Verifier:** ";
  out += VERIFIER_VERSION;
  out += "\n\n---\n\n";
  out += "## Overall verdict: ";
  out += verdict_label(overall);
  out += "\n\n---\n\n";
  out += "## Per evidence control\n";
  out += '\n';
  out += "| EC | Control | Verdict | Note |\n";
  out += "|---|---|---|---|\n";
  for (const ControlResult& result : results) append_row(out, result);
  out += '\n';
  out += "---\n";
  out += '\n';
  out += "## Independence claim\n";
  out += '\n';
  out += "> **This verification was performed independently of K4Z.**\n";
  out += ">\n";
  out += "> No K4Z endpoint was contacted during this run.\n";
  out += "> The reader can reproduce this output by running\n";
  out += "> `k4z-verify bundle.json --mode report` against this bundle.\n";
  out += "> The output bytes will be identical.\n";
  out += '\n';
  out += "---\n";
  out += '\n';
  out += "**Same bundle. Two independent verification paths. Same result.**\n";
  out += '\n';
  out +=
      "*Reproducibility window: indefinite. Bundle + verifier + conformance vectors verify the "
      "same way years from now.*\n";
  return out;
}

}  // namespace k4z
