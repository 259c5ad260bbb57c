/*
 * Makes fixtures, runs a program as a child process under chosen streams and limits, and turns
 * values into text for test messages. Most failures are recorded as non-fatal gtest failures, so a
 * helper goes on to return an empty or partial result and the calling test continues. A run goes
 * from open_input and open_sink through fork to drain, and the child is reaped only once its
 * captured output has ended. The corpus, read-set and kernel helpers need no child.
 */
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>

namespace k4z::test_support {
namespace {

// A descriptor for the child's end of `sink`, and for Capture the parent's read end.
int open_sink(Sink sink, int* read_end) {
  *read_end = -1;
  if (sink == Sink::DevFull) return open("/dev/full", O_WRONLY | O_CLOEXEC);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  if (sink == Sink::ClosedPipe) {
    close(fds[0]);  // Nobody reads: every write fails with EPIPE.
  } else {
    *read_end = fds[0];
  }
  return fds[1];
}

// Standard input is a pipe that already holds the whole input and is closed for writing.
int open_input(const std::optional<std::string>& input) {
  if (!input) return open("/dev/null", O_RDONLY | O_CLOEXEC);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  // The pipe must take the input without a reader; every fixture is far below this.
  bool fits = input->size() <= static_cast<std::size_t>(fcntl(fds[1], F_GETPIPE_SZ)) &&
              write(fds[1], input->data(), input->size()) == static_cast<ssize_t>(input->size());
  close(fds[1]);
  if (!fits) {
    close(fds[0]);
    return -1;
  }
  return fds[0];
}

void close_open(std::initializer_list<int> fds) {
  for (int fd : fds) {
    // Negative entries stand for descriptors that were never opened, so callers can pass their
    // whole set on any exit path.
    if (fd >= 0) close(fd);
  }
}

// Reads both capture pipes to their ends at once, so that neither can fill up and stall the child.
void drain(std::array<int, 2> fds, std::array<std::string*, 2> sinks) {
  while (fds[0] >= 0 || fds[1] >= 0) {
    // poll skips negative descriptors and leaves their revents at 0, so a finished or uncaptured
    // pipe keeps its slot and its index still matches its sink.
    std::array<pollfd, 2> polls = {pollfd{fds[0], POLLIN, 0}, pollfd{fds[1], POLLIN, 0}};
    if (poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll failed";
      close_open({fds[0], fds[1]});
      return;
    }
    for (std::size_t i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a pipe whose writers are gone may report only
      // POLLHUP, and the read is what finds its end.
      if (fds[i] < 0 || polls[i].revents == 0) continue;
      char buffer[65536];
      ssize_t n = read(fds[i], buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // End of file and real errors both retire the pipe; an interrupted read leaves it open for
        // the next round.
        close(fds[i]);
        fds[i] = -1;
      }
    }
  }
}

}  // namespace

std::string data_path(std::string_view name) {
  // The macro must expand to a string literal, since the slash is joined to it at compile time.
  return std::string(K4Z_TEST_DATA_DIR "/").append(name);
}

std::string example_path(std::string_view name) {
  return std::string(K4Z_EXAMPLES_DIR "/").append(name);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  // A file that cannot be opened yields an empty string here, after the failure recorded above.
  return text.str();
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "k4z-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  std::filesystem::remove_all(path_);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << path;
}

std::string zeros(std::size_t values) {
  std::string text = "[0";
  // Three values give "[0,0,0]", which is 2 * 3 + 1 = 7 bytes.
  text.reserve(2 * values + 1);
  for (std::size_t i = 1; i < values; ++i) text += ",0";
  text += "]";
  return text;
}

std::string nested_arrays(std::size_t elements) {
  constexpr std::size_t DEPTH = 120;
  // The quoted escape is four bytes of JSON, so an element takes 120 + 4 + 120 = 244 bytes, and
  // 245 with its comma.
  const std::string ELEMENT = std::string(DEPTH, '[') + "\"\\n\"" + std::string(DEPTH, ']');
  std::string text = "[";
  text.reserve((ELEMENT.size() + 1) * elements + 1);
  for (std::size_t i = 0; i < elements; ++i) {
    if (i > 0) text += ',';
    text += ELEMENT;
  }
  text += "]";
  return text;
}

std::string expected(std::string_view name) {
  return read_file(std::string(K4Z_TEST_DATA_DIR "/expected/").append(name));
}

Outcome run_verifier(const Launch& launch) {
  std::vector<std::string> args = {launch.program.empty() ? K4Z_VERIFY_BINARY : launch.program};
  args.insert(args.end(), launch.args.begin(), launch.args.end());
  // These pointers refer into the strings of args, which must not change before execv. The array
  // is built before the fork because the child may not allocate.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  Outcome outcome;
  int out_read = -1, err_read = -1;
  // A caller's descriptor is duplicated, so closing the copy below leaves the caller's own open
  // while both share one file position.
  int in =
      launch.input_fd >= 0 ? fcntl(launch.input_fd, F_DUPFD_CLOEXEC, 0) : open_input(launch.input);
  int out = launch.output_fd >= 0 ? fcntl(launch.output_fd, F_DUPFD_CLOEXEC, 0)
                                  : open_sink(launch.out, &out_read);
  int err = open_sink(launch.err, &err_read);
  if (in < 0 || out < 0 || err < 0) {
    ADD_FAILURE() << "cannot set up the child's streams";
    close_open({in, out, err, out_read, err_read});
    return outcome;
  }
  // The child starts as a copy of this process, and that copy's resident pages count in the
  // child's peak: hand back to the system what earlier cases freed.
  malloc_trim(0);
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    if (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0) _exit(126);
    signal(SIGPIPE, SIG_DFL);  // The program itself must choose to ignore these two.
    signal(SIGXFSZ, SIG_DFL);
    for (const ResourceLimit& limit : launch.limits) {
      // Lowering the hard limit along with the soft one keeps an unprivileged child from raising
      // it again.
      rlimit value{.rlim_cur = limit.value, .rlim_max = limit.value};
      // The codes 125 for a limit, 126 for the directory and 127 for execv reach the caller as the
      // outcome's status.
      if (setrlimit(limit.resource, &value) != 0) _exit(125);
    }
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent must drop its copies of the write ends, or drain would never see the end of the
  // pipes.
  close_open({in, out, err});
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    close_open({out_read, err_read});
    return outcome;
  }
  // Nothing is draining the pipes yet, so a callback that waits for the child to finish can hang
  // if the child writes more than a pipe holds.
  if (launch.while_running) launch.while_running(pid);
  // Draining comes before waiting because a child blocked on a full pipe would never exit.
  drain({out_read, err_read}, {&outcome.out, &outcome.err});
  int wait_status = 0;
  rusage usage{};
  while (wait4(pid, &wait_status, 0, &usage) < 0 && errno == EINTR) {
  }
  // An exit with 2 gives 2, while death by SIGKILL gives -9.
  outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
  outcome.peak_bytes = static_cast<std::size_t>(usage.ru_maxrss) * 1024;  // Linux counts KiB.
  return outcome;
}

std::vector<std::string> bundle_corpus() {
  namespace fs = std::filesystem;
  std::vector<fs::path> paths;
  for (const fs::path& dir :
       {fs::path(K4Z_EXAMPLES_DIR), fs::path(K4Z_TEST_DATA_DIR) / "bundles"}) {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() == ".json") paths.push_back(entry.path());
    }
  }
  for (const fs::directory_entry& vector :
       fs::directory_iterator(fs::path(K4Z_EXAMPLES_DIR) / ".." / "conformance" / "vectors")) {
    if (fs::exists(vector.path() / "input.json")) paths.push_back(vector.path() / "input.json");
  }
  // Directory iteration has no specified order, so sorting keeps the corpus the same from run to
  // run.
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> texts;
  for (const fs::path& path : paths) texts.push_back(read_file(path.string()));
  return texts;
}

std::string dump_read_set(const json::ReadSet& set) {
  std::string out;
  if (!set.collected_member.empty()) out.append("collect(").append(set.collected_member) += ')';
  if (set.leading_elements > 0) {
    out.append("[").append(std::to_string(set.leading_elements)) += ':';
    out.append(set.elements ? dump_read_set(*set.elements) : "*") += ']';
  }
  // Braces appear for members, or when nothing else was written: two whole leading elements alone
  // give "[2:*]", and an empty set gives "{}".
  if (!set.members.empty() || out.empty()) {
    out += '{';
    for (const json::ReadMember& member : set.members) {
      // Comparing addresses finds the first member, which works only while the loop binds by
      // reference.
      if (&member != set.members.data()) out += ',';
      out.append(member.key);
      if (member.set) out.append(":").append(dump_read_set(*member.set));
    }
    out += '}';
  }
  return out;
}

std::optional<json::JsonDocument> parse_fixture(std::string_view text) {
  json::ParseResult parsed = json::parse_json(text);
  if (parsed.invalid_utf8) ADD_FAILURE() << "fixture is not UTF-8";
  // Invalid UTF-8 was already reported, so it is excluded here to avoid a second failure.
  if (!parsed.document && !parsed.invalid_utf8) {
    ADD_FAILURE() << "fixture is not JSON: " << parsed.error.to_string();
  }
  // Returning a member of a local does not move it implicitly, hence the explicit move.
  return std::move(parsed.document);
}

std::vector<json::simd::Kernel> kernels_here() {
  std::vector<json::simd::Kernel> kernels = {json::simd::Kernel::Portable};
  if (json::simd::runs(json::simd::Kernel::Avx2)) kernels.push_back(json::simd::Kernel::Avx2);
  return kernels;
}

std::string kernel_name(json::simd::Kernel kernel) {
  // Any kernel other than Avx2 is named "Portable", so a new enumerator needs its own case here.
  return kernel == json::simd::Kernel::Avx2 ? "Avx2" : "Portable";
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // The expectation above does not stop the function, and replacing at npos would throw.
  if (at == std::string::npos) return text;
  // Searching from at + 1 also catches overlapping matches: "aa" in "aaa" is found at 0 and again
  // at 1.
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  text.replace(at, from.size(), to);
  return text;
}

}  // namespace k4z::test_support

namespace k4z {

// gtest finds this through argument-dependent lookup, so it must stay in the namespace of Verdict.
void PrintTo(Verdict verdict, std::ostream* out) {
  *out << verdict_label(verdict);
}

}  // namespace k4z

namespace k4z::json::simd {

void PrintTo(Kernel kernel, std::ostream* out) {
  *out << test_support::kernel_name(kernel);
}

}  // namespace k4z::json::simd
