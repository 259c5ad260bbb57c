#include "batch/batch.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "batch/escape.h"
#include "batch/jsonl.h"
#include "batch/options.h"
#include "batch/output_tree.h"
#include "batch/paths.h"
#include "batch/progress.h"
#include "batch/reports.h"
#include "batch/sarif.h"
#include "batch/sha256.h"
#include "cli/io.h"

namespace k4z::batch {
namespace {

constexpr std::string_view PREFIX = "k4z-batch: ";
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(200);

// A bundle's output goes under --out at its mirrored path with PATH.verdict.txt (summary), .md
// (report) or .json (forensic) appended, or .error.txt for a bundle that could not be judged.
std::string_view extension_of(OutputMode mode) {
  switch (mode) {
    case OutputMode::Summary: return ".verdict.txt";
    case OutputMode::Report: return ".verdict.md";
    case OutputMode::Forensic: return ".verdict.json";
  }
  return ".verdict.md";
}

constexpr std::string_view ERROR_EXTENSION = ".error.txt";

// A path below --out as messages name it.
std::string joined_output(const std::string& out_dir, std::string_view relative) {
  std::string path = out_dir;
  if (!path.ends_with('/')) path.push_back('/');
  return path.append(relative);
}

std::string leaf_of(const std::string& relative) {
  return relative.substr(relative.rfind('/') + 1);
}

std::string failure_line(const std::string& path, const WriteError& failure) {
  std::string line(PREFIX);
  line.append("cannot write ").append(path).append(": ");
  line.append(failure.reason.empty() ? os_error_text(failure.error) : failure.reason);
  return line.append("\n");
}

// The output that stopped the run; later ones are not attempted.
struct RunStop {
  std::string path;
  WriteError failure;
};

int usage_error(Io& io, std::string_view problem) {
  std::string text(PREFIX);
  text.append(problem).append("\n").append(USAGE_LINE);
  io.write_stderr(text);
  return USAGE_STATUS;
}

int write_or_fail(Io& io, const std::string& path, std::string_view bytes) {
  if (std::optional<WriteError> failure = write_report(path, bytes)) {
    io.write_stderr(failure_line(path, *failure));
    return OUTPUT_FAILURE_STATUS;
  }
  return 0;
}

// Verifies the items on `jobs` threads, each taking the next unjudged item, so that at most
// `jobs` bundles are held at once. Records land at their item's position, which keeps them in
// name order whatever order the threads finish in. An output that cannot be written for a
// reason of its own is that bundle's failure; one the file system refuses stops the run. Memory
// that runs out while a bundle is read or judged makes that bundle's input error; the batch
// stops only when not even that can be recorded (ran_out_of_memory). Threads that the system
// will not create are done without.
class Batch {
 public:
  Batch(const BatchOptions& options, std::vector<BatchItem> items, Io& io,
        const OutputTree* out_tree)
      : options_(options),
        items_(std::move(items)),
        io_(io),
        records_(items_.size()),
        write_failures_(out_tree ? items_.size() : 0),
        out_tree_(out_tree) {}

  std::optional<RunStop> run(unsigned jobs, bool show_progress, ProgressStyle style) {
    auto started = std::chrono::steady_clock::now();
    // Each worker has a writer slot of its own; joined when they go out of scope, also when an
    // exception leaves this function.
    std::size_t wanted = std::min<std::size_t>({jobs, MAX_JOBS, items_.size()});
    unsigned count = std::max(1u, static_cast<unsigned>(wanted));
    std::vector<std::jthread> threads;
    threads.reserve(count);
    {
      TerminationSignalsBlocked blocked;  // In the workers, for good.
      for (unsigned i = 0; i < count; ++i) {
        try {
          threads.emplace_back([this, i] { work(i + 1); });
        } catch (const std::system_error&) {
          break;  // No room for another thread's stack: the threads started share the work.
        }
      }
    }
    if (threads.empty()) {
      work(1);
      return stop_reason_;
    }
    {
      std::unique_lock lock(mutex_);
      while (finished_ < threads.size()) {
        progressed_.wait_for(lock, PROGRESS_INTERVAL);
        if (show_progress) {
          // A slow terminal must not hold up the threads that need the lock.
          lock.unlock();
          show(progress_line_or_nothing(started, style));
          lock.lock();
        }
      }
    }
    threads.clear();
    if (show_progress) io_.write_stderr(progress_clear(style));
    return stop_reason_;
  }

  // True when memory ran out so far that a bundle's error could not be recorded; the batch
  // stopped there.
  bool ran_out_of_memory() const { return out_of_memory_.load(); }

  // In item order; with --max-failures, those up to the N-th that did not pass.
  std::vector<BundleRecord> records() && {
    if (options_.max_failures) {
      std::uint64_t seen = 0;
      for (std::size_t i = 0; i < records_.size(); ++i) {
        const Outcome outcome = records_[i].outcome;
        if (outcome == Outcome::Pass || outcome == Outcome::PassWithWarnings) continue;
        if (++seen == *options_.max_failures) {
          records_.resize(i + 1);
          stopped_early_ = i + 1 < items_.size();
          break;
        }
      }
    }
    return std::move(records_);
  }
  // Whether --max-failures left bundles unjudged (known once records() has run).
  bool stopped_early() const { return stopped_early_; }
  // Per item: empty, or the line saying why its output could not be written.
  const std::vector<std::string>& write_failures() const { return write_failures_; }

 private:
  void work(unsigned writer) {
    while (!stop_.load()) {
      std::size_t index = next_.fetch_add(1);
      if (index >= items_.size()) break;
      if (!judge_item(index, writer)) break;
    }
    std::lock_guard lock(mutex_);
    ++finished_;
    progressed_.notify_one();
  }

  // Judges item `index`, writes its output and keeps its record; false when the batch stops.
  bool judge_item(std::size_t index, unsigned writer) {
    try {
      auto started = std::chrono::steady_clock::now();
      Judgement judgement = judgement_of(items_[index]);
      if (options_.junit_time) {
        judgement.record.microseconds =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count());
      }
      return keep(index, writer, std::move(judgement));
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {  // A text longer than a string can be.
    }
    // One bundle too large to hold must not end the whole batch. The unwinding has released
    // what the bundle took, which usually leaves room for its error line.
    try {
      return keep(index, writer,
                  judge(items_[index].name,
                        ReadOutcome{.text = std::nullopt, .error = 0, .out_of_memory = true},
                        options_.mode));
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    out_of_memory_.store(true);
    stop_.store(true);
    return false;
  }

  Judgement judgement_of(BatchItem& item) {
    if (item.unlisted_directory) {
      Judgement judgement;
      judgement.record = *item.unlisted_directory;
      judgement.output = judgement.record.findings.front() + "\n";
      return judgement;
    }
    ReadOutcome input = io_.read_file(item.name);
    // The records keep every result only for the reports that list them.
    bool jsonl = options_.jsonl_path.has_value();
    return judge(item.name, input, options_.mode, jsonl, jsonl || options_.sarif_path.has_value());
  }

  bool keep(std::size_t index, unsigned writer, Judgement judgement) {
    if (out_tree_ && !write_output(judgement, index, writer)) return false;
    bool passed = judgement.record.outcome == Outcome::Pass ||
                  judgement.record.outcome == Outcome::PassWithWarnings;
    records_[index] = std::move(judgement.record);
    done_.fetch_add(1);
    // Enough bundles did not pass: no more are begun. Those begun are finished, and the run
    // keeps the bundles up to the N-th in name order (see kept_until_max_failures).
    if (!passed && options_.max_failures && failures_.fetch_add(1) + 1 >= *options_.max_failures) {
      stop_.store(true);
    }
    return true;
  }

  // The progress line, or nothing when memory is too short for it: the progress is not worth
  // ending the batch for.
  std::string progress_line_or_nothing(std::chrono::steady_clock::time_point started,
                                       ProgressStyle style) {
    try {
      std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
      return progress_line(done_.load(), items_.size(), elapsed.count(), style);
    } catch (const std::bad_alloc&) {
      return std::string();
    }
  }

  void show(std::string_view line) {
    if (!line.empty()) io_.write_stderr(line);
  }

  // False when the run must stop.
  bool write_output(const Judgement& judgement, std::size_t index, unsigned writer) {
    std::string base = mirrored_path(judgement.record.name);
    bool judged = judgement.record.outcome != Outcome::InputError;
    std::string verdict = base + std::string(extension_of(options_.mode));
    std::string error = base + std::string(ERROR_EXTENSION);
    const std::string& relative = judged ? verdict : error;
    // Then no earlier output can contradict this run's.
    std::string stale = out_tree_->was_empty() ? std::string() : leaf_of(judged ? error : verdict);
    std::optional<WriteError> failure = out_tree_->write(relative, judgement.output, stale, writer);
    if (!failure) return true;
    std::string path = joined_output(*options_.out_dir, relative);
    if (!stops_the_run(*failure)) {
      write_failures_[index] = failure_line(path, *failure);
      return true;
    }
    std::lock_guard lock(mutex_);
    if (!stop_reason_) stop_reason_ = RunStop{.path = std::move(path), .failure = *failure};
    stop_.store(true);
    return false;
  }

  const BatchOptions& options_;
  std::vector<BatchItem> items_;
  Io& io_;
  std::vector<BundleRecord> records_;
  std::vector<std::string> write_failures_;
  const OutputTree* out_tree_;
  std::atomic<std::size_t> next_ = 0;
  std::atomic<std::size_t> done_ = 0;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> out_of_memory_ = false;
  std::atomic<std::uint64_t> failures_ = 0;
  std::mutex mutex_;
  std::condition_variable progressed_;
  unsigned finished_ = 0;
  std::optional<RunStop> stop_reason_;
  bool stopped_early_ = false;
};

std::optional<std::string> read_whole(Io& io, const std::string& path, std::string& problem) {
  ReadOutcome read = io.read_file(path);
  if (!read.text) {
    problem = "cannot read " + path + ": " + read_error(read).description;
    return std::nullopt;
  }
  return std::string(read.text->bytes());
}

// Merges the reports of all the shards of one run: each is read back only if it is what a
// shard's run wrote, and the merged report is written from what they hold, as the run over all
// the bundles would have written it.
int merge(const BatchOptions& options, Io& io) {
  const std::string& out = options.operands.front();
  std::vector<std::string> paths(options.operands.begin() + 1, options.operands.end());
  std::vector<std::string> texts;
  std::string problem;
  for (const std::string& path : paths) {
    std::optional<std::string> text = read_whole(io, path, problem);
    if (!text) break;
    texts.push_back(std::move(*text));
  }
  std::vector<std::optional<Shard>> shards;
  std::vector<JunitReport> junit_reports;
  std::vector<Summary> summaries;
  std::vector<BundleRecord> sarif_records;
  for (std::size_t i = 0; i < texts.size() && problem.empty(); ++i) {
    if (options.command == Command::MergeSarif) {
      std::optional<SarifReport> report = parse_sarif(texts[i], problem);
      if (report) {
        shards.push_back(report->shard);
        std::move(report->records.begin(), report->records.end(),
                  std::back_inserter(sarif_records));
      }
    } else if (options.command == Command::MergeJunit) {
      std::optional<JunitReport> report = parse_junit(texts[i], problem);
      if (report) {
        shards.push_back(report->shard);
        junit_reports.push_back(std::move(*report));
      }
    } else {
      std::optional<Summary> summary = parse_summary(texts[i], problem);
      if (summary) {
        shards.push_back(summary->shard);
        summaries.push_back(std::move(*summary));
      }
    }
    if (!problem.empty()) problem = paths[i] + ": " + problem;
  }
  if (problem.empty()) problem = shard_set_problem(shards, paths);
  std::string merged;
  int status = INPUT_ERROR_STATUS;
  if (problem.empty() && options.command == Command::MergeSarif) {
    std::stable_sort(sarif_records.begin(), sarif_records.end(),
                     [](const BundleRecord& a, const BundleRecord& b) { return a.name < b.name; });
    auto twice = std::adjacent_find(
        sarif_records.begin(), sarif_records.end(),
        [](const BundleRecord& a, const BundleRecord& b) { return a.name == b.name; });
    if (twice != sarif_records.end()) {
      problem = "the bundle " + display_text(twice->name, false) + " is in more than one report";
    } else {
      merged = render_sarif(sarif_records);
      Tally tally;
      for (const BundleRecord& record : sarif_records) tally.add(record.outcome);
      status = batch_status(tally);
    }
  } else if (problem.empty() && options.command == Command::MergeJunit) {
    std::vector<std::vector<JunitCase>> cases_by_shard;
    for (JunitReport& report : junit_reports) cases_by_shard.push_back(std::move(report.cases));
    std::optional<std::vector<JunitCase>> cases = merge_junit(std::move(cases_by_shard), problem);
    if (cases) {
      merged = assemble_junit(*cases);
      status = junit_status(*cases);
    }
  } else if (problem.empty()) {
    std::optional<Summary> summary = merge_summaries(std::move(summaries), problem);
    if (summary) {
      merged = assemble_summary(*summary);
      status = batch_status(summary->tally);
    }
  }
  if (!problem.empty()) {
    io.write_stderr(std::string(PREFIX) + problem + "\n");
    return INPUT_ERROR_STATUS;
  }
  if (int failed = write_or_fail(io, out, merged); failed != 0) return failed;
  return status;
}

// The operands with each "-" replaced by the paths listed on standard input (read once), or
// nothing when that list cannot be read (`problem` then says why).
std::optional<std::vector<std::string>> expand_operands(const BatchOptions& options, Io& io,
                                                        std::string& problem) {
  std::vector<std::string> operands;
  bool stdin_read = false;
  for (const std::string& operand : options.operands) {
    if (operand != "-") {
      operands.push_back(operand);
      continue;
    }
    if (stdin_read) continue;
    stdin_read = true;
    ReadOutcome list = io.read_stdin();
    if (!list.text) {
      problem = read_error(list).description;
      return std::nullopt;
    }
    for (std::string& path : split_path_list(list.text->bytes(), options.null_separated)) {
      operands.push_back(std::move(path));
    }
  }
  return operands;
}

// The choice rests on an item's name and the shard count, not on its position or on the other
// items. Kept items stay in their order, so the list remains sorted.
std::vector<BatchItem> in_shard(std::vector<BatchItem> items, const std::optional<Shard>& shard) {
  if (!shard) return items;
  std::vector<BatchItem> kept;
  for (BatchItem& item : items) {
    if (shard_of(item.name, shard->count) == shard->index) kept.push_back(std::move(item));
  }
  return kept;
}

// A usage problem when two bundles would write the same output file under --out.
std::string shared_output(const std::vector<BatchItem>& items) {
  // Holds pointers into `items`, which must not change while this is in use.
  std::vector<std::pair<std::string, const std::string*>> mirrored;
  mirrored.reserve(items.size());
  for (const BatchItem& item : items) mirrored.emplace_back(mirrored_path(item.name), &item.name);
  // Sorting brings equal output paths next to each other, so comparing neighbours is enough to
  // find a clash.
  std::sort(mirrored.begin(), mirrored.end());
  for (std::size_t i = 1; i < mirrored.size(); ++i) {
    if (mirrored[i].first == mirrored[i - 1].first) {
      return *mirrored[i - 1].second + " and " + *mirrored[i].second +
             " would write the same output under --out";
    }
  }
  return std::string();
}

// The run's reports that the options ask for, rendered from its records.
std::vector<ReportWrite> requested_reports(const BatchOptions& options,
                                           const std::vector<BundleRecord>& records) {
  std::vector<ReportWrite> reports;
  if (options.junit_path) {
    reports.push_back(
        {.path = *options.junit_path, .bytes = render_junit_report(records, options.shard)});
  }
  if (options.summary_path) {
    reports.push_back(
        {.path = *options.summary_path, .bytes = render_markdown_summary(records, options.shard)});
  }
  if (options.jsonl_path) {
    reports.push_back({.path = *options.jsonl_path, .bytes = render_jsonl(records, options.shard)});
  }
  if (options.sarif_path) {
    reports.push_back({.path = *options.sarif_path, .bytes = render_sarif(records, options.shard)});
  }
  return reports;
}

int verify(const BatchOptions& options, Io& io, const Terminal& terminal) {
  std::string list_problem;
  std::optional<std::vector<std::string>> operands = expand_operands(options, io, list_problem);
  if (!operands) {
    io.write_stderr(std::string(PREFIX) +
                    "cannot read the list of paths on standard input: " + list_problem + "\n");
    return INPUT_ERROR_STATUS;
  }
  // Refused before anything is read or made.
  for (const std::optional<std::string>& report :
       {options.junit_path, options.summary_path, options.jsonl_path, options.sarif_path}) {
    if (!report) continue;
    if (std::optional<WriteError> refusal = report_path_refusal(*report)) {
      io.write_stderr(failure_line(*report, *refusal));
      return OUTPUT_FAILURE_STATUS;
    }
  }
  Collection collection = collect_bundles(
      *operands,
      CollectSettings{.follow_symlinks = options.follow_symlinks, .out_dir = options.out_dir});
  if (!collection.refusal.empty()) return usage_error(io, collection.refusal);
  std::vector<BatchItem> items = in_shard(std::move(collection.items), options.shard);
  std::optional<OutputTree> out_tree;
  if (options.out_dir) {
    if (std::string problem = shared_output(items); !problem.empty()) {
      return usage_error(io, problem);
    }
    // Made only now, once nothing can refuse the run: never inside the input.
    WriteError failure;
    std::optional<OutputTree> opened = OutputTree::open(*options.out_dir, failure);
    if (!opened) {
      io.write_stderr(failure_line(*options.out_dir, failure));
      return OUTPUT_FAILURE_STATUS;
    }
    out_tree.emplace(std::move(*opened));
  }

  std::size_t total_items = items.size();
  Batch batch(options, std::move(items), io, out_tree ? &*out_tree : nullptr);
  unsigned jobs = options.jobs != 0 ? options.jobs : terminal.available_cores;
  std::optional<RunStop> stop =
      batch.run(jobs, terminal.stderr_is_terminal && options.quiet == 0, terminal.progress_style);
  if (batch.ran_out_of_memory()) return report_batch_out_of_memory(io);
  if (stop) {
    io.write_stderr(failure_line(stop->path, stop->failure));
    return OUTPUT_FAILURE_STATUS;
  }
  const std::vector<std::string>& write_failures = batch.write_failures();
  std::vector<BundleRecord> records = std::move(batch).records();
  bool stopped_early = batch.stopped_early();

  if (std::optional<ReportFailure> failure = write_reports(requested_reports(options, records))) {
    io.write_stderr(failure_line(failure->path, failure->failure));
    return OUTPUT_FAILURE_STATUS;
  }

  Tally tally;
  std::string report;
  if (collection.skipped_under_out > 0 && options.quiet == 0) {
    report.append(PREFIX).append("skipped ").append(std::to_string(collection.skipped_under_out));
    report.append(collection.skipped_under_out == 1 ? " path" : " paths");
    report.append(" under --out ").append(*options.out_dir).append("\n");
  }
  bool all_written = true;
  for (std::size_t i = 0; i < records.size(); ++i) {
    tally.add(records[i].outcome);
    if (i < write_failures.size() && !write_failures[i].empty()) {
      report.append(write_failures[i]);
      all_written = false;
    }
    if (options.quiet == 0) report.append(not_passed_line(records[i]));
  }
  if (stopped_early && options.quiet < 2) {
    report.append(PREFIX).append("stopped after ");
    report.append(std::to_string(*options.max_failures)).append(" bundles that did not pass, ");
    report.append(std::to_string(total_items - records.size()))
        .append(" not verified (--max-failures)\n");
  }
  if (records.empty() && options.fail_on_empty) {
    report.append(PREFIX).append("no bundles to verify (--fail-on-empty)\n");
  }
  if (options.quiet < 2) report.append(tally_line(tally));
  if (!report.empty() && io.write_stderr(report) != 0) return OUTPUT_FAILURE_STATUS;
  if (!all_written) return OUTPUT_FAILURE_STATUS;
  if (records.empty() && options.fail_on_empty) return INPUT_ERROR_STATUS;
  return batch_status(tally);
}

}  // namespace

Judgement judge(std::string name, const ReadOutcome& input, OutputMode mode, bool digest,
                bool keep_results) {
  if (!input.text) {
    std::string line = input_error_line(read_error(input));
    BundleRecord record = error_record(std::move(name), line);
    return Judgement{.record = std::move(record), .output = std::move(line)};
  }
  std::string_view bytes = input.text->bytes();
  Verification verification = verify_bundle(bytes, mode);
  Judgement judgement;
  if (verification.error) {
    judgement.output = input_error_line(*verification.error);
    judgement.record = error_record(std::move(name), judgement.output);
  } else {
    judgement.record = record_of(std::move(name), verification, keep_results);
    judgement.output = std::move(verification.output);
  }
  judgement.record.size = bytes.size();
  if (digest) judgement.record.sha256 = sha256(bytes);
  return judgement;
}

int run_batch(const std::vector<std::string>& args, Io& io, const Terminal& terminal) {
  try {
    ParsedOptions parsed = parse_batch_options(args);
    if (!parsed.options) return usage_error(io, parsed.error);
    const BatchOptions& options = *parsed.options;
    switch (options.command) {
      case Command::Help: return io.write_stdout(help_text()) == 0 ? 0 : OUTPUT_FAILURE_STATUS;
      case Command::Version:
        return io.write_stdout(version_text()) == 0 ? 0 : OUTPUT_FAILURE_STATUS;
      case Command::MergeJunit:
      case Command::MergeSummary:
      case Command::MergeSarif: return merge(options, io);
      case Command::Verify: return verify(options, io, terminal);
    }
    return USAGE_STATUS;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return report_batch_out_of_memory(io);
}

int report_batch_out_of_memory(Io& io) {
  if (io.write_stderr(BATCH_OUT_OF_MEMORY_LINE) != 0) return OUTPUT_FAILURE_STATUS;
  return INPUT_ERROR_STATUS;
}

std::optional<unsigned> cores_of_cpu_max(std::string_view cpu_max) {
  if (cpu_max.ends_with('\n')) cpu_max.remove_suffix(1);
  std::size_t space = cpu_max.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view quota_text = cpu_max.substr(0, space);
  std::string_view period_text = cpu_max.substr(space + 1);
  std::uint64_t quota = 0, period = 0;
  auto whole = [](std::string_view text, std::uint64_t& value) {
    auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && status == std::errc() && end == text.data() + text.size();
  };
  if (!whole(quota_text, quota) || !whole(period_text, period) || quota == 0 || period == 0) {
    return std::nullopt;  // "max", or not a quota.
  }
  std::uint64_t cores = quota / period + (quota % period != 0 ? 1 : 0);
  return static_cast<unsigned>(std::min<std::uint64_t>(cores, MAX_JOBS));
}

namespace {

// The first line of a small file, or nothing.
std::optional<std::string> first_line_of(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[256];
  ssize_t length = read(fd, buffer, sizeof buffer);
  close(fd);
  if (length <= 0) return std::nullopt;
  std::string_view text(buffer, static_cast<std::size_t>(length));
  return std::string(text.substr(0, text.find('\n')));
}

// The smallest quota of this process's cgroup (version 2) and those above it, or nothing.
std::optional<unsigned> cgroup_cores() {
  constexpr std::string_view UNIFIED = "0::";
  std::string cgroup;
  int fd = open("/proc/self/cgroup", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[4096];
    ssize_t length = read(fd, buffer, sizeof buffer);
    close(fd);
    std::string_view text(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = std::min(text.find('\n', at), text.size());
      std::string_view line = text.substr(at, end - at);
      if (line.starts_with(UNIFIED)) cgroup = std::string(line.substr(UNIFIED.size()));
      at = end + 1;
    }
  }
  if (cgroup == "/") cgroup.clear();
  std::optional<unsigned> fewest;
  while (true) {
    if (std::optional<std::string> cpu_max =
            first_line_of("/sys/fs/cgroup" + cgroup + "/cpu.max")) {
      if (std::optional<unsigned> cores = cores_of_cpu_max(*cpu_max)) {
        fewest = std::min(fewest.value_or(*cores), *cores);
      }
    }
    std::size_t slash = cgroup.rfind('/');
    if (cgroup.empty() || slash == std::string::npos) break;
    cgroup.erase(slash);
  }
  return fewest;
}

}  // namespace

unsigned available_cores() {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    cores = static_cast<unsigned>(CPU_COUNT(&set));
  }
  if (std::optional<unsigned> quota = cgroup_cores()) cores = std::min(cores, *quota);
  return std::max(1u, cores);
}

}  // namespace k4z::batch
