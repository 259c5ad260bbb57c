#include "driver/run.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace k4z {
namespace {

using test_support::example_path;
using test_support::expected;
using test_support::read_file;

// What reading a file or standard input gives: its bytes, or the errno value of the failure, or
// memory that ran out.
struct Source {
  // Absent means the read failed; an empty string is a successful read of zero bytes, which is how
  // the empty-input row gets as far as the JSON parser.
  std::optional<std::string> bytes;
  int error = 0;
  bool out_of_memory = false;

  ReadOutcome read() const {
    if (!bytes) {
      return ReadOutcome{.text = std::nullopt, .error = error, .out_of_memory = out_of_memory};
    }
    return ReadOutcome{.text = InputText::copy_of(*bytes), .error = 0};
  }
};

// Files, standard input and both output streams in memory; a stream set to fail writes nothing.
class FakeIo final : public Io {
 public:
  std::map<std::string, Source> files;
  Source input;
  int stdout_error = 0;
  int stderr_error = 0;
  // Writes to standard output before this many have been made succeed, whatever stdout_error.
  std::size_t stdout_writes_that_succeed = 0;
  std::size_t stdout_writes = 0;
  std::string out, err;
  // One entry for each read, in order: "stdin", or "file " and the path. A file called `-` thus
  // shows as "file -" and can't be confused with standard input.
  std::vector<std::string> reads;

  ReadOutcome read_file(const std::string& path) override {
    reads.push_back(std::string("file ").append(path));
    auto it = files.find(path);
    if (it == files.end()) return ReadOutcome{.text = std::nullopt, .error = ENOENT};
    return it->second.read();
  }
  ReadOutcome read_stdin() override {
    reads.push_back("stdin");
    return input.read();
  }
  int write_stdout(std::string_view text) override {
    // The count is compared before it goes up. With one write allowed, the first call sees 0 < 1
    // and succeeds, and the second sees 1 < 1 and gets stdout_error. With the default of 0,
    // stdout_error applies from the first call on.
    return write(out, text, stdout_writes++ < stdout_writes_that_succeed ? 0 : stdout_error);
  }
  int write_stderr(std::string_view text) override { return write(err, text, stderr_error); }

 private:
  static int write(std::string& sink, std::string_view text, int error) {
    if (error == 0) sink.append(text);
    return error;
  }
};

Source bytes(std::string text) {
  return Source{.bytes = std::move(text), .error = 0};
}
Source failure(int error) {
  return Source{.bytes = std::nullopt, .error = error};
}

struct RunCase {
  std::string name;
  std::vector<std::string> args;  // After the program's name.
  std::map<std::string, Source> files = {};
  Source input = {};
  std::string out;  // Whole standard output.
  std::string err;  // Whole standard error.
  int status;
  std::vector<std::string> reads;
  int stdout_error = 0;
  int stderr_error = 0;
};

// Rows that name a file also fill standard input, mostly with "not read", which isn't JSON: a run
// that wrongly turned to it would log a different read and give a different result.
std::vector<RunCase> run_cases() {
  const std::string loan_review = read_file(example_path("loan-review.json"));
  const std::string read_error = "k4z-verifier: cannot read input: ";
  // In `{} x` the stray `x` is the fourth character, hence column 4. Empty input has no character
  // to point at, and its error gives column 0.
  const std::string json_error = "k4z-verifier: bundle is not valid JSON: ";
  // The statuses follow from how far a run gets: 0 for a rendered bundle, 3 for valid JSON with no
  // decisions, 2 when the input can't be read or parsed, and 101 when a write fails. A missing
  // file therefore ends with 2 if its message gets out, but with 101 if standard error fails too.
  return {
      {.name = "named file, summary",
       .args = {"bundle.json", "--mode", "summary"},
       .files = {{"bundle.json", bytes(loan_review)}},
       .input = bytes("not read"),
       .out = expected("loan-review.summary.txt"),
       .err = "",
       .status = 0,
       .reads = {"file bundle.json"}},
      {.name = "standard input, report by default",
       .args = {},
       .input = bytes(loan_review),
       .out = expected("loan-review.report.md"),
       .err = "",
       .status = 0,
       .reads = {"stdin"}},
      {.name = "a file named -",
       .args = {"--mode=forensic", "-"},
       .files = {{"-", bytes(loan_review)}},
       .input = bytes("not read"),
       .out = expected("loan-review.forensic.json"),
       .err = "",
       .status = 0,
       .reads = {"file -"}},
      {.name = "valid JSON without decisions",
       .args = {"--mode", "summary"},
       .input = bytes("[]"),
       .out = expected("no-decisions.summary.txt"),
       .err = "",
       .status = 3,
       .reads = {"stdin"}},
      {.name = "missing file",
       .args = {"missing.json"},
       .input = bytes(loan_review),
       .out = "",
       .err = read_error + "No such file or directory (os error 2)\n",
       .status = 2,
       .reads = {"file missing.json"}},
      {.name = "empty path",
       .args = {"--file="},
       .input = bytes("not read"),
       .out = "",
       .err = read_error + "No such file or directory (os error 2)\n",
       .status = 2,
       .reads = {"file "}},
      {.name = "directory",
       .args = {"--file", "bundles"},
       .files = {{"bundles", failure(EISDIR)}},
       .input = bytes("not read"),
       .out = "",
       .err = read_error + "Is a directory (os error 21)\n",
       .status = 2,
       .reads = {"file bundles"}},
      {.name = "unreadable standard input",
       .args = {"--mode", "forensic"},
       .input = failure(EBADF),
       .out = "",
       .err = read_error + "Bad file descriptor (os error 9)\n",
       .status = 2,
       .reads = {"stdin"}},
      {.name = "standard input larger than memory",
       .args = {},
       .input = Source{.bytes = std::nullopt, .error = 0, .out_of_memory = true},
       .out = "",
       .err = read_error + "out of memory\n",
       .status = 2,
       .reads = {"stdin"}},
      {.name = "file not UTF-8",
       .args = {"latin1.json"},
       .files = {{"latin1.json", bytes("{\"bundle_id\": \"caf\xe9\"}")}},
       .input = bytes("not read"),
       .out = "",
       .err = read_error + "stream did not contain valid UTF-8\n",
       .status = 2,
       .reads = {"file latin1.json"}},
      {.name = "standard input not UTF-8",
       .args = {},
       .input = bytes("\"\xed\xa0\x80\""),
       .out = "",
       .err = read_error + "stream did not contain valid UTF-8\n",
       .status = 2,
       .reads = {"stdin"}},
      {.name = "trailing characters",
       .args = {},
       .input = bytes("{} x"),
       .out = "",
       .err = json_error + "trailing characters at line 1 column 4\n",
       .status = 2,
       .reads = {"stdin"}},
      {.name = "empty input",
       .args = {"--mode=summary"},
       .input = bytes(""),
       .out = "",
       .err = json_error + "EOF while parsing a value at line 1 column 0\n",
       .status = 2,
       .reads = {"stdin"}},
      {.name = "byte-order mark",
       .args = {},
       .input = bytes("\xEF\xBB\xBF{}"),
       .out = "",
       .err = json_error + "expected value at line 1 column 1\n",
       .status = 2,
       .reads = {"stdin"}},
      {.name = "standard output fails",
       .args = {"--mode=summary"},
       .input = bytes(loan_review),
       .out = "",
       .err = "k4z-verifier: failed printing to stdout: Broken pipe (os error 32)\n",
       .status = 101,
       .reads = {"stdin"},
       .stdout_error = EPIPE},
      {.name = "both output streams fail",
       .args = {},
       .input = bytes("{}"),
       .out = "",
       .err = "",
       .status = 101,
       .reads = {"stdin"},
       .stdout_error = ENOSPC,
       .stderr_error = ENOSPC},
      {.name = "standard error fails on a read error",
       .args = {"missing.json"},
       .input = bytes("not read"),
       .out = "",
       .err = "",
       .status = 101,
       .reads = {"file missing.json"},
       .stderr_error = EPIPE},
      {.name = "standard error fails on a JSON error",
       .args = {},
       .input = bytes("{"),
       .out = "",
       .err = "",
       .status = 101,
       .reads = {"stdin"},
       .stderr_error = ENOSPC},
  };
}

TEST(Run, ReadsRendersAndEndsWithTheStatus) {
  for (const RunCase& c : run_cases()) {
    SCOPED_TRACE(c.name);
    FakeIo io;
    io.files = c.files;
    io.input = c.input;
    io.stdout_error = c.stdout_error;
    io.stderr_error = c.stderr_error;
    std::vector<std::string> args = {"k4z-verify"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run(args, io), c.status);
    EXPECT_EQ(io.out, c.out);
    EXPECT_EQ(io.err, c.err);
    // Comparing the whole log also fails a run that reads its input twice, or reads standard input
    // besides the file.
    EXPECT_EQ(io.reads, c.reads);
  }
}

// Reads real files, and changes each one just after it was read, as another process might while
// the run judges it; writes go to memory.
class ChangingFileIo final : public Io {
 public:
  explicit ChangingFileIo(std::function<void(const std::string& path)> change)
      : change_(std::move(change)) {}
  std::string out, err;

  ReadOutcome read_file(const std::string& path) override {
    // The read is complete before the change is made. SystemIo normally returns a non-empty
    // regular file as a private mapping, and whether a later change to the file shows through such
    // a mapping is unspecified, so the change may reach text already handed over.
    ReadOutcome outcome = SystemIo().read_file(path);
    change_(path);
    return outcome;
  }
  ReadOutcome read_stdin() override { return ReadOutcome{.text = std::nullopt, .error = EBADF}; }
  int write_stdout(std::string_view text) override {
    out.append(text);
    return 0;
  }
  int write_stderr(std::string_view text) override {
    err.append(text);
    return 0;
  }

 private:
  std::function<void(const std::string& path)> change_;
};

void append_byte(const std::string& path) {
  // The added space is legal JSON whitespace, so a valid bundle stays valid and the refusal can't
  // come from the parser. The temporary stream closes at the end of the statement, before `run`
  // gets to look at the file again.
  std::ofstream(path, std::ios::binary | std::ios::app) << ' ';
}

// The size kept; the modification time moved on by a second, as a later save would move it.
void rewrite_first_byte(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, "{", 1, 0), 1);
  struct stat info {};
  EXPECT_EQ(fstat(fd, &info), 0);
  // Taken after the write, whose own time stamp may equal the old one where the clock is coarse;
  // the added second makes them differ. Writing after futimens would set the time anew and undo
  // this. UTIME_OMIT leaves the access time alone.
  timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, info.st_mtim};
  times[1].tv_sec += 1;
  EXPECT_EQ(futimens(fd, times), 0);
  close(fd);
}

TEST(Run, RefusesAFileThatChangedWhileItWasRead) {
  struct Case {
    std::string name;
    std::string bytes;
    std::function<void(const std::string& path)> change;
    std::string out;
    std::string err;
    int status;
  };
  const std::string loan_review = read_file(example_path("loan-review.json"));
  const std::string changed =
      "k4z-verifier: cannot read input: the file changed while it was read\n";
  // For the control row: a file read this way and left alone is accepted, so the refusals in the
  // other rows come from the change.
  const auto unchanged = [](const std::string&) {};
  // The last two rows would end with 2 for their bad JSON as well, so only the message shows which
  // error won. The empty file also takes the other path in SystemIo, which maps files with a size
  // above 0 and reads the rest in chunks.
  const std::vector<Case> cases = {
      {"unchanged", loan_review, unchanged, expected("loan-review.summary.txt"), "", 0},
      {"grown by a byte", loan_review, append_byte, "", changed, 2},
      {"rewritten in place", loan_review, rewrite_first_byte, "", changed, 2},
      // The change explains the error better than the error itself.
      {"not JSON, and grown", "{", append_byte, "", changed, 2},
      {"empty, and grown", "", append_byte, "", changed, 2},
  };
  const std::string path = ::testing::TempDir() + "k4z-run-changing.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one path, so truncation has to clear what the previous row's change left
    // behind. The temporary stream closes here, before `run` opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    ChangingFileIo io(c.change);
    EXPECT_EQ(run({"k4z-verify", "--mode=summary", path}, io), c.status);
    EXPECT_EQ(io.out, c.out);
    EXPECT_EQ(io.err, c.err);
  }
  std::remove(path.c_str());
}

// A rendering longer than a piece is written as it is made: the first write that fails ends
// it there, what was written before stays written, and the line on standard error is the one
// of any failed write.
TEST(Run, ALongRenderingStopsAtTheFirstWriteThatFails) {
  // Builds a JSON string of 1,048,576 bars between quotes. Put in place of the provenance value,
  // it makes each rendering long enough to need more than one write.
  std::string provenance = "\"";
  provenance.append(std::size_t{1} << 20, '|').append("\"");
  const std::string bundle = test_support::replaced(read_file(example_path("loan-review.json")),
                                                    "\"self_attested\"", provenance);
  for (std::string_view mode : {"summary", "report", "forensic"}) {
    SCOPED_TRACE(mode);
    const std::vector<std::string> args = {"k4z-verify", "--mode", std::string(mode)};
    FakeIo whole;
    whole.input = bytes(bundle);
    ASSERT_EQ(run(args, whole), 0);
    // Without a second write, the run below would have nothing to fail, and its checks would say
    // nothing about stopping midway.
    ASSERT_GT(whole.stdout_writes, 1u);

    FakeIo io;
    io.input = bytes(bundle);
    io.stdout_error = EPIPE;
    io.stdout_writes_that_succeed = 1;
    EXPECT_EQ(run(args, io), OUTPUT_FAILURE_STATUS);
    EXPECT_EQ(io.err, "k4z-verifier: failed printing to stdout: Broken pipe (os error 32)\n");
    // One write that succeeded and one that failed; a third would mean that the rendering went on
    // after the failure.
    EXPECT_EQ(io.stdout_writes, 2u);
    // Keeps the prefix check below from passing on no output, since the empty string is a prefix
    // of any text.
    EXPECT_FALSE(io.out.empty());
    EXPECT_EQ(io.out, whole.out.substr(0, io.out.size()));
  }
}

}  // namespace
}  // namespace k4z
