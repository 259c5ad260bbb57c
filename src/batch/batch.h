// One run of k4z-batch minus the process: verifying a batch, or merging shard reports.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/collect.h"
#include "batch/progress.h"
#include "cli/io.h"
#include "k4z/verify.h"

namespace k4z::batch {

// What k4z-verify would print for one bundle: the rendering (status 0, 1 or 3) or the error
// line (status 2), and the record the reports keep.
struct Judgement {
  BundleRecord record;
  std::string output;  // The rendering, or the error line with its line feed.
};
// With `digest`, the record keeps the SHA-256 of the bytes judged; with `keep_results`, every
// control's result.
Judgement judge(std::string name, const ReadOutcome& input, OutputMode mode, bool digest = false,
                bool keep_results = true);

struct Terminal {
  bool stderr_is_terminal = false;
  ProgressStyle progress_style = ProgressStyle::Erase;
  unsigned available_cores = 1;
};

// `args` holds the program's name first; returns the exit status. Memory that runs out for the
// batch as a whole, rather than for one bundle, ends it with BATCH_OUT_OF_MEMORY_LINE.
int run_batch(const std::vector<std::string>& args, Io& io, const Terminal& terminal);

// What k4z-batch writes when memory runs out where no bundle's error can stand for it.
constexpr std::string_view BATCH_OUT_OF_MEMORY_LINE = "k4z-batch: out of memory\n";
// Writes BATCH_OUT_OF_MEMORY_LINE, allocating nothing, and returns the status to end with.
int report_batch_out_of_memory(Io& io);

// The cores this process may use: its affinity mask, cut to the CPU quota of its cgroup and
// of every cgroup above it (cpu.max); at least 1.
unsigned available_cores();

// The cores that a cgroup's cpu.max ("QUOTA PERIOD", or "max PERIOD" for no limit) allows,
// rounded up: nothing when it sets no limit or cannot be read.
std::optional<unsigned> cores_of_cpu_max(std::string_view cpu_max);

}  // namespace k4z::batch
