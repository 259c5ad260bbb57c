/*
 * Builds the text of a progress line that overwrites itself and the bytes that blank it. Nothing
 * here writes or keeps state, so a caller passes the same style to both functions.
 */
#include "batch/progress.h"

#include <cmath>
#include <cstring>

namespace k4z::batch {
namespace {

constexpr std::string_view ERASE_TO_END = "\x1b[K";
// A carriage return, PLAIN_PROGRESS_WIDTH spaces and a carriage return.
constexpr std::string_view PLAIN_CLEAR =
    "\r                                                                        \r";
static_assert(PLAIN_CLEAR.size() == PLAIN_PROGRESS_WIDTH + 2);

std::string minutes_and_seconds(double seconds) {
  auto whole = static_cast<unsigned long long>(std::ceil(seconds));
  std::string text = std::to_string(whole / 60) + ":";
  unsigned long long rest = whole % 60;
  if (rest < 10) text.push_back('0');
  return text + std::to_string(rest);
}

}  // namespace

ProgressStyle progress_style_for(const char* term) {
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) {
    return ProgressStyle::Plain;
  }
  return ProgressStyle::Erase;
}

std::string progress_line(std::size_t done, std::size_t total, double elapsed_seconds,
                          ProgressStyle style) {
  std::string line = "\rk4z-batch: ";
  line.append(std::to_string(done)).append("/").append(std::to_string(total)).append(" bundles");
  // Both are divisors, elapsed time here and the count through the rate below, so neither may be
  // zero.
  if (done > 0 && elapsed_seconds > 0) {
    double rate = static_cast<double>(done) / elapsed_seconds;
    line.append(", ").append(std::to_string(static_cast<unsigned long long>(std::llround(rate))));
    line.append("/s, ETA ");
    // The time left uses the unrounded rate: 10 of 10000 in 60 s prints 0/s, yet 9990 / (10 / 60)
    // gives 59940 s, or 999:00.
    line.append(minutes_and_seconds(static_cast<double>(total - done) / rate));
  }
  if (style == ProgressStyle::Erase) {
    line.append(ERASE_TO_END);
  } else if (line.size() < PLAIN_PROGRESS_WIDTH + 1) {
    // The size includes the leading carriage return, which fills no column, hence the + 1: a line
    // of 48 bytes gets 25 spaces.
    line.append(PLAIN_PROGRESS_WIDTH + 1 - line.size(), ' ');
  }
  return line;
}

std::string_view progress_clear(ProgressStyle style) {
  return style == ProgressStyle::Erase ? "\r\x1b[K" : PLAIN_CLEAR;
}

}  // namespace k4z::batch
