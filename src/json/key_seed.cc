// The per-process seed of the key hash.
#include <cstdint>
#include <random>

#include "json/repeated_keys.h"

namespace k4z::json::detail {

std::uint64_t process_key_seed() {
  static const std::uint64_t seed = []() -> std::uint64_t {
    // The operating system's randomness (getrandom, or WASI's random_get), asked once; where it
    // is missing, the address of this function under address-space randomisation, which a
    // bundle written in advance cannot know either.
    try {
      std::random_device device;
      return (std::uint64_t{device()} << 32) ^ device();
    } catch (...) {
      return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&process_key_seed)) *
             0x9E3779B97F4A7C15ULL;
    }
  }();
  return seed;
}

}  // namespace k4z::json::detail
