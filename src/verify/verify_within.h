// Verifying under other limits of the document tree than the reader's own, so that tests reach
// the size refusals with small inputs, and with the whole tree built, so that tests compare it
// with the tree the checks read; and judging a bundle for a caller that writes its rendering
// itself, in pieces. Internal: the library offers verify_bundle alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "k4z/verify.h"
#include "render/render.h"
#include "render/sink.h"

namespace k4z {

// How much of the document is built: all of it, or what the checks read (as verify_bundle does).
enum class TreeBuilt : std::uint8_t { Whole, WhatChecksRead };

// What verify_bundle builds of a bundle whose Federal locks, if it declares the profile, were
// found as it was read: what the checks and the renderings declare they read, built once.
const json::ReadSet& checked_read_set();

// verify_bundle, with the tree held to `options` and built as `tree` says.
Verification verify_bundle_within(std::string_view bundle_text, OutputMode mode,
                                  const json::ParseOptions& options,
                                  TreeBuilt tree = TreeBuilt::Whole);

// A judged bundle, while its document lives: `bundle` and the texts `shown` view into the
// document and into the bundle text.
struct Judged {
  std::vector<ControlResult> results;
  Verdict overall = Verdict::Pass;
  json::JsonValue bundle;
  ShownTexts shown;
};
// Given the judgement once, before the document is released. What it takes of the judgement
// must outlive the call as copies; it may move the results away.
using JudgedUse = std::function<void(Judged&)>;

// Judges `bundle_text` as verify_bundle does and hands the judgement to `use`; or, when the
// bundle cannot be judged, returns why and calls nothing. Memory that runs out, `use`'s own
// included, is the error "bundle is too large for the memory available": so `use` must not
// allocate once it has written anything.
std::optional<InputError> judge_bundle(std::string_view bundle_text, const JudgedUse& use);
std::optional<InputError> judge_bundle_within(std::string_view bundle_text,
                                              const json::ParseOptions& options, TreeBuilt tree,
                                              const JudgedUse& use);

// Writes the rendering of `mode` to `out`, flushing it at the end.
void write_rendering(OutputMode mode, render::TextSink& out,
                     const std::vector<ControlResult>& results, Verdict overall, ShownTexts shown);

}  // namespace k4z
