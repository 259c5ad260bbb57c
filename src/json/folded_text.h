// Reading a value of a run node again from the text (json/node.h): the parse has accepted the
// text, so each step only finds where a token ends. A folded value always lies inside an array
// or an object, whose closing bracket stops every scan. The strings with escapes of a folded
// value have their decoded texts one after another in the side buffer, in text order: a walk
// that may meet them carries where the next one starts (DecodedTexts); one that cannot
// (PlainTexts) reads every string as it is spelt. Internal to the document; included by
// json/document_inline.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

// The byte a two-character escape stands for, from the character after its backslash.
inline char short_escape_byte(char c) {
  switch (c) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return c;  // '"', '\\' and '/'
  }
}

// How many bytes the string at `open_quote` decodes to when it has an escape, written to `out`
// with kWrites; 0 without an escape. A \u escape of a surrogate is always the first of a pair.
template <bool kWrites>
inline std::size_t decode_folded(const char* open_quote, char* out) {
  std::size_t size = 0;
  bool escaped = false;
  const auto put = [&](unsigned byte) {
    if constexpr (kWrites) out[size] = static_cast<char>(byte);
    ++size;
  };
  for (const char* p = open_quote + 1; *p != '"';) {
    if (*p != '\\') {
      put(static_cast<unsigned char>(*p++));
      continue;
    }
    escaped = true;
    if (p[1] != 'u') {
      put(static_cast<unsigned char>(short_escape_byte(p[1])));
      p += 2;
      continue;
    }
    unsigned code = hex_digits(p + 2);
    p += 6;
    if constexpr (!kWrites) {
      // Counting only: the size follows from the first half of a pair, or the code alone.
      if (code >= 0xD800 && code <= 0xDFFF) p += 6;
      size += code >= 0xD800 && code <= 0xDFFF ? 4 : code < 0x80 ? 1 : code < 0x800 ? 2 : 3;
      continue;
    }
    if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (hex_digits(p + 2) - 0xDC00);
      p += 6;
    }
    if (code < 0x80) {
      put(code);
    } else if (code < 0x800) {
      put(0xC0 | code >> 6);
      put(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      put(0xE0 | code >> 12);
      put(0x80 | ((code >> 6) & 0x3F));
      put(0x80 | (code & 0x3F));
    } else {
      put(0xF0 | code >> 18);
      put(0x80 | ((code >> 12) & 0x3F));
      put(0x80 | ((code >> 6) & 0x3F));
      put(0x80 | (code & 0x3F));
    }
  }
  return escaped ? size : 0;
}
inline std::size_t decoded_size(const char* open_quote) {
  return decode_folded<false>(open_quote, nullptr);
}

// What each byte outside a string does to the nesting: +1 opens, -1 closes.
inline constexpr std::array<signed char, 256> NESTING_STEPS = [] {
  std::array<signed char, 256> steps{};
  steps['['] = steps['{'] = 1;
  steps[']'] = steps['}'] = -1;
  return steps;
}();

// The string whose opening quote `p` points at, as it is spelt.
inline std::string_view folded_string(const char* p) {
  return std::string_view(p + 1, static_cast<std::size_t>(past_quote(p) - p - 2));
}

// The key at `open_quote` of a folded member as the tree gives it: decoded into `buffer`, of
// MAX_FOLDED_SPAN bytes, when it has escapes. Only a member of at most that span folds with an
// escape in its key, so a longer key is as it is spelt; and a decoded text is never longer than
// its spelling, so the buffer holds it.
inline std::string_view folded_key(const char* open_quote, char* buffer) {
  const std::string_view spelt = folded_string(open_quote);
  if (spelt.size() > MAX_FOLDED_SPAN) return spelt;
  if (const std::size_t size = decode_folded<true>(open_quote, buffer)) {
    return std::string_view(buffer, size);
  }
  return spelt;
}

// The texts of a walk over a folded value without escapes: every string as it is spelt.
struct PlainTexts {
  static std::string_view string(const char* open_quote) { return folded_string(open_quote); }
  static void pass(const char* /*open_quote*/) {}
};

// The texts of a walk over a folded value that may hold strings with escapes: `at` is where the
// decoded text of the next such string starts in the side buffer at `base`.
struct DecodedTexts {
  const char* base;
  std::uint64_t at;
  // The string at `open_quote` as the tree gives it; past it, `at` is at the next one's.
  std::string_view string(const char* open_quote) {
    const std::size_t size = decoded_size(open_quote);
    if (size == 0) return folded_string(open_quote);
    const std::string_view text(base + at, size);
    at += size;
    return text;
  }
  void pass(const char* open_quote) { at += decoded_size(open_quote); }
};

// Just past the value that starts at `p`, every string in it passed in `texts`.
template <typename Texts>
inline const char* past_folded_value(const char* p, Texts& texts) {
  switch (*p) {
    case '"': texts.pass(p); return past_quote(p);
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
          texts.pass(p);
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
inline const char* past_folded_value(const char* p) {
  PlainTexts texts;
  return past_folded_value(p, texts);
}

// The number whose first byte `p` points at, as the tree would give it.
inline std::string_view folded_spelling(const char* p) {
  return std::string_view(p, static_cast<std::size_t>(past_folded_value(p) - p));
}

// From a container's first byte to its first element or key, or its closing bracket.
inline const char* first_inside(const char* open) {
  return past_blank_bytes(open + 1);
}
// From an element to the next one, or to the closing bracket after the last.
template <typename Texts = PlainTexts>
inline const char* next_folded_element(const char* element, Texts&& texts = Texts{}) {
  const char* p = past_blank_bytes(past_folded_value(element, texts));
  return *p == ',' ? past_blank_bytes(p + 1) : p;
}
// From a member's key to its value.
inline const char* value_after_key(const char* key) {
  return past_blank_bytes(past_blank_bytes(past_quote(key)) + 1);
}
// The same, the key passed in `texts`.
template <typename Texts = PlainTexts>
inline const char* folded_member_value(const char* key, Texts&& texts = Texts{}) {
  texts.pass(key);
  return value_after_key(key);
}
// From a member's key to the next member's key, or to the closing brace after the last.
template <typename Texts = PlainTexts>
inline const char* next_folded_member(const char* key, Texts&& texts = Texts{}) {
  return next_folded_element(folded_member_value(key, texts), texts);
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

// Whether the member at `key`, named `name`, repeats the key of a member before it in the object
// at `open`, whose texts from its first key on are `texts`: a repeated key keeps its first
// position and takes its last value. Only an object of at most MAX_FOLDED_SPAN bytes read from
// the text may repeat a key, so no more is read.
template <typename Texts>
inline bool repeats_earlier_key(const char* open, Texts texts, const char* key,
                                std::string_view name) {
  if (static_cast<std::size_t>(key - open) > MAX_FOLDED_SPAN || !is_short_object(open)) {
    return false;
  }
  for (const char* p = first_inside(open); p != key;) {
    if (texts.string(p) == name) return true;
    p = next_folded_element(value_after_key(p), texts);
  }
  return false;
}
inline bool repeats_earlier_key(const char* open, const char* key) {
  return repeats_earlier_key(open, PlainTexts{}, key, folded_string(key));
}

}  // namespace k4z::json::detail
