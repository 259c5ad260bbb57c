#include "k4z/verify.h"

#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "evaluation/evaluate.h"
#include "evaluation/read_set.h"
#include "json/json.h"
#include "json/simd.h"
#include "profile/federal.h"
#include "render/render.h"
#include "verify/verify_within.h"

namespace k4z {
namespace {

// How a text that is not UTF-8 is described. The check is a pass of its own over the whole text
// before the parse (with the search for "federal", or within parse_json), not part of it.
constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";
// Memory ran out while the bundle was parsed, judged or rendered.
constexpr std::string_view TOO_LARGE_FOR_MEMORY = "bundle is too large for the memory available";

InputError input_error(InputErrorKind kind, std::string description) {
  return InputError{.kind = kind, .description = std::move(description)};
}

// The whole text of the rendering of `mode`, in the buffer the rendering reserves.
std::string rendering(OutputMode mode, const Judged& judged) {
  switch (mode) {
    case OutputMode::Summary: return render_summary(judged.results, judged.overall, judged.bundle);
    case OutputMode::Report: return render_report(judged.results, judged.overall, judged.bundle);
    case OutputMode::Forensic:
      return render_forensic(judged.results, judged.overall, judged.bundle);
  }
  return render_report(judged.results, judged.overall, judged.bundle);  // Not reached.
}

// Which limit of the tree a text is beyond, and what the limit is.
std::string oversize_text(json::Oversize oversize, const json::ParseOptions& options) {
  if (oversize == json::Oversize::TextBytes) {
    return "bundle is too large: the reader takes at most " +
           std::to_string(options.max_text_bytes) + " bytes";
  }
  return "bundle is too large: the reader holds at most " + std::to_string(options.max_nodes) +
         " values and keys";
}

// A bundle that declares the Federal profile holds the bytes "federal", or spells a letter of it
// with a \u escape. Both are looked for in the pass that checks the text is UTF-8.
json::simd::TextScan scan_for_federal_profile(std::string_view text,
                                              const json::ParseOptions& options) {
  return json::simd::scan_text(text, "federal", options.kernel.value_or(json::simd::best_kernel()));
}

// What the checks and the renderings read, as each declares it beside its code.
std::vector<const BundleReads*> checked_reads() {
  std::vector<const BundleReads*> reads = evaluation_reads();
  reads.push_back(&RENDERED_READS);
  return reads;
}

// A parsed document, and the path-based Federal locks when they were found while it was read.
struct ParsedBundle {
  json::ParseResult parsed;
  std::optional<LockFindings> locks;
};

// The document with only what the checks read: checked_read_set(). The Federal locks read every
// member's string, so a text that may declare the profile has them judged as it is read. One
// that declares it though the scan said it could not (a text past the reader's limit is not
// scanned, and fails) would have the tree built again whole.
ParsedBundle parse_for_checks(std::string_view text, json::ParseOptions options) {
  options.read_set = &checked_read_set();
  LocksWhileReading locks;
  bool may_be_federal = false;
  // A text beyond the reader's limit is refused by size before it is read; one that is not
  // UTF-8 is left to the reader to refuse.
  if (text.size() <= options.max_text_bytes) {
    const json::simd::TextScan scan = scan_for_federal_profile(text, options);
    options.checked_utf8 = scan.valid_utf8;
    may_be_federal = scan.may_spell_needle;
  }
  if (may_be_federal) options.member_texts = &locks;
  ParsedBundle bundle{json::parse_json(text, options), std::nullopt};
  if (!bundle.parsed.document || !declares_federal_profile(bundle.parsed.document->root())) {
    return bundle;
  }
  if (may_be_federal) {
    bundle.locks = locks.findings();
    return bundle;
  }
  bundle.parsed = json::ParseResult{};
  options.read_set = nullptr;
  options.member_texts = nullptr;
  bundle.parsed = json::parse_json(text, options);
  return bundle;
}

std::optional<InputError> judge(std::string_view bundle_text, const json::ParseOptions& options,
                                bool only_what_checks_read, const JudgedUse& use) {
  ParsedBundle read = only_what_checks_read
                          ? parse_for_checks(bundle_text, options)
                          : ParsedBundle{json::parse_json(bundle_text, options), std::nullopt};
  const json::ParseResult& parsed = read.parsed;
  if (parsed.oversize != json::Oversize::None) {
    return input_error(InputErrorKind::Unreadable, oversize_text(parsed.oversize, options));
  }
  if (parsed.invalid_utf8) return input_error(InputErrorKind::NotUtf8, std::string(NOT_UTF8));
  if (!parsed.document) return input_error(InputErrorKind::NotJson, parsed.error.to_string());
  json::JsonValue bundle = parsed.document->root();

  Judged judged{.results = evaluate_bundle(bundle, read.locks ? &*read.locks : nullptr),
                .overall = Verdict::Pass,
                .bundle = bundle,
                .shown = shown_texts(bundle)};
  judged.overall = overall_verdict(judged.results);
  use(judged);
  return std::nullopt;
}

}  // namespace

const json::ReadSet& checked_read_set() {
  static const ReadSetUnion checked(checked_reads());
  return checked.bundle();
}

std::optional<InputError> judge_bundle_within(std::string_view bundle_text,
                                              const json::ParseOptions& options, TreeBuilt tree,
                                              const JudgedUse& use) {
  // Whatever was built is released by the unwinding, so the short description below fits.
  try {
    return judge(bundle_text, options, tree == TreeBuilt::WhatChecksRead, use);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {  // A text longer than a string can be.
  }
  return input_error(InputErrorKind::Unreadable, std::string(TOO_LARGE_FOR_MEMORY));
}

std::optional<InputError> judge_bundle(std::string_view bundle_text, const JudgedUse& use) {
  return judge_bundle_within(bundle_text, json::ParseOptions{}, TreeBuilt::WhatChecksRead, use);
}

void write_rendering(OutputMode mode, render::TextSink& out,
                     const std::vector<ControlResult>& results, Verdict overall, ShownTexts shown) {
  switch (mode) {
    case OutputMode::Summary: return write_summary(out, results, overall, shown);
    case OutputMode::Report: return write_report(out, results, overall, shown);
    case OutputMode::Forensic: return write_forensic(out, results, overall, shown);
  }
  write_report(out, results, overall, shown);  // Not reached for a valid OutputMode.
}

Verification verify_bundle_within(std::string_view bundle_text, OutputMode mode,
                                  const json::ParseOptions& options, TreeBuilt tree) {
  Verification verification;
  std::optional<InputError> error =
      judge_bundle_within(bundle_text, options, tree, [&](Judged& judged) {
        verification.output = rendering(mode, judged);
        verification.results = std::move(judged.results);
        verification.overall = judged.overall;
        verification.exit_status = exit_status(judged.overall);
      });
  if (error) {
    // A rendering that ran out of memory may have left some of the above.
    verification = Verification{};
    verification.exit_status = INPUT_ERROR_STATUS;
    verification.error = std::move(error);
  }
  return verification;
}

Verification verify_bundle(std::string_view bundle_text, OutputMode mode) {
  return verify_bundle_within(bundle_text, mode, json::ParseOptions{}, TreeBuilt::WhatChecksRead);
}

std::string input_error_line(const InputError& error) {
  std::string_view prefix =
      error.kind == InputErrorKind::NotJson ? NOT_VALID_JSON : CANNOT_READ_INPUT;
  std::string line;
  line.reserve(prefix.size() + error.description.size() + 1);
  line.append(prefix).append(error.description).append("\n");
  return line;
}

}  // namespace k4z
