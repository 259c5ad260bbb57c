// The exact range test of numbers, out of line: only long spellings and exponents reach it.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "json/reader_scan.h"

namespace k4z::json::reader {

bool number_out_of_range(std::string_view spelling) {
  std::size_t i = 0;
  if (spelling[i] == '-') ++i;
  // Decimal exponent of the first significant digit, and whether there is one.
  long long first_significant = 0;
  bool has_significant = false;
  long long integer_digits = 0;
  long long position = 0;  // Index among all mantissa digits.
  for (; i < spelling.size() && is_digit(spelling[i]); ++i, ++position, ++integer_digits) {
    if (!has_significant && spelling[i] != '0') {
      has_significant = true;
      first_significant = position;
    }
  }
  if (i < spelling.size() && spelling[i] == '.') {
    for (++i; i < spelling.size() && is_digit(spelling[i]); ++i, ++position) {
      if (!has_significant && spelling[i] != '0') {
        has_significant = true;
        first_significant = position;
      }
    }
  }
  if (!has_significant) return false;  // Zero, whatever its exponent.
  long long exponent = 0;
  if (i < spelling.size() && (spelling[i] == 'e' || spelling[i] == 'E')) {
    ++i;
    bool negative = false;
    if (spelling[i] == '+' || spelling[i] == '-') negative = spelling[i++] == '-';
    constexpr long long SATURATED = 1'000'000'000'000LL;
    for (; i < spelling.size(); ++i) {
      if (exponent < SATURATED) exponent = exponent * 10 + (spelling[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // The value lies in [10^magnitude, 10^(magnitude+1)).
  long long magnitude = integer_digits - 1 - first_significant + exponent;
  if (magnitude < 308) return false;
  if (magnitude > 308) return true;
#if defined(__cpp_lib_to_chars)
  double value = 0;
  auto [end, error] = std::from_chars(spelling.data(), spelling.data() + spelling.size(), value);
  (void)end;
  return error == std::errc::result_out_of_range;
#else
  // No floating-point from_chars (libc++, as in the WebAssembly build): the C library's strtod
  // rounds correctly too. The overflow threshold, DBL_MAX plus half an ulp, is an integer of 309
  // digits that itself rounds to infinity, so the first 309 significant digits decide. They go,
  // as "d.ddd...e308", into a buffer that no spelling can outgrow.
  constexpr std::size_t KEPT_DIGITS = 309;
  char digits[KEPT_DIGITS + 6];  // The digits, the point, "e308" and NUL.
  std::size_t kept = 0;
  std::size_t length = 0;
  for (char c : spelling) {
    if (c == 'e' || c == 'E' || kept == KEPT_DIGITS) break;
    if (!is_digit(c) || (kept == 0 && c == '0')) continue;  // Sign, point, leading zeros.
    digits[length++] = c;
    if (kept++ == 0) digits[length++] = '.';
  }
  std::memcpy(digits + length, "e308", 5);
  int saved_errno = errno;
  errno = 0;
  bool infinite = std::strtod(digits, nullptr) == HUGE_VAL && errno == ERANGE;
  errno = saved_errno;
  return infinite;
#endif
}

}  // namespace k4z::json::reader
