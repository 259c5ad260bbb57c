// Reading a value of a run node again from the text (json/node.h): the parse has accepted the
// text, and a folded value has no backslash, so each step only finds where a token ends. A
// folded value always lies inside an array, whose closing bracket stops every scan. Internal to
// the document; included by json/document_inline.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "json/node.h"

namespace k4z::json::detail {

inline bool is_blank_byte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline const char* past_blank_bytes(const char* p) {
  while (is_blank_byte(*p)) ++p;
  return p;
}

// The type of the value whose first byte `p` points at.
inline JsonType type_at(const char* p) {
  switch (*p) {
    case '"': return JsonType::String;
    case 't':
    case 'f': return JsonType::Boolean;
    case 'n': return JsonType::Null;
    case '[': return JsonType::Array;
    case '{': return JsonType::Object;
    default: return JsonType::Number;
  }
}

inline const char* past_quote(const char* open_quote) {
  const char* p = open_quote + 1;
  while (*p != '"') p += *p == '\\' ? 2 : 1;
  return p + 1;
}

inline unsigned hex_digits(const char* p) {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return value;
}

// How many bytes the string at `open_quote` decodes to when it has an escape; 0 without one.
// A \u escape of a surrogate is always the first of a pair.
inline std::size_t decoded_size(const char* open_quote) {
  std::size_t size = 0;
  bool escaped = false;
  for (const char* p = open_quote + 1; *p != '"';) {
    if (*p != '\\') {
      ++size;
      ++p;
      continue;
    }
    escaped = true;
    if (p[1] != 'u') {
      ++size;
      p += 2;
      continue;
    }
    const unsigned code = hex_digits(p + 2);
    p += 6;
    if (code >= 0xD800 && code <= 0xDFFF) {
      size += 4;
      p += 6;
    } else {
      size += code < 0x80 ? 1 : code < 0x800 ? 2 : 3;
    }
  }
  return escaped ? size : 0;
}

// What each byte outside a string does to the nesting: +1 opens, -1 closes.
inline constexpr std::array<signed char, 256> NESTING_STEPS = [] {
  std::array<signed char, 256> steps{};
  steps['['] = steps['{'] = 1;
  steps[']'] = steps['}'] = -1;
  return steps;
}();

// Just past the value that starts at `p`.
inline const char* past_folded_value(const char* p) {
  switch (*p) {
    case '"': return past_quote(p);
    case 't':
    case 'n': return p + 4;
    case 'f': return p + 5;
    case '[':
    case '{': {
      // By table: a walk over a container nested in one read from the text passes it again at
      // each level it nests, so this loop is most of that walk's time.
      int depth = 0;
      for (;; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
          p = past_quote(p) - 1;
          continue;
        }
        depth += NESTING_STEPS[c];
        if (depth == 0) return p + 1;
      }
    }
    default:
      while ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.' || *p == 'e' ||
             *p == 'E') {
        ++p;
      }
      return p;
  }
}

// The string or number whose first byte `p` points at, as the tree would give it.
inline std::string_view folded_string(const char* p) {
  return std::string_view(p + 1, static_cast<std::size_t>(past_quote(p) - p - 2));
}
inline std::string_view folded_spelling(const char* p) {
  return std::string_view(p, static_cast<std::size_t>(past_folded_value(p) - p));
}

// From a container's first byte to its first element or key, or its closing bracket.
inline const char* first_inside(const char* open) {
  return past_blank_bytes(open + 1);
}
// From an element to the next one, or to the closing bracket after the last.
inline const char* next_folded_element(const char* element) {
  const char* p = past_blank_bytes(past_folded_value(element));
  return *p == ',' ? past_blank_bytes(p + 1) : p;
}
// From a member's key to its value.
inline const char* folded_member_value(const char* key) {
  return past_blank_bytes(past_blank_bytes(past_quote(key)) + 1);
}
// From a member's key to the next member's key, or to the closing brace after the last.
inline const char* next_folded_member(const char* key) {
  return next_folded_element(folded_member_value(key));
}
// Whether the object at `open` closes within MAX_FOLDED_SPAN bytes: only such an object read
// from the text may repeat a key. Reads no more than that, and most objects that do not close
// there have no closing brace there at all (memchr reads no further than the first it finds).
inline bool is_short_object(const char* open) {
  if (std::memchr(open, '}', MAX_FOLDED_SPAN) == nullptr) return false;
  int depth = 0;
  bool in_string = false;
  for (const char* p = open; p < open + MAX_FOLDED_SPAN; ++p) {
    const char c = *p;
    if (in_string) {
      if (c == '\\') {
        ++p;
      } else {
        in_string = c != '"';
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && --depth == 0) {
      return true;
    }
  }
  return false;
}

// Whether the member at `key` repeats the key of a member before it in the object at `open`: a
// repeated key keeps its first position and takes its last value. Only an object of at most
// MAX_FOLDED_SPAN bytes read from the text may repeat a key, so no more is read.
inline bool repeats_earlier_key(const char* open, const char* key) {
  if (static_cast<std::size_t>(key - open) > MAX_FOLDED_SPAN || !is_short_object(open)) {
    return false;
  }
  const std::string_view name = folded_string(key);
  for (const char* p = first_inside(open); p != key; p = next_folded_member(p)) {
    if (folded_string(p) == name) return true;
  }
  return false;
}

}  // namespace k4z::json::detail
