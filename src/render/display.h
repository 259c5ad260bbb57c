// Display helpers that the three renderings share: the bundle's identity and profile as shown,
// JSON string escaping and column filling.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "k4z/result.h"
#include "render/sink.h"

namespace k4z::render {

// Labels are filled to this many characters in the summary.
constexpr std::size_t LABEL_WIDTH = 32;
// What stands for the part of a text that was cut off.
constexpr std::string_view ELLIPSIS = "…";
// At most this many characters of the bundle id are shown in the summary and the report.
constexpr std::size_t SHORT_BUNDLE_ID_CHARS = 12;

// The bundle's `cryptographic_profile` string unchanged, or "commercial" when there is none.
std::string_view profile_text(json::JsonValue bundle);
// The bundle's `bundle_id` string unchanged, or "<unset>" when there is none.
std::string_view bundle_id_text(json::JsonValue bundle);
// `id` without one leading "bundle-", cut to 12 characters (never inside one), then "…".
std::string shorten_bundle_id(std::string_view id);
// What shorten_bundle_id keeps of `id`, before the "…".
std::string_view kept_of_bundle_id(std::string_view id);
// shorten_bundle_id of bundle_id_text.
std::string short_bundle_id(json::JsonValue bundle);

// The body of a JSON string standing for `text`, without the quotation marks.
std::string escape_json_string(std::string_view text);
// Writes escape_json_string(text) to `out`.
void put_json_escaped(TextSink& out, std::string_view text);
// The size of escape_json_string(text), counted without writing it.
std::size_t json_escaped_size(std::string_view text);

// The number of Unicode scalar values in UTF-8 `text`.
std::size_t count_characters(std::string_view text);
// Writes `text`, then spaces up to `width` characters; a longer text is written whole.
void put_padded(TextSink& out, std::string_view text, std::size_t width);
// Writes `count` copies of `piece`.
void put_repeated(TextSink& out, std::string_view piece, std::size_t count);

// How many bytes a rendering writes for a note's text.
using NoteSize = std::size_t (*)(std::string_view note);
inline std::size_t unchanged_size(std::string_view text) {
  return text.size();
}
// Capacity to reserve for a rendering of `results` that also writes `whole_text_bytes` of bundle
// text and writes each note in `note_size(note)` bytes. Notes carry bundle texts and may be
// megabytes long, and escaping can make them several times longer: one buffer of this size
// spares the copies and fresh pages of a chain of doublings.
std::size_t rendering_capacity(const std::vector<ControlResult>& results,
                               std::size_t whole_text_bytes = 0,
                               NoteSize note_size = unchanged_size);

}  // namespace k4z::render
