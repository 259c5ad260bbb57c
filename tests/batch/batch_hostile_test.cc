// Runs the built k4z-batch, beside the built k4z-verify, where its surroundings turn against it:
// memory runs short, a bundle is a FIFO whose writer has been and gone. Whatever happens, the
// batch ends with a status and lines it documents, never by a signal, and says what k4z-verify
// says of the same file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support.h"

// The sanitizer reserves terabytes of shadow memory: no address-space limit lets it start.
constexpr bool CAN_LIMIT_MEMORY = !k4z::test_support::UNDER_ADDRESS_SANITIZER;

namespace {

namespace fs = std::filesystem;
using k4z::test_support::example_path;
using k4z::test_support::Launch;
using k4z::test_support::nested_arrays;
using k4z::test_support::Outcome;
using k4z::test_support::read_file;
using k4z::test_support::run_verifier;
using k4z::test_support::TempDir;
using k4z::test_support::write_file;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

Outcome run_batch(const Launch& launch) {
  Launch batch = launch;
  batch.program = K4Z_BATCH_BINARY;
  return run_verifier(batch);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(BatchHostile, SaysWhatK4zVerifySaysUnderTheSameMemoryLimit) {
  if (!CAN_LIMIT_MEMORY) GTEST_SKIP() << "no address-space limit under the sanitizer";
  constexpr std::uint64_t LIMIT = 32 * MiB;
  TempDir dir;
  // A sparse file: the system would map it, had it the address space, and reading it would
  // fill the memory.
  write_file(dir.path("sparse.json"), "");
  ASSERT_EQ(truncate(dir.path("sparse.json").c_str(), 1024 * MiB), 0);
  // About 3.5 bytes of tree for every byte of text, in a member the checks read whole: 30 MB
  // of nodes for 8 MB of elements.
  write_file(dir.path("members.json"), "{\"authorities\": " + nested_arrays(35'000) + "}");
  write_file(dir.path("loan-review.json"), read_file(example_path("loan-review.json")));

  struct Case {
    std::string path;         // As both programs are given it, from the temporary directory.
    std::string output_file;  // What k4z-batch writes under --out.
    int status;
    std::string line;  // What k4z-verify writes on standard error.
  };
  const std::string cannot_read = "k4z-verifier: cannot read input: ";
  const std::vector<Case> cases = {
      {"/dev/zero", "out/dev/zero.error.txt", 2, cannot_read + "out of memory\n"},
      {"sparse.json", "out/sparse.json.error.txt", 2, cannot_read + "out of memory\n"},
      {"members.json", "out/members.json.error.txt", 2,
       cannot_read + "bundle is too large for the memory available\n"},
      {"loan-review.json", "out/loan-review.json.verdict.json", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::vector<k4z::test_support::ResourceLimit> limits = {{RLIMIT_AS, LIMIT},
                                                                  {RLIMIT_CORE, 0}};
    Outcome verify = run_verifier(
        {.args = {"--mode=forensic", c.path}, .directory = dir.path(), .limits = limits});
    EXPECT_EQ(verify.status, c.status);
    EXPECT_EQ(verify.err, c.line);

    fs::remove_all(dir.path("out"));
    Outcome batch = run_batch({.args = {"--mode=forensic", "--out", "out", c.path},
                               .directory = dir.path(),
                               .limits = limits});
    EXPECT_EQ(batch.status, c.status);
    // The output file holds the error line, or the rendering, that k4z-verify printed.
    EXPECT_EQ(read_file(dir.path(c.output_file)), c.status == 2 ? verify.err : verify.out);
    if (c.status == 2) {
      EXPECT_EQ(batch.err, "k4z-batch: input error " + c.path + " (" +
                               c.line.substr(0, c.line.size() - 1) +
                               ")\nk4z-batch: 1 bundle: 0 PASS, 0 PASS WITH WARNINGS, 0 "
                               "INCONCLUSIVE, 0 FAIL, 1 input error\n");
    }
  }
}

// The batch's own reads, of the list of paths and of the reports it merges, say the same.
TEST(BatchHostile, ItsOwnReadsThatRunOutOfMemorySaySo) {
  if (!CAN_LIMIT_MEMORY) GTEST_SKIP() << "no address-space limit under the sanitizer";
  TempDir dir;
  const int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zero, 0);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-"}, "k4z-batch: cannot read the list of paths on standard input: out of memory\n"},
      {{"--merge-junit", "junit.xml", "/dev/zero"},
       "k4z-batch: cannot read /dev/zero: out of memory\n"},
      {{"--merge-summary", "summary.md", "/dev/zero"},
       "k4z-batch: cannot read /dev/zero: out of memory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    Outcome outcome = run_batch({.args = c.args,
                                 .directory = dir.path(),
                                 .input_fd = zero,
                                 .limits = {{RLIMIT_AS, 32 * MiB}, {RLIMIT_CORE, 0}}});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, c.err);
  }
  close(zero);
}

// Every line the batch may write on standard error when memory runs short.
bool is_documented_line(const std::string& line) {
  static const std::regex DOCUMENTED[] = {
      std::regex(
          R"(k4z-batch: (FAIL|INCONCLUSIVE) bundles/[a-z0-9-]+\.json \((EC-\d|FED|BUNDLE) .*\))"),
      std::regex(R"(k4z-batch: input error bundles/[a-z0-9-]+\.json \(k4z-verifier: cannot )"
                 R"(read input: (out of memory|bundle is too large for the memory available)\))"),
      std::regex(R"(k4z-batch: 8 bundles: \d+ PASS, \d+ PASS WITH WARNINGS, \d+ INCONCLUSIVE, )"
                 R"(\d+ FAIL, \d+ input error)"),
      std::regex(R"(k4z-batch: out of memory)"),
  };
  for (const std::regex& pattern : DOCUMENTED) {
    if (std::regex_match(line, pattern)) return true;
  }
  return false;
}

// Small bundles beside two that need more memory than the tighter limits leave, at several
// limits and thread counts: threads that cannot be created, bundles that cannot be held and
// error lines that can hardly be had.
TEST(BatchHostile, MemoryRunningOutNeverEndsTheBatchBySignal) {
  if (!CAN_LIMIT_MEMORY) GTEST_SKIP() << "no address-space limit under the sanitizer";
  TempDir dir;
  const std::string loan_review = read_file(example_path("loan-review.json"));
  const std::string failing = read_file(k4z::test_support::data_path("bundles/failing.json"));
  for (const char* name : {"a", "b", "c"}) {
    write_file(dir.path(std::string("bundles/pass-") + name + ".json"), loan_review);
  }
  for (const char* name : {"a", "b", "c"}) {
    write_file(dir.path(std::string("bundles/fail-") + name + ".json"), failing);
  }
  write_file(dir.path("bundles/nested-arrays.json"),
             "{\"authorities\": " + nested_arrays(35'000) + "}");
  const std::string long_text(20 * MiB, 'x');
  write_file(
      dir.path("bundles/long-authority.json"),
      "{\"decisions\": [{\"authority_binding\": {\"authority_id_used\": \"" + long_text + "\"}}]}");

  for (std::uint64_t limit :
       {12 * MiB, 16 * MiB, 24 * MiB, 32 * MiB, 48 * MiB, 64 * MiB, 96 * MiB, 160 * MiB}) {
    for (const char* jobs : {"1", "3", "16"}) {
      SCOPED_TRACE("limit " + std::to_string(limit / MiB) + " MiB, -j " + jobs);
      Outcome outcome = run_batch({.args = {"-j", jobs, "bundles"},
                                   .directory = dir.path(),
                                   .limits = {{RLIMIT_AS, limit}, {RLIMIT_CORE, 0}}});
      EXPECT_TRUE(outcome.status == 2 || outcome.status == 3) << outcome.status;
      EXPECT_EQ(outcome.out, "");
      const std::vector<std::string> lines = lines_of(outcome.err);
      EXPECT_FALSE(lines.empty());
      for (const std::string& line : lines) EXPECT_TRUE(is_documented_line(line)) << line;
      if (limit == 160 * MiB && std::string_view(jobs) == "1") {
        // Where memory allows, every bundle is judged.
        const std::string why =
            " (EC-3 Time-Bound Authority: FAIL: authority_id_used auth-unknown not present in "
            "bundle.authorities; 8 more)\n";
        EXPECT_EQ(outcome.err,
                  "k4z-batch: FAIL bundles/fail-a.json" + why +
                      "k4z-batch: FAIL bundles/fail-b.json" + why +
                      "k4z-batch: FAIL bundles/fail-c.json" + why +
                      // The note is cut at 160 bytes.
                      "k4z-batch: FAIL bundles/long-authority.json (EC-3 Time-Bound Authority: "
                      "FAIL: authority_id_used " +
                      std::string(109, 'x') +
                      "…; 7 more)\n"
                      "k4z-batch: FAIL bundles/nested-arrays.json (BUNDLE Bundle Structure: FAIL: "
                      "bundle.decisions[] is empty)\n"
                      "k4z-batch: 8 bundles: 0 PASS, 3 PASS WITH WARNINGS, 0 INCONCLUSIVE, 5 FAIL, "
                      "0 input error\n");
      }
    }
  }
}

// Writes `bytes` (less than a pipe holds) into the FIFO at `path` as soon as a reader has it
// open, and closes it at once, as `printf ... > fifo` does.
void write_to_fifo_and_leave(const std::string& path, std::string_view bytes) {
  // A reader that has gone makes the write fail with EPIPE; the signal stays blocked here.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int fd = -1;
  while (fd < 0 && std::chrono::steady_clock::now() < give_up) {
    fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until a reader opens.
    if (fd < 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// A FIFO whose writer has written a bundle and closed its end: what the one opening of it
// reads is the bundle. Opened a second time, it would wait for a writer that never comes.
TEST(BatchHostile, AFifoIsJudgedFromTheOneOpeningOfIt) {
  TempDir dir;
  const std::string bundle = read_file(example_path("loan-review.json"));
  const std::string fifo = dir.path("bundle.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Outcome verify = run_verifier({.args = {"--mode=forensic", example_path("loan-review.json")}});

  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    fs::remove_all(dir.path("out"));
    std::thread writer([&] { write_to_fifo_and_leave(fifo, bundle); });
    // A batch that hangs is ended after ten seconds, so that the test fails rather than waits.
    std::mutex mutex;
    std::condition_variable ended;
    bool batch_ended = false;
    std::thread watchdog;
    Outcome batch = run_batch(
        {.args = {"--mode=forensic", "--out", "out", "bundle.fifo"},
         .directory = dir.path(),
         .while_running = [&](pid_t pid) {
           watchdog = std::thread([&, pid] {
             std::unique_lock lock(mutex);
             if (!ended.wait_for(lock, std::chrono::seconds(10), [&] { return batch_ended; })) {
               kill(pid, SIGKILL);
             }
           });
         }});
    {
      std::lock_guard lock(mutex);
      batch_ended = true;
    }
    ended.notify_one();
    if (watchdog.joinable()) watchdog.join();
    writer.join();

    EXPECT_EQ(batch.status, 0);
    EXPECT_EQ(batch.err,
              "k4z-batch: 1 bundle: 0 PASS, 1 PASS WITH WARNINGS, 0 INCONCLUSIVE, 0 FAIL, 0 "
              "input error\n");
    EXPECT_EQ(read_file(dir.path("out/bundle.fifo.verdict.json")), verify.out);
  }
}

}  // namespace
