// What the tests share: fixture files and a runner for the built k4z-verify as a child process.
#ifndef K4Z_TESTS_TEST_SUPPORT_H_
#define K4Z_TESTS_TEST_SUPPORT_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/simd.h"
#include "k4z/result.h"

namespace k4z {

// Lets failing expectations show "PASS WITH WARNINGS" rather than a raw byte.
void PrintTo(Verdict verdict, std::ostream* out);

}  // namespace k4z

namespace k4z::json::simd {

// Names the kernel a parameterised test ran with.
void PrintTo(Kernel kernel, std::ostream* out);

}  // namespace k4z::json::simd

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define K4Z_TESTS_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define K4Z_TESTS_UNDER_ASAN 1
#endif

namespace k4z::test_support {

// Whether the programs under test run under AddressSanitizer: its shadow memory and quarantine
// make peaks meaningless, and no address-space limit lets it start.
#if defined(K4Z_TESTS_UNDER_ASAN)
inline constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
inline constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

// The ten member names whose lower-case hex texts the Federal profile holds to 96 characters,
// spelt out here rather than taken from the profile, so that a wrong entry there shows.
inline constexpr std::string_view FEDERAL_HASH_KEYS_SPELT_OUT[] = {
    "weights_hash",
    "stage_hash",
    "stage_input_hash",
    "stage_output_hash",
    "policy_hash",
    "corpus_state_hash",
    "inference_endpoint_hash",
    "bundle_hash_sha3_384",
    "canonical_answer_hash",
    "publisher_key_fingerprint",
};

// The parsed fixture, or nothing after recording a test failure. The document borrows `text`,
// which must outlive it.
std::optional<json::JsonDocument> parse_fixture(std::string_view text);
std::optional<json::JsonDocument> parse_fixture(std::string&& text) = delete;
// A literal lives as long as the program.
inline std::optional<json::JsonDocument> parse_fixture(const char* literal) {
  return parse_fixture(std::string_view(literal));
}

// The byte-scanning kernels this processor runs, and a name for each that a test name can hold.
std::vector<json::simd::Kernel> kernels_here();
std::string kernel_name(json::simd::Kernel kernel);

// `text` with its one occurrence of `from` replaced by `to`; a test failure when `from` occurs
// other than once.
std::string replaced(std::string text, std::string_view from, std::string_view to);

// The path of `name` under the tests' data directory, and under the examples directory.
std::string data_path(std::string_view name);
std::string example_path(std::string_view name);

// A fresh directory under the system's temporary directory, removed with its contents when it
// ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path() const { return path_.string(); }
  std::string path(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to `path`, creating the directories it needs; a test failure if it cannot.
void write_file(const std::string& path, std::string_view bytes);

// "[0,0,...,0]" with `values` zeros: two bytes of text an element, held in a few nodes.
std::string zeros(std::size_t values);

// An array of `elements` arrays, each nested 120 deep around a string with an escape: 245 bytes
// of text an element and, since only its innermost levels are small enough to fold with an
// escape in them, about 860 bytes of nodes.
std::string nested_arrays(std::size_t elements);

// The whole file at `path`, byte for byte; a test failure if it cannot be opened.
std::string read_file(const std::string& path);

// The expected output stored as `name` among the data's expected outputs.
std::string expected(std::string_view name);

// Every bundle the project holds as a file: the examples, the test data's bundles and the
// conformance vectors' inputs, in path order.
std::vector<std::string> bundle_corpus();

// A read set as a compact text: "{a,b:SET}" for the members (a built whole), "[N:SET]" for the
// leading elements ("*": whole), "collect(key)" for a collected member; "{}" builds nothing but the
// value.
std::string dump_read_set(const json::ReadSet& set);

// Where the child's stdout or stderr goes.
enum class Sink { Capture, DevFull, ClosedPipe };

// A limit set on the child before it starts, e.g. {RLIMIT_AS, 64 << 20}.
struct ResourceLimit {
  int resource;
  std::uint64_t value;
};

struct Launch {
  std::string program = {};               // The built k4z-verify when empty.
  std::vector<std::string> args = {};     // After the program's name.
  std::optional<std::string> input = {};  // Standard input, through a pipe; /dev/null when absent.
  std::string directory = {};             // Working directory; the test's own when empty.
  Sink out = Sink::Capture;
  Sink err = Sink::Capture;
  // Standard input is this descriptor when set, in place of `input`: the child shares its open
  // file, position included, as a shell's `< file` would.
  int input_fd = -1;
  // Standard output is this descriptor when set, in place of `out`.
  int output_fd = -1;
  std::vector<ResourceLimit> limits = {};
  // Called with the child's id once it is started, before its output is read.
  std::function<void(pid_t)> while_running = {};
};

struct Outcome {
  std::string out;  // Empty unless captured.
  std::string err;
  int status = -1;             // Exit status, or minus the signal that ended the child.
  std::size_t peak_bytes = 0;  // The child's peak resident memory.
};

// Runs the built program (k4z-verify unless `launch` names another) as `launch` says and waits for
// it to end; a test failure (and a status of -1) if the child cannot be started.
Outcome run_verifier(const Launch& launch);

}  // namespace k4z::test_support

#endif  // K4Z_TESTS_TEST_SUPPORT_H_
