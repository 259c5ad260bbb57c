// SHA-256 (FIPS 180-4) of a byte string, so that a report can name exactly the bytes it judged.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace k4z::batch {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);

// The digest as 64 lower-case hexadecimal digits.
std::string hex_of(const Sha256Digest& digest);

}  // namespace k4z::batch
