// The one number scanner and the one escape walker of the reader, used alike by the parse that
// builds values and by the passes that only validate them; each says where and why it refuses
// bytes, and the caller decides whether that is an error or a reason to decline. Included by
// json_reader.cc only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/json.h"
#include "json/reader_bytes.h"

namespace k4z::json::reader {

// How a scan ended: `past` just past what it read, or null when the bytes are refused, with
// the error `code` found at `where` (`where` == the text's end: at its end).
struct Scanned {
  const char* past;
  ErrorCode code;
  const char* where;
};

inline Scanned refused(ErrorCode code, const char* where) {
  return Scanned{nullptr, code, where};
}

// Exact: whether the number spelled (valid by the grammar) is beyond the range of a double,
// that is, its correctly rounded double would be infinite.
bool number_out_of_range(std::string_view spelling);

// Past the number at `p`, range included.
[[gnu::always_inline]] inline Scanned scan_number(const char* p, const char* end) {
  const char* const start = p;
  if (*p == '-') ++p;
  if (p == end) return refused(ErrorCode::EofWhileParsingValue, end);
  if (*p == '0') {
    ++p;
    if (p < end && is_digit(*p)) return refused(ErrorCode::InvalidNumber, p);
  } else if (is_digit(*p)) {
    p = past_digits(p + 1, end);
  } else {
    return refused(ErrorCode::InvalidNumber, p);
  }
  if (p < end && *p == '.') {
    ++p;
    if (p == end) return refused(ErrorCode::EofWhileParsingValue, end);
    if (!is_digit(*p)) return refused(ErrorCode::InvalidNumber, p);
    p = past_digits(p + 1, end);
  }
  // A number whose whole spelling has fewer than 309 digits is below 10^309 and so within
  // range; so is one of at most 200 bytes with an exponent of at most two digits (below
  // 10^(200+99)), as producers write them. Only the others need the exact test, which reads
  // the spelling again: for a 16 MiB citations bundle in exponent form, 10 % more instructions.
  bool exact_test = false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end) return refused(ErrorCode::EofWhileParsingValue, end);
    if (!is_digit(*p)) return refused(ErrorCode::InvalidNumber, p);
    const char* const exponent_digits = p;
    p = past_digits(p + 1, end);
    exact_test = bytes_between(exponent_digits, p) > 2 || bytes_between(start, p) > 200;
  }
  const std::size_t length = bytes_between(start, p);
  if ((exact_test || length > 308) && number_out_of_range(std::string_view(start, length))) {
    return refused(ErrorCode::NumberOutOfRange, p - 1);
  }
  return Scanned{p, ErrorCode::EofWhileParsingValue, nullptr};
}

// The byte a one-letter escape such as \n stands for, or -1.
inline int one_letter_escape(char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return -1;
  }
}

// Each byte's value as a hex digit, or 0xFF.
inline constexpr auto HEX_DIGIT_VALUES = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(0xFF);
  for (int c = '0'; c <= '9'; ++c)
    values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) {
    values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
    values[static_cast<std::size_t>(c - 'a' + 'A')] = static_cast<std::uint8_t>(c - 'a' + 10);
  }
  return values;
}();

// The code unit the four hex digits at `at` spell, or the first byte that is not a hex digit:
// the four looked up at once, and only a bad one looked for.
[[gnu::always_inline]] inline const char* read_hex4(const char* at, std::uint32_t& unit) {
  const auto digit = [at](int i) -> std::uint32_t {
    return HEX_DIGIT_VALUES[static_cast<unsigned char>(at[i])];
  };
  const std::uint32_t d0 = digit(0), d1 = digit(1), d2 = digit(2), d3 = digit(3);
  unit = d0 << 12 | d1 << 8 | d2 << 4 | d3;
  if (((d0 | d1 | d2 | d3) & 0xF0) == 0) return nullptr;
  for (int i = 0;; ++i) {
    if (digit(i) > 0xF) return at + i;
  }
}

// At the byte after a backslash: past the escape (a \u surrogate pair is one escape), with the
// code point it stands for in `cp`.
[[gnu::always_inline]] inline Scanned scan_escape(const char* p, const char* end,
                                                  std::uint32_t& cp) {
  if (p == end) return refused(ErrorCode::EofWhileParsingString, end);
  if (const int letter = one_letter_escape(*p); letter >= 0) {
    cp = static_cast<std::uint32_t>(letter);
    return Scanned{p + 1, ErrorCode::EofWhileParsingValue, nullptr};
  }
  if (*p != 'u') return refused(ErrorCode::InvalidEscape, p);
  if (bytes_between(p + 1, end) < 4) return refused(ErrorCode::EofWhileParsingString, end);
  if (const char* bad = read_hex4(p + 1, cp)) return refused(ErrorCode::InvalidEscape, bad);
  p += 4;  // At the escape's last hex digit.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return refused(ErrorCode::LoneLeadingSurrogate, p);
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    const char* q = p + 1;
    if (q == end) return refused(ErrorCode::EofWhileParsingString, end);
    if (*q != '\\') return refused(ErrorCode::UnexpectedEndOfHexEscape, q);
    if (++q == end) return refused(ErrorCode::EofWhileParsingString, end);
    if (*q != 'u') return refused(ErrorCode::UnexpectedEndOfHexEscape, q);
    if (bytes_between(q + 1, end) < 4) return refused(ErrorCode::EofWhileParsingString, end);
    std::uint32_t low;
    if (const char* bad = read_hex4(q + 1, low)) return refused(ErrorCode::InvalidEscape, bad);
    p = q + 4;
    if (low < 0xDC00 || low > 0xDFFF) return refused(ErrorCode::LoneLeadingSurrogate, p);
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  return Scanned{p + 1, ErrorCode::EofWhileParsingValue, nullptr};
}

// Into the side buffer or a string.
template <typename Bytes>
void append_utf8(Bytes& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// What the escape walker does with a string's bytes: nothing (it only validates), or decode
// them into `Bytes`.
struct Validate {
  void append(const char*, std::size_t) {}
  void code_point(std::uint32_t) {}
};
template <typename Bytes>
struct Decode {
  Bytes& out;
  void append(const char* bytes, std::size_t n) { out.append(bytes, n); }
  void code_point(std::uint32_t cp) { append_utf8(out, cp); }
};

// From a backslash inside a string body to just past the string's closing quote: each escape
// and each run between escapes goes to `sink`. `find_stop(p)` is the first '"', '\\' or
// control byte at or after `p`, or the end.
template <typename Sink, typename FindStop>
Scanned walk_escapes(const char* p, const char* end, Sink& sink, FindStop find_stop) {
  for (;;) {
    std::uint32_t cp = 0;
    const Scanned escape = scan_escape(p + 1, end, cp);
    if (escape.past == nullptr) return escape;
    sink.code_point(cp);
    // Producers that escape every non-ASCII character write runs of escapes. With the hex
    // digits read by table, measured on commercial bundles in that style, 15 pinned interleaved
    // pairs: 0.91 of the time at 16 and at 256 MiB.
    if (escape.past != end && *escape.past == '\\') {
      p = escape.past;
      continue;
    }
    const char* const stop = find_stop(escape.past);
    sink.append(escape.past, bytes_between(escape.past, stop));
    if (stop == end) return refused(ErrorCode::EofWhileParsingString, end);
    if (*stop == '"') return Scanned{stop + 1, ErrorCode::EofWhileParsingValue, nullptr};
    if (*stop != '\\') return refused(ErrorCode::ControlCharacterInString, stop);
    p = stop;
  }
}

}  // namespace k4z::json::reader
