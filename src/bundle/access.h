// How the controls and the profile read the document: member lookup, texts, elements, and the
// two note shapes the controls share.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/json.h"
#include "k4z/result.h"

namespace k4z {

using JsonElements = json::Range<json::ElementIterator>;

// The member of a present object whose key equals `key` byte for byte; nothing for an absent
// value or any other type, so that lookups chain: get_member(get_member(d, "a"), "b").
inline std::optional<json::JsonValue> get_member(std::optional<json::JsonValue> value,
                                                 std::string_view key) {
  if (!value) return std::nullopt;
  return value->find(key);
}

// The string of a present JSON string; nothing otherwise (numbers included).
inline std::optional<std::string_view> string_of(std::optional<json::JsonValue> value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->string();
}

// The string of a present JSON string; the empty text for anything else.
inline std::string_view text_of(std::optional<json::JsonValue> value) {
  return string_of(value).value_or(std::string_view());
}

// The elements of a present JSON array, without copying; none for anything else.
inline JsonElements elements_of(std::optional<json::JsonValue> value) {
  if (!value) return {json::ElementIterator(nullptr, 0), json::ElementIterator(nullptr, 0)};
  return value->elements();
}

// How many elements elements_of() yields.
inline std::size_t element_count(std::optional<json::JsonValue> value) {
  return value && value->is_array() ? value->size() : 0;
}

// The fixed id and label of a control.
struct ControlName {
  std::string_view id;
  std::string_view label;
};

inline ControlResult result(ControlName name, Verdict verdict,
                            std::optional<std::string> note = std::nullopt) {
  return ControlResult{name.id, name.label, verdict, std::move(note)};
}

// The note that `parts` make one after another, built once at its final size. A part may be a
// bundle text of any length: a note grown piece by piece copies it again at each growth and
// may hold twice its size for a while.
inline std::string note_of(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string note;
  note.reserve(size);
  for (std::string_view part : parts) note.append(part);
  return note;
}

// "required field '{key}' missing".
inline std::string required_field_missing(std::string_view key) {
  return note_of({"required field '", key, "' missing"});
}

// "{key} missing".
inline std::string missing(std::string_view key) {
  return note_of({key, " missing"});
}

}  // namespace k4z
