// The short vector steps the reader inlines at its tokens, beside the out-of-line kernels of
// json/simd.h: a run of blanks, the stop of a short string, a compare of bytes with bytes
// earlier in the same text, and the nesting of a container over a block. Each is SSE2 where the
// target has it, and each has a scalar twin, which other targets run and which the tests hold the
// vector form to, at every length and boundary.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/text_hash.h"

namespace k4z::json::simd {

inline bool is_blank(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

inline bool is_string_stop(char c) {
  return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

// Whether `a` and `b`, of `n` bytes each, hold the same bytes: a word at a time, the last word
// overlapping, and a short run in one load.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n < 8) return detail::load_leading_bytes(a, n) == detail::load_leading_bytes(b, n);
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    if (detail::load_word(a + i) != detail::load_word(b + i)) return false;
  }
  return detail::load_word(a + n - 8) == detail::load_word(b + n - 8);
}

inline std::size_t left(const char* p, const char* end) {
  return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(end) -
                                  reinterpret_cast<std::uintptr_t>(p));
}

// ---- a run of blanks ------------------------------------------------------------------------

// The first byte at or after `p` that is not JSON whitespace, or `end`.
inline const char* past_blank_run_scalar(const char* p, const char* end) {
  while (p < end && is_blank(*p)) ++p;
  return p;
}

// The same; indentation of pretty-printed bundles makes long runs, taken sixteen bytes a step
// after the first few. Measured on 16 MiB bundles indented by 2, 11 pinned interleaved pairs,
// against the scalar twin: deep takes half the time, typical with CRLF line ends 15 % more
// (its runs are short); sixteen scalar bytes first would win that back and lose 6 to 17 % on
// deep, commercial and federal.
inline const char* past_blank_run(const char* p, const char* end) {
  for (int i = 0; i < 4; ++i, ++p) {
    if (p == end || !is_blank(*p)) return p;
  }
#if defined(__SSE2__)
  while (left(p, end) >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(' ')),
                                                    _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n'))),
                                       _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\r')),
                                                    _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\t'))));
    const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFF;
    if (others != 0) return p + std::countr_zero(others);
    p += 16;
  }
#endif
  return past_blank_run_scalar(p, end);
}

// ---- the stop of a short string ---------------------------------------------------------------

// Keys and ids mostly end within sixteen bytes, which need no call into a kernel. With sixteen
// bytes or more from `p`: true and the first '"', '\\' or control byte among them in `at`, or
// false and `at` sixteen bytes on. With fewer: false and `at` = `p`, all left to the kernel.
inline bool string_stop_in_block_scalar(const char* p, const char* end, const char*& at) {
  at = p;
  if (left(p, end) < 16) return false;
  for (int i = 0; i < 16; ++i) {
    if (is_string_stop(p[i])) {
      at = p + i;
      return true;
    }
  }
  at = p + 16;
  return false;
}

[[gnu::always_inline]] inline bool string_stop_in_block(const char* p, const char* end,
                                                        const char*& at) {
#if defined(__SSE2__)
  at = p;
  if (left(p, end) < 16) return false;
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Unsigned c <= 0x1F exactly when min(c, 0x1F) == c.
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, _mm_set1_epi8(0x1F)), chunk);
  const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')),
                                                 _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))),
                                    control);
  if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits))) {
    at = p + std::countr_zero(mask);
    return true;
  }
  at = p + 16;
  return false;
#else
  return string_stop_in_block_scalar(p, end, at);
#endif
}

// ---- bytes against earlier bytes ------------------------------------------------------------

// Whether the text at `p`, which ends at `end`, starts with `earlier`, bytes that stand before
// `p` in the same text.
inline bool starts_with_earlier_bytes_scalar(const char* p, const char* end,
                                             std::string_view earlier) {
  return left(p, end) >= earlier.size() && same_bytes(p, earlier.data(), earlier.size());
}

// The same: up to sixteen bytes in one compare, since sixteen bytes from `p` mean sixteen from
// `earlier`, and up to 32 in two that may overlap. Measured on a 64 MB citations bundle, 11
// pinned interleaved pairs: the scalar twin takes 4 % longer.
[[gnu::always_inline]] inline bool starts_with_earlier_bytes(const char* p, const char* end,
                                                             std::string_view earlier) {
#if defined(__SSE2__)
  const std::size_t n = earlier.size();
  const auto same_sixteen = [](const char* a, const char* b) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i there = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, there)));
  };
  if (n <= 16 && left(p, end) >= 16) {
    const unsigned wanted = (1u << n) - 1;
    return (same_sixteen(p, earlier.data()) & wanted) == wanted;
  }
  if (n > 16 && n <= 32 && left(p, end) >= n) {
    return (same_sixteen(p, earlier.data()) & same_sixteen(p + n - 16, earlier.data() + n - 16)) ==
           0xFFFF;
  }
#endif
  return starts_with_earlier_bytes_scalar(p, end, earlier);
}

// ---- the nesting of a container over a block ------------------------------------------------

// Where a container read from the text stands before a block: how many brackets are open, and
// whether the byte before the block lies within a string.
struct NestingCarry {
  int depth = 0;
  bool in_string = false;
};

enum class BlockNesting : std::uint8_t {
  Passed,  // No bracket in the block brings the depth back to 0; `carry` is the nesting after it.
  Closed,  // The bracket at `p[closed_at - 1]` brings it back to 0; `carry` is unchanged.
  HasBackslash,  // An escape may reach past the block, which is left to the caller unread.
};

namespace detail {

// The set bits of a 16-bit mask, in a few instructions: the builtin calls out of line on
// processors the build does not assume have a population count.
inline int bits_set(unsigned mask) {
  mask -= (mask >> 1) & 0x5555;
  mask = (mask & 0x3333) + ((mask >> 2) & 0x3333);
  mask = (mask + (mask >> 4)) & 0x0F0F;
  return static_cast<int>((mask + (mask >> 8)) & 0x1F);
}

}  // namespace detail

// The sixteen bytes at `p`, all readable, from `carry` on: a quote opens or closes a string, and
// outside strings '[' and '{' open a bracket and ']' and '}' close one.
inline BlockNesting nesting_in_block_scalar(const char* p, NestingCarry& carry, int& closed_at) {
  if (std::memchr(p, '\\', 16) != nullptr) return BlockNesting::HasBackslash;
  int depth = carry.depth;
  bool in_string = carry.in_string;
  for (int i = 0; i < 16; ++i) {
    const char c = p[i];
    if (c == '"') {
      in_string = !in_string;
    } else if (in_string) {
      continue;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && --depth == 0) {
      closed_at = i + 1;
      return BlockNesting::Closed;
    }
  }
  carry = NestingCarry{depth, in_string};
  return BlockNesting::Passed;
}

// The same, a block whose brackets cannot bring the depth back to 0 passed in a few masks and
// two counts.
[[gnu::always_inline]] inline BlockNesting nesting_in_block(const char* p, NestingCarry& carry,
                                                            int& closed_at) {
#if defined(__SSE2__)
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto mask = [&](char c) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(c))));
  };
  if (mask('\\') != 0) return BlockNesting::HasBackslash;
  // The bytes within strings: from an opening quote up to its closing one.
  unsigned inside = mask('"');
  inside ^= inside << 1;
  inside ^= inside << 2;
  inside ^= inside << 4;
  inside ^= inside << 8;
  if (carry.in_string) inside = ~inside;
  inside &= 0xFFFF;
  const unsigned opens = (mask('[') | mask('{')) & ~inside;
  const unsigned closes = (mask(']') | mask('}')) & ~inside;
  const int closed = detail::bits_set(closes);
  if (carry.depth > closed) {
    carry = NestingCarry{carry.depth + detail::bits_set(opens) - closed, (inside >> 15) != 0};
    return BlockNesting::Passed;
  }
  int depth = carry.depth;
  for (unsigned bit = 0; bit < 16; ++bit) {
    if ((opens >> bit) & 1) {
      ++depth;
    } else if (((closes >> bit) & 1) && --depth == 0) {
      closed_at = static_cast<int>(bit) + 1;
      return BlockNesting::Closed;
    }
  }
  carry = NestingCarry{depth, (inside >> 15) != 0};
  return BlockNesting::Passed;
#else
  return nesting_in_block_scalar(p, carry, closed_at);
#endif
}

}  // namespace k4z::json::simd
