#include "batch/progress.h"

#include <gtest/gtest.h>

namespace k4z::batch {
namespace {

TEST(ProgressLine, OverwritesItselfWithCountRateAndTimeLeft) {
  EXPECT_EQ(progress_line(0, 10000, 0.0), "\rk4z-batch: 0/10000 bundles\x1b[K");
  EXPECT_EQ(progress_line(0, 10000, 2.0), "\rk4z-batch: 0/10000 bundles\x1b[K");
  EXPECT_EQ(progress_line(2500, 10000, 2.0),
            "\rk4z-batch: 2500/10000 bundles, 1250/s, ETA 0:06\x1b[K");
  // The time left rounds up, so it reaches 0:00 only at the end.
  EXPECT_EQ(progress_line(9999, 10000, 10.0),
            "\rk4z-batch: 9999/10000 bundles, 1000/s, ETA 0:01\x1b[K");
  EXPECT_EQ(progress_line(10, 10000, 60.0), "\rk4z-batch: 10/10000 bundles, 0/s, ETA 999:00\x1b[K");
  EXPECT_EQ(progress_line(7, 7, 1.0), "\rk4z-batch: 7/7 bundles, 7/s, ETA 0:00\x1b[K");
}

// A terminal without escape sequences gets none: each line is padded with spaces to a width
// that covers a shorter line after a longer one, and the clearing blanks that width.
TEST(ProgressLine, WritesNoEscapeSequenceWhereTheTerminalTakesNone) {
  for (const char* term : {static_cast<const char*>(nullptr), "", "dumb"}) {
    EXPECT_EQ(progress_style_for(term), ProgressStyle::Plain) << (term ? term : "(unset)");
  }
  EXPECT_EQ(progress_style_for("xterm-256color"), ProgressStyle::Erase);
  std::string line = progress_line(2500, 10000, 2.0, ProgressStyle::Plain);
  EXPECT_EQ(line, "\rk4z-batch: 2500/10000 bundles, 1250/s, ETA 0:06" + std::string(25, ' '));
  EXPECT_EQ(line.size(), PLAIN_PROGRESS_WIDTH + 1);
  std::string_view clear = progress_clear(ProgressStyle::Plain);
  // Appended rather than "\r" + std::string(...): g++ 12 warns falsely (-Wrestrict) on that sum
  // under the sanitizers' optimisation.
  std::string blank_line = "\r";
  blank_line.append(PLAIN_PROGRESS_WIDTH, ' ').append("\r");
  EXPECT_EQ(clear, blank_line);
  for (std::string_view text : {std::string_view(line), clear}) {
    EXPECT_EQ(text.find('\x1b'), std::string_view::npos);
  }
  EXPECT_EQ(progress_clear(ProgressStyle::Erase), "\r\x1b[K");
}

}  // namespace
}  // namespace k4z::batch
