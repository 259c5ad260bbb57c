/*
 * Writes the report as Markdown: a header with the bundle's id and profile, the overall verdict, a
 * table with one row per control result, and fixed closing text. write_report puts the pieces in
 * order into the sink it is given and flushes it last. render_report runs the same code into a
 * string, so both give the same text.
 */
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "render/display.h"
#include "render/render.h"

namespace k4z {
namespace {

using render::TextSink;

constexpr std::string_view ABSENT_NOTE_CELL = "—";

// A bar inside a cell would end the cell, so each one gets a reverse solidus; nothing else in
// the note changes.
void put_note_cell(TextSink& out, const std::optional<std::string>& note) {
  if (!note) {
    out.put(ABSENT_NOTE_CELL);
    return;
  }
  const std::string_view text = *note;
  std::size_t from = 0;
  // Each turn writes the text before a run of bars, then the run escaped, and leaves `from` just
  // past it. For "a||b" that is "a", two escaped bars with `from` at 3, and "b" after the loop.
  for (std::size_t bar = text.find('|'); bar != std::string_view::npos;
       bar = text.find('|', from)) {
    out.put(text.substr(from, bar - from));
    // Bars in a row are escaped without a search between them. A note of millions of bars
    // need not be walked to its end into a sink that failed.
    for (from = bar; from < text.size() && text[from] == '|' && !out.failed(); ++from) {
      out.put("\\|");
    }
    // A failed sink can stop the inner loop with `from` still on a bar, which the next search
    // would find again without end.
    if (out.failed()) return;
  }
  out.put(text.substr(from));
}

// Bytes a note takes once put_note_cell has escaped it, one more for each bar: "a||b" counts 4 + 2
// = 6.
std::size_t note_cell_size(std::string_view note) {
  return note.size() + static_cast<std::size_t>(std::count(note.begin(), note.end(), '|'));
}

// Only the note is escaped, so an id or label must hold no bar, or the row would gain a cell.
void put_row(TextSink& out, const ControlResult& result) {
  out.put("| ");
  out.put(result.id);
  out.put(" | ");
  out.put(result.label);
  out.put(" | **");
  out.put(verdict_label(result.verdict));
  out.put("** | ");
  put_note_cell(out, result.note);
  out.put(" |\n");
}

}  // namespace

void write_report(TextSink& out, const std::vector<ControlResult>& results, Verdict overall,
                  ShownTexts bundle) {
  out.put(
      "# K4Z Portability Verifier — Report\n"
      "\n"
      "- **Bundle ID:** `");
  out.put(render::kept_of_bundle_id(bundle.bundle_id));
  out.put(render::ELLIPSIS);
  out.put("`\n- **Profile:** ");
  out.put(bundle.profile);
  out.put(
      "\n- **Substrate:** OZK v0.2\n"
      "- **Verifier:** ");
  out.put(VERIFIER_VERSION);
  out.put("\n\n---\n\n## Overall verdict: ");
  out.put(verdict_label(overall));
  out.put(
      "\n\n---\n\n"
      "## Per evidence control\n"
      "\n"
      "| EC | Control | Verdict | Note |\n"
      "|---|---|---|---|\n");
  for (const ControlResult& result : results) put_row(out, result);
  out.put(
      "\n"
      "---\n"
      "\n"
      "## Independence claim\n"
      "\n"
      "> **This verification was performed independently of K4Z.**\n"
      ">\n"
      "> No K4Z endpoint was contacted during this run.\n"
      "> The reader can reproduce this output by running\n"
      "> `k4z-verify bundle.json --mode report` against this bundle.\n"
      "> The output bytes will be identical.\n"
      "\n"
      "---\n"
      "\n"
      "**Same bundle. Two independent verification paths. Same result.**\n"
      "\n"
      "*Reproducibility window: indefinite. Bundle + verifier + conformance vectors verify the "
      "same way years from now.*\n");
  // The sink keeps a partly filled buffer to itself, so without this the end of the report would
  // never be handed on.
  out.flush();
}

std::string render_report(const std::vector<ControlResult>& results, Verdict overall,
                          json::JsonValue bundle) {
  std::string text;
  text.reserve(render::rendering_capacity(results, 0, note_cell_size));
  render::StringSink out(text);
  write_report(out, results, overall, shown_texts(bundle));
  return text;
}

}  // namespace k4z
