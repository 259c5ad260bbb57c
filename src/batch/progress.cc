/*
 * Builds the text of the progress line from two counts and the time elapsed, printing nothing and
 * keeping no state between calls.
 */
#include "batch/progress.h"

#include <cmath>

namespace k4z::batch {
namespace {

std::string minutes_and_seconds(double seconds) {
  auto whole = static_cast<unsigned long long>(std::ceil(seconds));
  std::string text = std::to_string(whole / 60) + ":";
  unsigned long long rest = whole % 60;
  if (rest < 10) text.push_back('0');
  return text + std::to_string(rest);
}

}  // namespace

std::string progress_line(std::size_t done, std::size_t total, double elapsed_seconds) {
  std::string line = "\rk4z-batch: ";
  line.append(std::to_string(done)).append("/").append(std::to_string(total)).append(" bundles");
  if (done > 0 && elapsed_seconds > 0) {
    double rate = static_cast<double>(done) / elapsed_seconds;
    line.append(", ").append(std::to_string(static_cast<unsigned long long>(std::llround(rate))));
    line.append("/s, ETA ");
    // Uses the unrounded rate: 10 of 10000 in 60 s shows 0/s, yet the 9990 left still give 59940
    // s, or 999:00. `done` must not exceed `total`, or the unsigned difference wraps.
    line.append(minutes_and_seconds(static_cast<double>(total - done) / rate));
  }
  line.append("\x1b[K");
  return line;
}

}  // namespace k4z::batch
