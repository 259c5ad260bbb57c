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

}  // namespace
}  // namespace k4z::batch
