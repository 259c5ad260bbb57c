// The check of one UTF-8 sequence: the portable kernel of simd::is_valid_utf8() runs it at every
// byte that is not ASCII, and other readers of raw bytes (the batch's escaping, the tests'
// reference) use it as the definition.
#pragma once

#include <cstddef>
#include <cstdint>

namespace k4z::json {

// The byte length (2 to 4) of the well-formed non-ASCII sequence at `p`, or 0 when the bytes
// there are not UTF-8 (overlong forms, surrogates, values past U+10FFFF, cut short).
inline std::size_t utf8_sequence_length(const char* at, const char* end) {
  const auto* p = reinterpret_cast<const unsigned char*>(at);
  // Unsigned, by address: a signed difference of 32 bits would overflow past 2 GiB.
  const std::size_t left = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(end) -
                                                    reinterpret_cast<std::uintptr_t>(at));
  auto continuation = [&](std::size_t i) { return (p[i] & 0xC0) == 0x80; };
  unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && continuation(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !continuation(1) || !continuation(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // Overlong.
    if (c == 0xED && p[1] > 0x9F) return 0;  // Surrogate.
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // Overlong.
    if (c == 0xF4 && p[1] > 0x8F) return 0;  // Past U+10FFFF.
    return 4;
  }
  return 0;
}

}  // namespace k4z::json
