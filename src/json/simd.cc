#include "json/simd.h"

#include <cstddef>
#include <cstring>

#include "json/simd_steps.h"
#include "json/utf8.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define K4Z_X86_64 1
// glibc has read the processor's features before main() runs. Asking it costs nothing, where
// __builtin_cpu_supports() pulls in a start-up routine that asks the processor again, and each
// such question exits to the hypervisor on a virtual machine: about a tenth of a millisecond on
// every run.
#if defined(__GLIBC__) && __has_include(<sys/platform/x86.h>)
// The header is written for C and g++; clang's C++ lacks its _Bool.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#define K4Z_GLIBC_CPU_FEATURES 1
#endif
#endif

namespace k4z::json::simd {
namespace {

// ---- portable -----------------------------------------------------------------------------

bool is_valid_utf8_portable(const char* p, const char* end) {
  while (p < end) {
    // ASCII runs dominate bundles: skip them sixteen bytes at a time.
    while (left(p, end) >= 16) {
      std::uint64_t a, b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + 8, 8);
      if (((a | b) & 0x8080808080808080ULL) != 0) break;
      p += 16;
    }
    if (p == end) break;
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = utf8_sequence_length(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

const char* find_string_stop_portable(const char* p, const char* end) {
#if defined(K4Z_X86_64)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Unsigned c <= 0x1F exactly when min(c, 0x1F) == c.
    __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, below_space), chunk);
    __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)), control);
    int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
    ++p;
  }
  return p;
}

// The two beginnings of a \u escape of a character from U+0060 to U+007F, lower-case letters
// among them.
constexpr std::string_view LETTER_ESCAPES[] = {"\\u006", "\\u007"};

// Whether the text holds a letter escape: the bytes after each backslash are looked at, and
// backslashes are rare but in texts that escape much.
bool holds_letter_escape(std::string_view text) {
  for (std::size_t at = text.find('\\'); at != std::string_view::npos;
       at = text.find('\\', at + 1)) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with(LETTER_ESCAPES[0]) || rest.starts_with(LETTER_ESCAPES[1])) return true;
  }
  return false;
}

bool may_spell(std::string_view text, std::string_view needle, Kernel kernel) {
  return contains(text, needle, kernel) || holds_letter_escape(text);
}

#if defined(K4Z_X86_64)

// Whether the needle starts at one of the starts from `p` that `candidates` flags, whose first
// and last bytes are known to match.
inline bool needle_at_candidates(const char* p, std::string_view needle, unsigned candidates) {
  while (candidates != 0) {
    int i = __builtin_ctz(candidates);
    if (std::memcmp(p + i + 1, needle.data() + 1, needle.size() - 2) == 0) return true;
    candidates &= candidates - 1;
  }
  return false;
}

// ---- AVX2 -----------------------------------------------------------------------------------
//
// The UTF-8 check follows, table for table, the lookup algorithm of John Keiser and Daniel
// Lemire, "Validating UTF-8 in less than one instruction per byte", Software: Practice and
// Experience 51(5), 2021: the error kinds below, the three nibble tables and the check of
// continuations two and three bytes after a lead byte are theirs.
//
// UTF-8 by table lookups, 32 bytes a step: every error shows in the pair of a byte and the one
// before it, classified by three 16-entry tables (the high nibble of the earlier byte, its low
// nibble, the high nibble of the later byte) whose entries are sets of error kinds; a pair is
// wrong when the three sets share a kind. Continuation bytes are then held to the positions the
// lead bytes two and three back demand.

constexpr std::uint8_t TOO_SHORT = 1 << 0;       // A lead byte not followed by a continuation.
constexpr std::uint8_t TOO_LONG = 1 << 1;        // An ASCII byte followed by a continuation.
constexpr std::uint8_t OVERLONG_3 = 1 << 2;      // E0 followed by 80-9F.
constexpr std::uint8_t TOO_LARGE = 1 << 3;       // F4 followed by 90-BF, or F5-FF leading.
constexpr std::uint8_t SURROGATE = 1 << 4;       // ED followed by A0-BF.
constexpr std::uint8_t OVERLONG_2 = 1 << 5;      // C0 or C1 leading.
constexpr std::uint8_t TOO_LARGE_1000 = 1 << 6;  // F5-FF followed by 80-8F.
constexpr std::uint8_t OVERLONG_4 = 1 << 6;      // F0 followed by 80-8F.
constexpr std::uint8_t TWO_CONTINUATIONS = 1 << 7;
constexpr std::uint8_t CARRY = TOO_SHORT | TOO_LONG | TWO_CONTINUATIONS;

__attribute__((target("avx2"))) inline __m256i broadcast_table(const std::uint8_t (&t)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// The byte `n` places before each byte of `input`, taking the bytes before it from `previous`.
template <int N>
__attribute__((target("avx2"))) inline __m256i earlier(__m256i input, __m256i previous) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

struct Utf8Tables {
  __m256i high1, low1, high2;
};

__attribute__((target("avx2"))) inline Utf8Tables utf8_tables() {
  static constexpr std::uint8_t HIGH1[16] = {TOO_LONG,
                                             TOO_LONG,
                                             TOO_LONG,
                                             TOO_LONG,
                                             TOO_LONG,
                                             TOO_LONG,
                                             TOO_LONG,
                                             TOO_LONG,
                                             TWO_CONTINUATIONS,
                                             TWO_CONTINUATIONS,
                                             TWO_CONTINUATIONS,
                                             TWO_CONTINUATIONS,
                                             TOO_SHORT | OVERLONG_2,
                                             TOO_SHORT,
                                             TOO_SHORT | OVERLONG_3 | SURROGATE,
                                             TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4};
  static constexpr std::uint8_t LOW1[16] = {CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4,
                                            CARRY | OVERLONG_2,
                                            CARRY,
                                            CARRY,
                                            CARRY | TOO_LARGE,
                                            CARRY | TOO_LARGE | TOO_LARGE_1000,
                                            CARRY | TOO_LARGE | TOO_LARGE_1000,
                                            CARRY | TOO_LARGE | TOO_LARGE_1000,
                                            CARRY | TOO_LARGE | TOO_LARGE_1000,
                                            CARRY | TOO_LARGE | TOO_LARGE_1000,
                                            CARRY | TOO_LARGE | TOO_LARGE_1000,
                                            CARRY | TOO_LARGE | TOO_LARGE_1000,
                                            CARRY | TOO_LARGE | TOO_LARGE_1000,
                                            CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE,
                                            CARRY | TOO_LARGE | TOO_LARGE_1000,
                                            CARRY | TOO_LARGE | TOO_LARGE_1000};
  static constexpr std::uint8_t HIGH2[16] = {
      TOO_SHORT,
      TOO_SHORT,
      TOO_SHORT,
      TOO_SHORT,
      TOO_SHORT,
      TOO_SHORT,
      TOO_SHORT,
      TOO_SHORT,
      TOO_LONG | OVERLONG_2 | TWO_CONTINUATIONS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4,
      TOO_LONG | OVERLONG_2 | TWO_CONTINUATIONS | OVERLONG_3 | TOO_LARGE,
      TOO_LONG | OVERLONG_2 | TWO_CONTINUATIONS | SURROGATE | TOO_LARGE,
      TOO_LONG | OVERLONG_2 | TWO_CONTINUATIONS | SURROGATE | TOO_LARGE,
      TOO_SHORT,
      TOO_SHORT,
      TOO_SHORT,
      TOO_SHORT};
  return {broadcast_table(HIGH1), broadcast_table(LOW1), broadcast_table(HIGH2)};
}

// The error bits of the 32 bytes of `input`, given the 32 before them.
__attribute__((target("avx2"))) inline __m256i utf8_block_errors(__m256i input, __m256i previous,
                                                                 const Utf8Tables& tables) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  __m256i prev1 = earlier<1>(input, previous);
  __m256i high1 =
      _mm256_shuffle_epi8(tables.high1, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
  __m256i low1 = _mm256_shuffle_epi8(tables.low1, _mm256_and_si256(prev1, nibble));
  __m256i high2 =
      _mm256_shuffle_epi8(tables.high2, _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble));
  __m256i special = _mm256_and_si256(_mm256_and_si256(high1, low1), high2);
  // A continuation after a continuation is right exactly where the byte two back leads three or
  // four bytes (E0 and up) or the byte three back leads four (F0 and up).
  __m256i third = _mm256_subs_epu8(earlier<2>(input, previous),
                                   _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  __m256i fourth = _mm256_subs_epu8(earlier<3>(input, previous),
                                    _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  __m256i must_continue =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must_continue, special);
}

// Non-zero where the block's last bytes start a sequence that the block does not finish.
__attribute__((target("avx2"))) inline __m256i utf8_unfinished(__m256i input) {
  const __m256i limits =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                       static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  return _mm256_subs_epu8(input, limits);
}

// The UTF-8 check a block of 32 bytes at a time, in order; finish() takes the end of the text.
class Utf8Check {
 public:
  __attribute__((target("avx2"))) Utf8Check()
      : tables_(utf8_tables()),
        previous_(_mm256_setzero_si256()),
        errors_(_mm256_setzero_si256()),
        unfinished_(_mm256_setzero_si256()) {}

  __attribute__((target("avx2"))) void step(__m256i input) {
    if (_mm256_movemask_epi8(input) == 0) {
      // All ASCII: only a sequence left open by the block before can be wrong.
      errors_ = _mm256_or_si256(errors_, unfinished_);
    } else {
      errors_ = _mm256_or_si256(errors_, utf8_block_errors(input, previous_, tables_));
      unfinished_ = utf8_unfinished(input);
    }
    previous_ = input;
  }
  __attribute__((target("avx2"))) bool failed() const {
    return !_mm256_testz_si256(errors_, errors_);
  }
  // Checks the bytes from `p` to `end`, fewer than 64, and whether the whole text was UTF-8.
  __attribute__((target("avx2"))) bool finish(const char* p, const char* end) {
    while (p < end) {
      // The tail, padded with ASCII, which finishes nothing and so exposes a cut sequence.
      char block[32] = {};
      std::size_t n =
          static_cast<std::size_t>(end - p) < 32 ? static_cast<std::size_t>(end - p) : 32;
      std::memcpy(block, p, n);
      step(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)));
      p += n;
    }
    errors_ = _mm256_or_si256(errors_, unfinished_);
    return !failed();
  }

 private:
  Utf8Tables tables_;
  __m256i previous_;
  __m256i errors_;
  __m256i unfinished_;
};

// Checks the bytes from `p` on with `check`, 64 a step, and finishes it.
__attribute__((target("avx2"), always_inline)) inline bool utf8_rest(Utf8Check& check,
                                                                     const char* p,
                                                                     const char* end) {
  while (end - p >= 64) {
    check.step(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    check.step(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
    p += 64;
    // Checked once per 64 bytes: errors are rare, so the early exit only bounds wasted work.
    if (check.failed()) return false;
  }
  return check.finish(p, end);
}

__attribute__((target("avx2"))) bool is_valid_utf8_avx2(const char* p, const char* end) {
  Utf8Check check;
  return utf8_rest(check, p, end);
}

__attribute__((target("avx2"))) const char* find_string_stop_avx2(const char* p, const char* end) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i below_space = _mm256_set1_epi8(0x1F);
  while (end - p >= 32) {
    __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(chunk, below_space), chunk);
    __m256i hits = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(chunk, quote), _mm256_cmpeq_epi8(chunk, backslash)),
        control);
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(hits));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 32;
  }
  return find_string_stop_portable(p, end);
}

// Where the first and the last byte of the needle stand for each of the 32 starts from `p`.
__attribute__((target("avx2"))) inline __m256i needle_candidates(const char* p, std::size_t n,
                                                                 __m256i first, __m256i last) {
  return _mm256_and_si256(
      _mm256_cmpeq_epi8(first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
      _mm256_cmpeq_epi8(last, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 1))));
}

// As the portable search, thirty-two starts a step; `p` and `last_start` as there.
__attribute__((target("avx2"))) const char* contains_avx2(const char* p, const char* last_start,
                                                          std::string_view needle) {
  const __m256i first = _mm256_set1_epi8(needle.front());
  const __m256i last = _mm256_set1_epi8(needle.back());
  for (; last_start - p >= 32; p += 32) {
    const auto candidates = static_cast<unsigned>(
        _mm256_movemask_epi8(needle_candidates(p, needle.size(), first, last)));
    if (needle_at_candidates(p, needle, candidates)) return nullptr;
  }
  return p;
}

// The UTF-8 check and the search in one pass, 64 bytes a step, until the needle is found or the
// steps come too near the end for a needle to start in all of their bytes; the rest of the text
// goes to each on its own.
// Where the needle, or a letter escape, may start among the 32 starts from `p`: for an escape, a
// backslash with a 6 or a 7 four bytes on.
__attribute__((target("avx2"))) inline __m256i spelling_candidates(const char* p, std::size_t n,
                                                                   __m256i first, __m256i last) {
  const __m256i at_backslash = _mm256_cmpeq_epi8(
      _mm256_set1_epi8('\\'), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  const __m256i fifth = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4));
  const __m256i escapes = _mm256_and_si256(
      at_backslash, _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_set1_epi8('6'), fifth),
                                    _mm256_cmpeq_epi8(_mm256_set1_epi8('7'), fifth)));
  return _mm256_or_si256(needle_candidates(p, n, first, last), escapes);
}

// Whether the needle or a letter escape starts at one of the starts `candidates` flags; `reach`
// bytes from each may be read.
inline bool spelling_at_candidates(const char* p, std::string_view needle, std::size_t reach,
                                   unsigned candidates) {
  while (candidates != 0) {
    const std::string_view rest(p + __builtin_ctz(candidates), reach);
    if (rest.starts_with(needle) || rest.starts_with(LETTER_ESCAPES[0]) ||
        rest.starts_with(LETTER_ESCAPES[1])) {
      return true;
    }
    candidates &= candidates - 1;
  }
  return false;
}

__attribute__((target("avx2"))) TextScan scan_text_avx2(std::string_view text,
                                                        std::string_view needle) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const __m256i first = _mm256_set1_epi8(needle.front());
  const __m256i last = _mm256_set1_epi8(needle.back());
  const std::size_t reach = std::max(needle.size(), LETTER_ESCAPES[0].size());
  Utf8Check check;
  bool found = false;
  while (!found && static_cast<std::size_t>(end - p) >= 64 + reach - 1) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    // One test for both halves: candidates are rare.
    const __m256i low_candidates = spelling_candidates(p, needle.size(), first, last);
    const __m256i high_candidates = spelling_candidates(p + 32, needle.size(), first, last);
    if (!_mm256_testz_si256(_mm256_or_si256(low_candidates, high_candidates),
                            _mm256_set1_epi8(-1))) {
      found = spelling_at_candidates(p, needle, reach,
                                     static_cast<unsigned>(_mm256_movemask_epi8(low_candidates))) ||
              spelling_at_candidates(p + 32, needle, reach,
                                     static_cast<unsigned>(_mm256_movemask_epi8(high_candidates)));
    }
    check.step(low);
    check.step(high);
    p += 64;
    if (check.failed()) return TextScan{false, false};
  }
  if (!found)
    found = may_spell(std::string_view(p, static_cast<std::size_t>(end - p)), needle, Kernel::Avx2);
  // Once the needle is found, or too near the end to start in a whole step, the rest is only
  // checked.
  if (!utf8_rest(check, p, end)) return TextScan{false, false};
  return TextScan{true, found};
}

#endif  // K4Z_X86_64

}  // namespace

bool contains(std::string_view text, std::string_view needle, Kernel kernel) {
  const std::size_t n = needle.size();
  if (n < 2) return text.find(needle) != std::string_view::npos;
  if (text.size() < n) return false;
  const char* p = text.data();
  const char* last_start = p + (text.size() - n);
#if defined(K4Z_X86_64)
  if (kernel == Kernel::Avx2) {
    // Null: found. Otherwise the start the sixteen-byte steps go on from.
    p = contains_avx2(p, last_start, needle);
    if (p == nullptr) return true;
  }
  // Candidates are where the needle's first and last bytes both stand, sixteen starts a step;
  // only they are compared whole.
  const __m128i first = _mm_set1_epi8(needle.front());
  const __m128i last = _mm_set1_epi8(needle.back());
  for (; last_start - p >= 16; p += 16) {
    __m128i at_first = _mm_cmpeq_epi8(first, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    __m128i at_last =
        _mm_cmpeq_epi8(last, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 1)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(at_first, at_last)));
    if (needle_at_candidates(p, needle, mask)) return true;
  }
#else
  (void)kernel;
#endif
  for (; p <= last_start; ++p) {
    if (*p == needle.front() && std::memcmp(p + 1, needle.data() + 1, n - 1) == 0) return true;
  }
  return false;
}

bool runs(Kernel kernel) {
  if (kernel == Kernel::Portable) return true;
#if defined(K4Z_GLIBC_CPU_FEATURES)
  return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(K4Z_X86_64)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

Kernel best_kernel() {
  static const Kernel best = runs(Kernel::Avx2) ? Kernel::Avx2 : Kernel::Portable;
  return best;
}

bool is_valid_utf8(std::string_view bytes, Kernel kernel) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
#if defined(K4Z_X86_64)
  if (kernel == Kernel::Avx2) return is_valid_utf8_avx2(p, end);
#endif
  (void)kernel;
  return is_valid_utf8_portable(p, end);
}

TextScan scan_text(std::string_view text, std::string_view needle, Kernel kernel) {
#if defined(K4Z_X86_64)
  if (kernel == Kernel::Avx2 && needle.size() >= 2) return scan_text_avx2(text, needle);
#endif
  if (!is_valid_utf8(text, kernel)) return TextScan{false, false};
  return TextScan{true, may_spell(text, needle, kernel)};
}

const char* find_string_stop(const char* p, const char* end, Kernel kernel) {
#if defined(K4Z_X86_64)
  if (kernel == Kernel::Avx2) return find_string_stop_avx2(p, end);
#endif
  (void)kernel;
  return find_string_stop_portable(p, end);
}

}  // namespace k4z::json::simd
