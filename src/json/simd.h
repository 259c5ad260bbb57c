// Byte scans that the reader runs a block at a time: UTF-8 validation of a whole text, the
// search for the byte that ends a string body, and a substring search. Each has a portable kernel
// (SSE2 on x86-64, plain C++ elsewhere) and, on x86-64, an AVX2 kernel chosen at run time. Both are
// always built, so the tests and the fuzz target can hold them to the same answers. The short
// steps the reader inlines at its tokens are in json/simd_steps.h, each with a scalar twin.
#pragma once

#include <cstdint>
#include <string_view>

namespace k4z::json::simd {

enum class Kernel : std::uint8_t { Portable, Avx2 };

// The fastest kernel this processor runs.
Kernel best_kernel();
// Whether this processor runs `kernel`.
bool runs(Kernel kernel);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates, values past U+10FFFF
// or sequences cut short).
bool is_valid_utf8(std::string_view bytes, Kernel kernel);

// Whether `needle` (at least two bytes) occurs in `text`.
bool contains(std::string_view text, std::string_view needle, Kernel kernel);

// Both of the above in one pass over `text`, which reads a large text from memory once rather
// than twice, with the needle's other spelling: a JSON string can spell a needle of lower-case
// letters with \u escapes, and each of those begins with "\u006" or "\u007". Not UTF-8: both
// false, whether or not the needle occurs.
struct TextScan {
  bool valid_utf8 = false;
  bool may_spell_needle = false;  // The needle occurs, or "\u006" or "\u007" does.
};
TextScan scan_text(std::string_view text, std::string_view needle, Kernel kernel);

// The first '"', '\\' or byte below 0x20 at or after `p`, or `end`. Bytes from 0x80 up pass.
const char* find_string_stop(const char* p, const char* end, Kernel kernel);

}  // namespace k4z::json::simd
