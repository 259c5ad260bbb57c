/*
 * Checks how a cpu.max text becomes a number of cores, one table row at a time, and that this
 * process gets at least one core.
 */
#include "batch/batch.h"

#include <gtest/gtest.h>

#include "batch/options.h"

namespace k4z::batch {
namespace {

TEST(AvailableCores, ACgroupQuotaRoundsUpToWholeCores) {
  struct Case {
    const char* cpu_max;
    std::optional<unsigned> cores;
  };
  // 150000 over 100000 is 1.5 and rounds up to 2; a zero quota or period sets no limit, and a huge
  // ratio stops at MAX_JOBS.
  const Case cases[] = {
      {"max 100000\n", std::nullopt},
      {"200000 100000\n", 2u},
      {"150000 100000", 2u},
      {"50000 100000\n", 1u},
      {"1 100000\n", 1u},
      {"0 100000\n", std::nullopt},
      {"100000 0\n", std::nullopt},
      {"", std::nullopt},
      {"garbage", std::nullopt},
      {"-1 100000\n", std::nullopt},
      {"99999999999999 1\n", MAX_JOBS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpu_max);
    EXPECT_EQ(cores_of_cpu_max(c.cpu_max), c.cores);
  }
  EXPECT_GE(available_cores(), 1u);
}

}  // namespace
}  // namespace k4z::batch
