#include <cstdint>
#include <cstring>
#include <string_view>

#include "json/json.h"

namespace k4z::json {

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* end = p + bytes.size();
  while (p < end) {
    // ASCII runs dominate bundles: skip them sixteen bytes at a time.
    while (end - p >= 16) {
      std::uint64_t a, b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + 8, 8);
      if (((a | b) & 0x8080808080808080ULL) != 0) break;
      p += 16;
    }
    if (p == end) break;
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t left = static_cast<std::size_t>(end - p);
    auto continuation = [&](std::size_t i) { return (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) {
      if (left < 2 || !continuation(1)) return false;
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (left < 3 || !continuation(1) || !continuation(2)) return false;
      if (c == 0xE0 && p[1] < 0xA0) return false;  // Overlong.
      if (c == 0xED && p[1] > 0x9F) return false;  // Surrogate.
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (left < 4 || !continuation(1) || !continuation(2) || !continuation(3)) return false;
      if (c == 0xF0 && p[1] < 0x90) return false;  // Overlong.
      if (c == 0xF4 && p[1] > 0x8F) return false;  // Past U+10FFFF.
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace k4z::json
