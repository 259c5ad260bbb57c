// Runs the built k4z-verify where its surroundings turn against it: the file changes while it is
// read, memory or the file-size limit runs out, standard input is a file that was partly read
// already. Whatever happens, the run ends with a status and whole lines, never by a signal.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/json.h"
#include "test_support.h"

// The sanitizer reserves terabytes of shadow memory: no address-space limit lets it start.
constexpr bool CAN_LIMIT_MEMORY = !k4z::test_support::UNDER_ADDRESS_SANITIZER;

namespace {

using k4z::test_support::example_path;
using k4z::test_support::expected;
using k4z::test_support::Launch;
using k4z::test_support::nested_arrays;
using k4z::test_support::Outcome;
using k4z::test_support::read_file;
using k4z::test_support::replaced;
using k4z::test_support::run_verifier;
using k4z::test_support::TempDir;
using k4z::test_support::write_file;
using k4z::test_support::zeros;

constexpr std::size_t MiB = std::size_t{1} << 20;

const std::string FILE_CHANGED =
    "k4z-verifier: cannot read input: the file changed while it was read\n";
const std::string OUT_OF_MEMORY = "k4z-verifier: cannot read input: out of memory\n";
const std::string TOO_LARGE_FOR_MEMORY =
    "k4z-verifier: cannot read input: bundle is too large for the memory available\n";
const std::string NOT_UTF8 =
    "k4z-verifier: cannot read input: stream did not contain valid UTF-8\n";

std::string loan_review() {
  return read_file(example_path("loan-review.json"));
}

// `bundle` with a "padding" array of `values` zeros before its own members: the same verdicts,
// after a parse long enough to act on the file while it runs. The zeros start at byte 13.
std::string padded(std::string bundle, std::size_t values) {
  return bundle.replace(0, 1, "{\"padding\": " + zeros(values) + ",");
}

// True once the process `pid` has the file at `path` mapped; false after ten seconds.
bool wait_for_mapping(pid_t pid, const std::string& path) {
  const std::string maps = "/proc/" + std::to_string(pid) + "/maps";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    std::ifstream in(maps);
    std::stringstream lines;
    lines << in.rdbuf();
    if (lines.str().find(path) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

timespec modification_time(int fd) {
  struct stat info {};
  EXPECT_EQ(fstat(fd, &info), 0);
  return info.st_mtim;
}

void set_modification_time(int fd, timespec when) {
  const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, when};
  EXPECT_EQ(futimens(fd, times), 0);
}

int open_or_fail(const std::string& path, int flags) {
  // A mode for O_CREAT: without one the file gets whatever the stack holds.
  int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << path;
  return fd;
}

// One byte of the padding rewritten in place, the size kept. The modification time is moved on
// by a second, as a later save would move it, so that the change shows on every file system
// whatever the granularity of its clock.
void rewrite_a_byte(const std::string& path) {
  int fd = open_or_fail(path, O_WRONLY);
  EXPECT_EQ(pwrite(fd, "1", 1, 21), 1);  // A zero of the padding, so the text stays JSON.
  timespec later = modification_time(fd);
  later.tv_sec += 1;
  set_modification_time(fd, later);
  close(fd);
}

// One byte of the padding rewritten in place, the size kept, and the modification time put back
// as `touch -r` would: only the status-change time tells.
void rewrite_a_byte_keeping_its_time(const std::string& path) {
  int fd = open_or_fail(path, O_WRONLY);
  const timespec before = modification_time(fd);
  EXPECT_EQ(pwrite(fd, "1", 1, 21), 1);
  set_modification_time(fd, before);
  close(fd);
}

TEST(HostileIo, AFileCutShortOrRewrittenWhileReadIsRefused) {
  struct Case {
    std::string name;
    bool on_stdin;  // The file is standard input rather than a path argument.
    std::function<void(const std::string& path, std::size_t size)> change;
  };
  const auto cut_to = [](std::size_t (*new_size)(std::size_t)) {
    return [new_size](const std::string& path, std::size_t size) {
      EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(new_size(size))), 0);
    };
  };
  const std::vector<Case> cases = {
      {"cut to nothing", false, cut_to([](std::size_t) -> std::size_t { return 0; })},
      {"cut to half", false, cut_to([](std::size_t size) { return size / 2; })},
      {"cut inside the second page", false,
       cut_to([](std::size_t) -> std::size_t { return 4097; })},
      {"cut to half, on standard input", true, cut_to([](std::size_t size) { return size / 2; })},
      {"a byte rewritten", false,
       [](const std::string& path, std::size_t) { rewrite_a_byte(path); }},
      {"a byte rewritten, on standard input", true,
       [](const std::string& path, std::size_t) { rewrite_a_byte(path); }},
      {"a byte rewritten, the modification time put back", false,
       [](const std::string& path, std::size_t) { rewrite_a_byte_keeping_its_time(path); }},
      {"a byte rewritten, the modification time put back, on standard input", true,
       [](const std::string& path, std::size_t) { rewrite_a_byte_keeping_its_time(path); }},
  };
  TempDir dir;
  const std::string path = dir.path("bundle.json");
  // About 8 MB: a run of tens of milliseconds, far longer than the change takes.
  const std::string bundle = padded(loan_review(), 4'000'000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, bundle);
    // The system's clock for file times may tick as coarsely as every few milliseconds: a
    // change must come on a later tick than the writing, or it would keep the times it found.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Launch launch{.args = {"--mode", "summary"}};
    if (!c.on_stdin) launch.args.push_back(path);
    if (c.on_stdin) launch.input_fd = open_or_fail(path, O_RDONLY);
    launch.while_running = [&](pid_t pid) {
      EXPECT_TRUE(wait_for_mapping(pid, path));
      c.change(path, bundle.size());
    };
    Outcome outcome = run_verifier(launch);
    if (launch.input_fd >= 0) close(launch.input_fd);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, FILE_CHANGED);
  }
}

// Another writer flips one byte of the bundle id between a character and bytes that are not
// UTF-8, through a shared mapping of the file: such writes change neither its size nor, once the
// page is dirty, its modification time. Whenever the run judged the valid text, the output holds
// exactly it; a run that read the broken bytes, while parsing or while rendering, is refused.
TEST(HostileIo, ABrokenCharacterNeverReachesTheOutput) {
  TempDir dir;
  const std::string path = dir.path("bundle.json");
  const std::string id = "bundle-loan-review-q2-17";
  const std::string accented_id = "bundle-loan-review-q2-\xC3\xA9";  // Ends in "é".
  const std::string bundle =
      padded(replaced(loan_review(), "\"" + id + "\"", "\"" + accented_id + "\""), 100'000);
  const std::string rendering =
      replaced(expected("loan-review.forensic.json"), "\"" + id + "\"", "\"" + accented_id + "\"");
  write_file(path, bundle);

  int fd = open_or_fail(path, O_RDWR);
  void* shared = mmap(nullptr, bundle.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(shared, MAP_FAILED);
  volatile char* flipped = static_cast<char*>(shared) + bundle.find("\xA9");
  *flipped = '\xA9';  // The one write that dirties the page and moves the time, before any run.
  std::atomic<bool> done = false;
  std::thread flipper([&] {
    // "\xC3(" is a lead byte followed by no continuation: not UTF-8.
    while (!done) *flipped = *flipped == '(' ? '\xA9' : '(';
  });
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    Outcome outcome = run_verifier({.args = {"--mode", "forensic", path}});
    EXPECT_TRUE(k4z::json::is_valid_utf8(outcome.out));
    if (outcome.status == 2) {
      EXPECT_EQ(outcome.out, "");
      EXPECT_TRUE(outcome.err == FILE_CHANGED || outcome.err == NOT_UTF8) << outcome.err;
    } else {
      EXPECT_EQ(outcome.status, 0);
      EXPECT_EQ(outcome.out, rendering);
      EXPECT_EQ(outcome.err, "");
    }
  }
  done = true;
  flipper.join();
  munmap(shared, bundle.size());
  close(fd);
}

TEST(HostileIo, MemoryRunningOutIsAReadErrorInEveryPhase) {
  if (!CAN_LIMIT_MEMORY) GTEST_SKIP() << "no address-space limit under the sanitizer";
  // The address space the child may use: the program needs a few megabytes of its own.
  constexpr std::uint64_t LIMIT = 32 * MiB;
  TempDir dir;
  const std::string huge_text(20 * MiB, 'x');
  // A sparse file: the system would map it, had it the address space.
  const std::string sparse = dir.path("sparse.json");
  write_file(sparse, "");
  ASSERT_EQ(truncate(sparse.c_str(), 1024 * MiB), 0);
  // About 3.5 bytes of tree for every byte of text, in a member the checks read whole: 30 MB
  // of nodes for 8 MB of elements.
  const std::string many_members = dir.path("members.json");
  write_file(many_members, "{\"authorities\": " + nested_arrays(35'000) + "}");
  // Neither a note nor a rendering can hold the 20 MB that these carry.
  const std::string long_authority = dir.path("long-authority.json");
  write_file(long_authority, "{\"decisions\": [{\"authority_binding\": {\"authority_id_used\": \"" +
                                 huge_text + "\"}}]}");
  const std::string long_id = dir.path("long-id.json");
  write_file(long_id, "{\"bundle_id\": \"" + huge_text + "\"}");

  struct Case {
    std::string name;
    std::string stdin_path;  // Standard input opened from here; empty: /dev/null.
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"/dev/zero on standard input", "/dev/zero", {}, 2, OUT_OF_MEMORY},
      {"/dev/urandom on standard input", "/dev/urandom", {}, 2, OUT_OF_MEMORY},
      {"a file larger than the address space", "", {sparse}, 2, OUT_OF_MEMORY},
      {"the same file on standard input", sparse, {}, 2, OUT_OF_MEMORY},
      {"the tree outgrows memory", "", {many_members}, 2, TOO_LARGE_FOR_MEMORY},
      {"a note outgrows memory", "", {long_authority}, 2, TOO_LARGE_FOR_MEMORY},
      {"the rendering outgrows memory", "", {"--mode=forensic", long_id}, 2, TOO_LARGE_FOR_MEMORY},
      // The same bundle fits in the summary, which shortens the id.
      {"the shortened id fits", "", {"--mode=summary", long_id}, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Launch launch{.args = c.args, .limits = {{RLIMIT_AS, LIMIT}, {RLIMIT_CORE, 0}}};
    if (!c.stdin_path.empty()) launch.input_fd = open_or_fail(c.stdin_path, O_RDONLY);
    Outcome outcome = run_verifier(launch);
    if (launch.input_fd >= 0) close(launch.input_fd);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.err);
    if (c.status == 2) {
      EXPECT_EQ(outcome.out, "");
    } else {
      EXPECT_NE(outcome.out, "");
    }
  }
}

// A shell that has read part of a file leaves the rest on standard input:
// `{ read -r -N 2 _; k4z-verify; } < bundle.json` judges the bytes after the first two, and
// `{ k4z-verify; cat; } < bundle.json` leaves cat nothing to print.
TEST(HostileIo, StandardInputIsReadFromWhereItStands) {
  struct Case {
    std::string name;
    std::string file;
    std::size_t already_read;  // The stream's position when the program starts.
    std::string out;
    std::string err;
    int status;
  };
  const std::string bundle = loan_review();
  const std::string summary = expected("loan-review.summary.txt");
  const std::string json_error = "k4z-verifier: bundle is not valid JSON: ";
  const std::vector<Case> cases = {
      {"from the start", bundle, 0, summary, "", 0},
      {"two bytes read before", "xx" + bundle, 2, summary, "", 0},
      {"a page read before", std::string(4096, 'x') + bundle, 4096, summary, "", 0},
      {"more than a page read before", std::string(5000, 'x') + bundle, 5000, summary, "", 0},
      {"the bundle's first two bytes read before", bundle, 2, "",
       json_error + "trailing characters at line 1 column 14\n", 2},
      {"everything read before", bundle, bundle.size(), "",
       json_error + "EOF while parsing a value at line 1 column 0\n", 2},
      {"positioned past the end", bundle, bundle.size() + 10, "",
       json_error + "EOF while parsing a value at line 1 column 0\n", 2},
  };
  TempDir dir;
  const std::string path = dir.path("bundle.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.file);
    int fd = open_or_fail(path, O_RDONLY);
    ASSERT_EQ(lseek(fd, static_cast<off_t>(c.already_read), SEEK_SET),
              static_cast<off_t>(c.already_read));
    Outcome outcome = run_verifier({.args = {"--mode=summary"}, .input_fd = fd});
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    // Left where a read to the end would leave it, so nothing is read twice.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(std::max(c.already_read, c.file.size())));
    char byte;
    EXPECT_EQ(read(fd, &byte, 1), 0);
    close(fd);
  }
}

// Whether the program at `path` starts without a dynamic loader, which opens its libraries
// with descriptors of its own before the program runs.
bool is_static_executable(const std::string& path) {
  const std::string image = read_file(path);
  Elf64_Ehdr header;
  if (image.size() < sizeof header) return false;
  std::memcpy(&header, image.data(), sizeof header);
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    const std::size_t at = header.e_phoff + i * header.e_phentsize;
    if (at + sizeof segment > image.size()) return false;
    std::memcpy(&segment, image.data() + at, sizeof segment);
    if (segment.p_type == PT_INTERP) return false;
  }
  return true;
}

// A process may be allowed no descriptors beyond its three standard streams, as a sandbox may
// set it: the bundle on standard input is still read, whatever kind of stream it is.
TEST(HostileIo, StandardInputNeedsNoDescriptorOfItsOwn) {
  if (!is_static_executable(K4Z_VERIFY_BINARY)) {
    GTEST_SKIP() << "a dynamically linked program needs descriptors to load its libraries";
  }
  const std::string bundle = loan_review();
  const std::string summary = expected("loan-review.summary.txt");
  TempDir dir;
  const std::string path = dir.path("bundle.json");
  write_file(path, bundle);
  for (bool from_file : {true, false}) {
    SCOPED_TRACE(from_file ? "a file" : "a pipe");
    Launch launch{.args = {"--mode=summary"}, .limits = {{RLIMIT_NOFILE, 3}}};
    if (from_file) {
      launch.input_fd = open_or_fail(path, O_RDONLY);
    } else {
      launch.input = bundle;
    }
    Outcome outcome = run_verifier(launch);
    if (launch.input_fd >= 0) close(launch.input_fd);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, summary);
    EXPECT_EQ(outcome.err, "");
  }
}

// The guard of a mapped input answers bus errors of the input's own mapping only. A SIGBUS sent
// by another process while the run reads the mapping ends the run as it would any program. The
// signal waits for the mapping, which the program guards as soon as it is made: a handler alone
// says too little, since between fork and exec the child is a copy of this test, and under the
// sanitizers the runtime has a SIGBUS handler of its own before the program's.
TEST(HostileIo, ABusErrorSignalSentFromOutsideIsNotSwallowed) {
  TempDir dir;
  const std::string path = dir.path("bundle.json");
  // About 16 MB: the run lasts far longer than the signal takes to arrive.
  write_file(path, padded(loan_review(), 8'000'000));
  Launch launch{.args = {"--mode=summary", path}, .limits = {{RLIMIT_CORE, 0}}};
  launch.while_running = [&](pid_t pid) {
    EXPECT_TRUE(wait_for_mapping(pid, path));
    EXPECT_EQ(kill(pid, SIGBUS), 0);
  };
  Outcome outcome = run_verifier(launch);
  EXPECT_EQ(outcome.status, -SIGBUS);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
}

TEST(HostileIo, AWritePastTheFileSizeLimitEndsWith101) {
  const std::string report = expected("loan-review.report.md");
  TempDir dir;
  const std::string path = dir.path("out.md");
  for (std::size_t limit : {std::size_t{0}, std::size_t{1000}}) {
    SCOPED_TRACE(limit);
    int out = open_or_fail(path, O_WRONLY | O_CREAT | O_TRUNC);
    Outcome outcome = run_verifier({.args = {example_path("loan-review.json")},
                                    .output_fd = out,
                                    .limits = {{RLIMIT_FSIZE, limit}}});
    close(out);
    EXPECT_EQ(outcome.status, 101);
    EXPECT_EQ(outcome.err,
              "k4z-verifier: failed printing to stdout: File too large (os error 27)\n");
    // What was written before the limit stays written.
    EXPECT_EQ(read_file(path), report.substr(0, limit));
  }
}

// A rendering that carries a bundle text of megabytes is written as it is made, so a write can
// fail in the middle of it: the run ends there with 101 and the line of the failed write, and
// what was written before stays written, each byte as the whole rendering has it.
TEST(HostileIo, AWriteThatFailsInsideALongRenderingEndsWith101) {
  TempDir dir;
  const std::string bundle_path = dir.path("bundle.json");
  std::string provenance = "\"";
  provenance.append(4 * MiB, '|').append("\"");
  write_file(bundle_path, replaced(loan_review(), "\"self_attested\"", provenance));
  constexpr std::size_t LIMIT = 100'000;
  constexpr std::size_t READ_BEFORE_CLOSING = 4096;
  for (std::string mode : {"summary", "report", "forensic"}) {
    SCOPED_TRACE(mode);
    const Outcome whole = run_verifier({.args = {"--mode", mode, bundle_path}});
    ASSERT_EQ(whole.status, 0);
    ASSERT_GT(whole.out.size(), 4 * MiB);

    const std::string out_path = dir.path("out");
    int out = open_or_fail(out_path, O_WRONLY | O_CREAT | O_TRUNC);
    Outcome limited = run_verifier({.args = {"--mode", mode, bundle_path},
                                    .output_fd = out,
                                    .limits = {{RLIMIT_FSIZE, LIMIT}}});
    close(out);
    EXPECT_EQ(limited.status, 101);
    EXPECT_EQ(limited.err,
              "k4z-verifier: failed printing to stdout: File too large (os error 27)\n");
    EXPECT_EQ(read_file(out_path), whole.out.substr(0, LIMIT));

    // The reader takes the first few kilobytes and goes away.
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    std::string read_before_closing;
    Launch closing{.args = {"--mode", mode, bundle_path}, .output_fd = pipe_ends[1]};
    closing.while_running = [&](pid_t) {
      close(pipe_ends[1]);
      char chunk[READ_BEFORE_CLOSING];
      while (read_before_closing.size() < READ_BEFORE_CLOSING) {
        ssize_t n = read(pipe_ends[0], chunk, READ_BEFORE_CLOSING - read_before_closing.size());
        if (n <= 0) break;
        read_before_closing.append(chunk, static_cast<std::size_t>(n));
      }
      close(pipe_ends[0]);
    };
    Outcome cut = run_verifier(closing);
    EXPECT_EQ(cut.status, 101);
    EXPECT_EQ(cut.err, "k4z-verifier: failed printing to stdout: Broken pipe (os error 32)\n");
    EXPECT_EQ(read_before_closing, whole.out.substr(0, READ_BEFORE_CLOSING));
  }
}

}  // namespace
