// The hash the reader keeps beside each collected text, so that a set of them needs no second
// read of the texts to hash them; 32 bits, to keep four bytes a text. It is keyed by a seed drawn
// at random once per process (process_text_seed()), so that no bundle written in advance can aim
// its texts at one hash; structures keyed by it still must not depend on how it spreads for
// their worst case. It is chosen to be cheap on short ids; unkeyed (the zero seed) it is
// invertible step by step, so that tests and benchmarks can aim texts at it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace k4z::json {

// What keys text_hash(): words mixed into the text's words before they are multiplied, so that
// which texts collide depends on the seed, and into the starting state. All zeros is the unkeyed
// hash.
struct TextSeed {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  std::uint64_t length = 0;
  bool operator==(const TextSeed&) const = default;
};

// The seed of this process, drawn from the operating system's randomness when first asked.
TextSeed process_text_seed();

namespace detail {
constexpr std::uint64_t TEXT_HASH_M1 = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t TEXT_HASH_M2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t TEXT_HASH_M3 = 0xFF51AFD7ED558CCDULL;
constexpr std::uint64_t TEXT_HASH_M4 = 0xC4CEB9FE1A85EC53ULL;
constexpr int TEXT_HASH_ROTATION = 31;

inline std::uint64_t load_word(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}
inline std::uint64_t load_half_word(const char* at) {
  std::uint32_t half;
  std::memcpy(&half, at, sizeof half);
  return half;
}
// The first n <= 8 bytes at `at` as a word, in memory order on a little-endian machine, the rest
// zero: by fixed-size loads that may overlap and never reach past the bytes (nor into none). A
// memcpy of a length known only at run time would be a call, and its bytes, read back as a word,
// would wait on its stores.
[[gnu::always_inline]] inline std::uint64_t load_leading_bytes(const char* at, std::size_t n) {
  if constexpr (std::endian::native != std::endian::little) {
    std::uint64_t word = 0;
    if (n != 0) std::memcpy(&word, at, n);
    return word;
  }
  const auto byte = [](char c) { return std::uint64_t{static_cast<unsigned char>(c)}; };
  if (n >= 4) return load_half_word(at) | load_half_word(at + n - 4) << (8 * (n - 4));
  if (n == 0) return 0;
  return byte(at[0]) | byte(at[n / 2]) << (8 * (n / 2)) | byte(at[n - 1]) << (8 * (n - 1));
}
// Two words that, with the length, tell apart every text of up to sixteen bytes.
inline std::uint64_t mix_words(std::uint64_t first, std::uint64_t second) {
  return (first * TEXT_HASH_M1) ^ std::rotl(second * TEXT_HASH_M2, TEXT_HASH_ROTATION);
}
// A bijection that spreads every input bit over the whole word.
inline std::uint64_t finish_text_hash(std::uint64_t h) {
  h ^= h >> 33;
  h *= TEXT_HASH_M3;
  h ^= h >> 33;
  h *= TEXT_HASH_M4;
  h ^= h >> 33;
  return h;
}
}  // namespace detail

[[gnu::always_inline]] inline std::uint32_t text_hash(std::string_view text, const TextSeed& seed) {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t state = n ^ seed.length;
  for (; n > 16; p += 16, n -= 16) {
    state = (state ^ detail::mix_words(detail::load_word(p) ^ seed.first,
                                       detail::load_word(p + 8) ^ seed.second)) *
            detail::TEXT_HASH_M3;
    // A multiplication carries a change of a word's top bit alone to the top bit alone, whatever
    // the seed; folded down, it no longer cancels against such a change in the next block.
    state ^= state >> 32;
  }
  // The last one to sixteen bytes, read as two words that may overlap.
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  if (n >= 8) {
    first = detail::load_word(p);
    second = detail::load_word(p + n - 8);
  } else if (n >= 4) {
    first = detail::load_half_word(p);
    second = detail::load_half_word(p + n - 4);
  } else if (n > 0) {
    const auto byte = [](char c) { return std::uint64_t{static_cast<unsigned char>(c)}; };
    first = byte(p[0]) | byte(p[n / 2]) << 8 | byte(p[n - 1]) << 16;
  }
  return static_cast<std::uint32_t>(
      detail::finish_text_hash(state ^
                               detail::mix_words(first ^ seed.first, second ^ seed.second)) >>
      32);
}

}  // namespace k4z::json
