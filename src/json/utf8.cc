/*
 * Answers the UTF-8 check with the kernel that `simd::best_kernel` picks.
 */
#include <string_view>

#include "json/json.h"
#include "json/simd.h"

namespace k4z::json {

bool is_valid_utf8(std::string_view bytes) {
  return simd::is_valid_utf8(bytes, simd::best_kernel());
}

}  // namespace k4z::json
