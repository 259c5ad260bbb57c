// The three renderings of a run. Each writes its text in pieces to a sink, so that a rendering
// costs no more memory than the sink's buffer however long the notes it carries; the whole-text
// forms are for the callers that keep the text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bundle/reads.h"
#include "json/json.h"
#include "k4z/result.h"
#include "render/sink.h"

namespace k4z {

constexpr std::string_view VERIFIER_VERSION = "k4z-verify v0.2-alpha-preview";

// What the renderings read of the bundle: its `bundle_id` and `cryptographic_profile`.
extern const BundleReads RENDERED_READS;

// The bundle's texts a rendering shows: bundle_id_text and profile_text (render/display.h). The
// summary and the report read no more of the id than kept_of_bundle_id keeps.
struct ShownTexts {
  std::string_view bundle_id;
  std::string_view profile;
};
ShownTexts shown_texts(json::JsonValue bundle);

// The boxed, human-readable summary.
void write_summary(render::TextSink& out, const std::vector<ControlResult>& results,
                   Verdict overall, ShownTexts bundle);
// The Markdown report (the default mode).
void write_report(render::TextSink& out, const std::vector<ControlResult>& results, Verdict overall,
                  ShownTexts bundle);
// The forensic JSON document; valid JSON for every input.
void write_forensic(render::TextSink& out, const std::vector<ControlResult>& results,
                    Verdict overall, ShownTexts bundle);
// Each of the above ends by flushing `out`; once a piece fails, it writes nothing more.

// The same renderings, each as its whole text.
std::string render_summary(const std::vector<ControlResult>& results, Verdict overall,
                           json::JsonValue bundle);
std::string render_report(const std::vector<ControlResult>& results, Verdict overall,
                          json::JsonValue bundle);
std::string render_forensic(const std::vector<ControlResult>& results, Verdict overall,
                            json::JsonValue bundle);

}  // namespace k4z
