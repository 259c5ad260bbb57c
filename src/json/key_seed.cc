// The per-process seeds of the reader's hashes: the key hash's and the text hash's.
#include <cstdint>
#include <random>

#include "json/repeated_keys.h"
#include "json/text_hash.h"

namespace k4z::json {
namespace {

struct ProcessSeeds {
  std::uint64_t key = 0;
  TextSeed text;
};

// splitmix64's step: spreads a counter's successive values over whole words.
std::uint64_t spread(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

ProcessSeeds draw_seeds() {
  // The operating system's randomness (getrandom, or WASI's random_get), asked once; where it
  // is missing, the address of this function under address-space randomisation, which a
  // bundle written in advance cannot know either.
  try {
    std::random_device device;
    const auto word = [&device] { return (std::uint64_t{device()} << 32) ^ device(); };
    ProcessSeeds seeds;
    seeds.key = word();
    seeds.text = TextSeed{.first = word(), .second = word(), .length = word()};
    return seeds;
  } catch (...) {
    std::uint64_t state = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&draw_seeds));
    ProcessSeeds seeds;
    seeds.key = spread(state);
    seeds.text = TextSeed{.first = spread(state), .second = spread(state), .length = spread(state)};
    return seeds;
  }
}

const ProcessSeeds& process_seeds() {
  static const ProcessSeeds seeds = draw_seeds();
  return seeds;
}

}  // namespace

TextSeed process_text_seed() {
  return process_seeds().text;
}

namespace detail {

std::uint64_t process_key_seed() {
  return process_seeds().key;
}

}  // namespace detail
}  // namespace k4z::json
