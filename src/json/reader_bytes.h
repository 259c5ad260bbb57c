// The reader's byte primitives: digit and blank runs, literals, separators, key comparison and
// offsets into the text. Every vector step sits behind json/simd.h. Included by json_reader.cc
// only.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "json/simd_steps.h"
#include "json/text_hash.h"

namespace k4z::json::reader {

// The bytes from `from` up to `to` (not before it). Pointer differences are signed and as wide
// as a pointer, so on a 32-bit target one of more than 2 GiB would overflow: every distance
// that is compared or stored goes through this unsigned one instead.
[[gnu::always_inline]] inline std::size_t bytes_between(const char* from, const char* to) {
  return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(to) -
                                  reinterpret_cast<std::uintptr_t>(from));
}

inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

inline bool is_above_blank(char c) {
  return static_cast<unsigned char>(c) > ' ';
}

// The first byte at or after `p` that is not an ASCII digit, or `end`; eight bytes a step.
[[gnu::always_inline]] inline const char* past_digits(const char* p, const char* end) {
  while (std::endian::native == std::endian::little && bytes_between(p, end) >= 8) {
    const std::uint64_t word = detail::load_word(p);
    // A byte is a digit when it is 0x30 + x with x <= 9. Adding 0x76 to x sets the top bit of
    // its byte exactly when x > 9 (or x has it already); a carry out of a non-digit byte only
    // reaches the bytes after it, so the lowest flagged byte is the first non-digit.
    const std::uint64_t x = word ^ 0x3030303030303030ULL;
    const std::uint64_t flagged = ((x + 0x7676767676767676ULL) | x) & 0x8080808080808080ULL;
    if (flagged != 0) return p + (std::countr_zero(flagged) >> 3);
    p += 8;
  }
  while (p < end && is_digit(*p)) ++p;
  return p;
}

// The first byte at or after `p` that is not JSON whitespace, or `end` (inlined: it runs at every
// token): at once when there is none; runs go to the block scan.
[[gnu::always_inline]] inline const char* past_blanks(const char* p, const char* end) {
  if (p == end || is_above_blank(*p)) return p;
  return simd::past_blank_run(p, end);
}

// Past the literal true, false or null that starts at `p` (at a 't', 'f' or 'n'); null when
// the bytes there are not that literal.
inline const char* past_literal(const char* p, const char* end) {
  const std::string_view literal = *p == 't' ? "true" : *p == 'f' ? "false" : "null";
  if (bytes_between(p, end) < literal.size() ||
      std::memcmp(p, literal.data(), literal.size()) != 0) {
    return nullptr;
  }
  return p + literal.size();
}

// Whether `p` is at `separator`, one space and a token, as ", " and ": " mostly are: then the
// token is two bytes on, with no blank run to look for. Measured on 64 MB bundles, 11 pinned
// interleaved pairs: without it, typical and commercial take 2 % longer (10 to 22 % more
// instructions on every shape).
[[gnu::always_inline]] inline bool at_spaced(const char* p, const char* end, char separator) {
  if (bytes_between(p, end) < 3) return false;
  // The separator and the space compared as one two-byte word.
  const char pattern[2] = {separator, ' '};
  std::uint16_t wanted;
  std::uint16_t found;
  std::memcpy(&wanted, pattern, 2);
  std::memcpy(&found, p, 2);
  return found == wanted && is_above_blank(p[2]);
}

// Whether a key is a read set's name. Most keys differ from a name in length or in their first
// byte; the rest is compared with no call.
[[gnu::always_inline]] inline bool same_key(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size() || (n != 0 && a[0] != b[0])) return false;
  return simd::same_bytes(a.data(), b.data(), n);
}

// Length and leading bytes of a key, compared before its bytes are.
[[gnu::always_inline]] inline std::uint64_t key_fingerprint(std::string_view key) {
  // Seven bytes of a longer key; the length takes the top one.
  const std::uint64_t leading = key.size() >= 8
                                    ? detail::load_word(key.data()) & 0x00FFFFFFFFFFFFFFULL
                                    : detail::load_leading_bytes(key.data(), key.size());
  return leading | static_cast<std::uint64_t>(std::min<std::size_t>(key.size(), 255)) << 56;
}

}  // namespace k4z::json::reader
