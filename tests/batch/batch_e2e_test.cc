// Runs the built k4z-batch on directory trees made for each case and compares every output
// byte for byte with what the built k4z-verify prints for the same file.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "batch/jsonl.h"
#include "batch/sha256.h"
#include "json/json.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using k4z::test_support::data_path;
using k4z::test_support::example_path;

// Serves as both the user and the group id in run_child. Being a plain number, it needs no lookup
// in the password database.
constexpr uid_t NOBODY = 65534;

// What a finished child left behind. The status is the exit code, 0 to 255, or -1 when a signal
// ended the child, so a crash cannot be mistaken for an exit code that a test expects.
struct ChildRun {
  std::string out;
  std::string err;
  int status = -1;
};

// How run_child is to start a program. `args` leaves out the program's own name, which run_child
// puts first, and an empty `directory` keeps the working directory of the test.
struct Child {
  std::string program;
  std::vector<std::string> args;
  std::string directory;
  // Absent still gives the child an empty file as standard input, so a program that reads it meets
  // the end at once instead of waiting on the terminal of whoever runs the tests.
  std::optional<std::string> input;
  bool as_nobody = false;           // Drop root, so that permissions bind.
  // Set as both the soft and the hard limit. It binds every regular file the child writes,
  // including the files that capture its standard output and standard error, so expected messages
  // must fit in it too.
  std::optional<rlim_t> file_size;  // RLIMIT_FSIZE in bytes.
};

// A file that cannot be opened gives an empty string, just as an empty file does. Tests for which
// the difference matters ask fs::exists or fs::is_symlink as well.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces whatever the file held. The directory must exist already, and a path that is a symbolic
// link is written through to its target.
void spit(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs the child with its output streams in files, which cannot fill up as pipes can.
ChildRun run_child(const Child& child) {
  // mkstemp overwrites the six X's in place with the name it chose, so these have to be writable
  // arrays. The same arrays later give the names to read back and to unlink.
  char out_name[] = "/tmp/k4z-batch-out-XXXXXX";
  char err_name[] = "/tmp/k4z-batch-err-XXXXXX";
  char in_name[] = "/tmp/k4z-batch-in-XXXXXX";
  // The files are opened here, by the parent, and the child inherits the descriptors. A child that
  // has become nobody can therefore write to them although it could not open them by name.
  int out = mkstemp(out_name), err = mkstemp(err_name), in = mkstemp(in_name);
  if (child.input) {
    EXPECT_EQ(write(in, child.input->data(), child.input->size()),
              static_cast<ssize_t>(child.input->size()));
    // The child's descriptor shares its offset with this one. Without the rewind the child would
    // start reading behind the last byte and see an empty input.
    lseek(in, 0, SEEK_SET);
  }
  // The build tree may lie where nobody cannot reach (under /root): nobody runs a copy.
  std::string program = child.program;
  if (child.as_nobody) {
    char copy[] = "/tmp/k4z-batch-program-XXXXXX";
    // mkstemp is used just to reserve a name. Its descriptor must be closed, since Linux refuses
    // to execute a file that is still open for writing.
    close(mkstemp(copy));
    // The reserved file exists already, hence the overwrite option: without it copy_file would
    // report an error.
    fs::copy_file(child.program, copy, fs::copy_options::overwrite_existing);
    // mkstemp makes files that their owner alone may use, so the mode has to be widened before
    // nobody can execute the copy.
    chmod(copy, 0755);
    program = copy;
  }
  std::vector<std::string> args = {program};
  args.insert(args.end(), child.args.begin(), child.args.end());
  // The pointers lead into the strings of `args`, which must stay unchanged until execv. Both
  // vectors are complete before the fork, so the child has nothing left to allocate, and the null
  // pointer ends the list as execv requires.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The child leaves through _exit on failure, so that it runs none of the test program's exit
    // handlers and flushes none of its buffered output a second time. Status 126 means that the
    // setup failed and 127 that the program could not be executed; both then show up as a wrong
    // status in the test.
    if (!child.directory.empty() && chdir(child.directory.c_str()) != 0) _exit(126);
    if (child.file_size) {
      rlimit limit{.rlim_cur = *child.file_size, .rlim_max = *child.file_size};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    // The order matters: the groups go first and the user id last, because a process that has
    // given up root may no longer change its groups. The directory was entered and the limit set
    // above, while the child still had its first identity.
    if (child.as_nobody &&
        (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) {
      _exit(126);
    }
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int wait_status = 0;
  // Waits for this one process. Anything it started in the background may outlive it, so a shell
  // script run this way has to wait for its own jobs before its output files are complete.
  waitpid(pid, &wait_status, 0);
  // The captured files are read by name after the child has ended, so reading starts at the first
  // byte wherever the shared descriptor offsets stand.
  ChildRun run{.out = slurp(out_name),
               .err = slurp(err_name),
               .status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1};
  for (int fd : {out, err, in}) close(fd);
  for (const char* name : {out_name, err_name, in_name}) unlink(name);
  if (child.as_nobody) unlink(program.c_str());
  return run;
}

// Runs the program under test with `directory` as its working directory. The tests pass paths
// relative to it, which is why the expected messages can spell out names without the random part
// of the scratch directory.
ChildRun batch(std::vector<std::string> args, const std::string& directory,
               std::optional<std::string> input = std::nullopt, bool as_nobody = false) {
  return run_child({.program = K4Z_BATCH_BINARY,
                    .args = std::move(args),
                    .directory = directory,
                    .input = std::move(input),
                    .as_nobody = as_nobody,
                    .file_size = {}});
}

// Supplies the expected bytes. It takes the same directory and the same identity as the batch run
// it is compared with, so that names in messages and permission errors come out alike.
ChildRun verifier(std::vector<std::string> args, const std::string& directory, bool as_nobody) {
  return run_child({.program = K4Z_VERIFY_BINARY,
                    .args = std::move(args),
                    .directory = directory,
                    .input = {},
                    .as_nobody = as_nobody,
                    .file_size = {}});
}

// Every regular file under `root`, by path relative to it, with its bytes.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  // A sorted map makes two trees comparable with one ==, whatever order the directories list their
  // entries in.
  std::map<std::string, std::string> files;
  // A directory that does not exist compares equal to one without files. Tests that care whether
  // the output directory was made at all check that on its own.
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows a symbolic link, so a link to a file is listed under its own name
    // with the target's bytes; directories behind links are not entered. Pipes and devices are
    // passed over, so reading a tree cannot block on a FIFO.
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = slurp(entry);
  }
  return files;
}

// A scratch directory that anyone may enter, removed with everything in it.
class Scratch {
 public:
  // mkdtemp makes the directory with mode 0700, which would shut out a child running as nobody.
  // With 0755 nobody may enter and read but not create anything here, so a test that lets nobody
  // write must open up a directory of its own.
  Scratch() {
    char name[] = "/tmp/k4z-batch-test-XXXXXX";
    root_ = mkdtemp(name);
    chmod(root_.c_str(), 0755);
  }
  ~Scratch() {
    // Restore what a case locked, so that everything can be removed.
    for (const auto& entry :
         fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied)) {
      // The body runs before the iterator steps on, so a directory with mode 0 is unlocked in time
      // to be entered. Links are left out because chmod follows them: for a link to /dev/null, a
      // run as root would change the mode of the device itself.
      if (!entry.is_symlink()) chmod(entry.path().c_str(), 0755);
    }
    fs::remove_all(root_);
  }
  const std::string& root() const { return root_; }
  // Gives the absolute path of a name in the scratch directory. An absolute argument would replace
  // the root, as fs::path joins do, so names passed here must be relative.
  fs::path operator/(std::string_view relative) const { return fs::path(root_) / relative; }

 private:
  std::string root_;
};

// ---- the trees ----

enum class Kind { Bundle, Directory, Symlink, Text };

// One thing to make in a scratch directory. The kind defaults to a bundle, so most entries need no
// more than a path and the fixture to copy.
struct Entry {
  std::string path = {};
  Kind kind = Kind::Bundle;
  std::string source = {};  // Bundle: the fixture file; Symlink: the target; Text: the contents.
  // Mode 0 is a lock and differs from absent, which leaves the mode that creation gave.
  std::optional<mode_t> mode = {};  // Absent: as made.
};

// Seen alone, PASS and WARN end with status 0, FAIL and ESCAPES with 3, and NOT_JSON and NOT_UTF8
// with 2. In a mixed run an input error outranks a failure, so any tree that holds one of the last
// two is expected to end with 2.
const std::string PASS = example_path("federal-pass.json");
const std::string WARN = example_path("loan-review.json");
const std::string FAIL = data_path("bundles/failing.json");
const std::string ESCAPES = data_path("bundles/escapes.json");
const std::string NOT_JSON = data_path("input/trailing-comma.json");
const std::string NOT_UTF8 = data_path("input/invalid-utf8.json");
// What the stderr line of a bundle of FAIL says after its name.
const std::string FAIL_WHY =
    " (EC-3 Time-Bound Authority: FAIL: authority_id_used auth-unknown not present in "
    "bundle.authorities; 8 more)";

// Builds the entries in the order given, making missing parent directories on the way, and sets
// the modes in a second pass. The first pass must not meet a lock, so an entry may sit below a
// directory that another entry seals.
void make_tree(const Scratch& scratch, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    fs::path path = scratch / e.path;
    fs::create_directories(path.parent_path());
    switch (e.kind) {
      case Kind::Bundle: spit(path, slurp(e.source)); break;
      // Accepts a directory that is already there, as `in/sealed` is once `in/sealed/x.json` has
      // been made.
      case Kind::Directory: fs::create_directories(path); break;
      // The target is stored as it is spelled and is resolved from the directory of the link, not
      // from the scratch root. It need not exist, which is how the dangling links are made.
      case Kind::Symlink: fs::create_symlink(e.source, path); break;
      case Kind::Text: spit(path, e.source); break;
    }
  }
  // Locks last, so that nothing above needed to pass them.
  for (const Entry& e : entries) {
    // chmod sets exactly these bits, whatever the umask of the test run is. It follows links, so a
    // mode belongs on a file or directory entry.
    if (e.mode) chmod((scratch / e.path).c_str(), *e.mode);
  }
}

// One row of the table in tree_cases: the tree to build, the command line, and everything the run
// must produce. The output files follow from `judged` and `fixed_errors` together, and one that
// appears in neither makes the test fail.
struct TreeCase {
  std::string title = {};
  std::vector<Entry> entries = {};
  std::vector<std::string> args = {};     // Before the options the test adds.
  // May hold NUL bytes, so the case for -0 builds its string with a length: 16 bytes of the first
  // name, a NUL, 9 bytes of the second and a NUL make 27. Built from a plain literal it would end
  // at the first NUL.
  std::optional<std::string> input = {};  // Standard input.
  std::vector<std::string> judged = {};   // The bundles expected, by name.
  // Outputs that k4z-verify cannot give, by name: a directory that cannot be listed.
  std::map<std::string, std::string> fixed_errors = {};
  int status = 0;
  // Compared as a whole, so the order of the lines and the closing tally are part of what is
  // expected.
  std::string err = {};            // The whole of standard error.
  bool needs_permissions = false;  // Runs as nobody when the test runs as root.
};

std::vector<TreeCase> tree_cases() {
  // With nothing to judge the tally is still printed and the status is 0; --fail-on-empty is what
  // turns this into an error.
  const std::string none =
      "k4z-batch: 0 bundles: 0 PASS, 0 PASS WITH WARNINGS, 0 INCONCLUSIVE, "
      "0 FAIL, 0 input error\n";
  // Names show the rules for choosing bundles. Inside a directory `notes.txt` and `UPPER.JSON` are
  // passed over, while `bundle.txt` named as an argument is judged. `./in/` is reported as `in`,
  // `b.json` and `./b.json` count once, and an empty line in a list is skipped. With links
  // followed, `in/link.json` and `in/real/pass.json` are both judged, but the file is not found
  // again through `loop` or `self`.
  return {
      {.title = "an empty directory",
       .entries = {{.path = "in", .kind = Kind::Directory}},
       .args = {"in"},
       .status = 0,
       .err = none},
      {.title = "a nested tree with files that are not bundles",
       .entries = {{.path = "in/pass.json", .source = PASS},
                   {.path = "in/a/b/c/warn.json", .source = WARN},
                   {.path = "in/a/b/fail.json", .source = FAIL},
                   {.path = "in/a/notes.txt", .kind = Kind::Text, .source = "not a bundle"},
                   {.path = "in/a/UPPER.JSON", .kind = Kind::Text, .source = "{"},
                   {.path = "in/a/empty", .kind = Kind::Directory}},
       .args = {"in"},
       .judged = {"in/a/b/c/warn.json", "in/a/b/fail.json", "in/pass.json"},
       .status = 3,
       .err = "k4z-batch: FAIL in/a/b/fail.json" + FAIL_WHY +
              "\n"
              "k4z-batch: 3 bundles: 1 PASS, 1 PASS WITH WARNINGS, 0 INCONCLUSIVE, 1 FAIL, "
              "0 input error\n"},
      {.title = "every verdict and both input errors",
       .entries = {{.path = "in/1-pass.json", .source = PASS},
                   {.path = "in/2-warn.json", .source = WARN},
                   {.path = "in/3-fail.json", .source = FAIL},
                   {.path = "in/4-escapes.json", .source = ESCAPES},
                   {.path = "in/5-not-json.json", .source = NOT_JSON},
                   {.path = "in/6-not-utf8.json", .source = NOT_UTF8}},
       .args = {"./in/"},
       .judged = {"in/1-pass.json", "in/2-warn.json", "in/3-fail.json", "in/4-escapes.json",
                  "in/5-not-json.json", "in/6-not-utf8.json"},
       .status = 2,
       .err = "k4z-batch: FAIL in/3-fail.json" + FAIL_WHY +
              "\nk4z-batch: FAIL in/4-escapes.json (EC-3 Time-Bound Authority: FAIL: "
              "decision.authority_binding is missing; 6 more)\n"
              "k4z-batch: input error in/5-not-json.json (k4z-verifier: bundle is not valid "
              "JSON: trailing comma at line 2 column 19)\n"
              "k4z-batch: input error in/6-not-utf8.json (k4z-verifier: cannot read input: "
              "stream did not contain valid UTF-8)\n"
              "k4z-batch: 6 bundles: 1 PASS, 1 PASS WITH WARNINGS, 0 INCONCLUSIVE, 2 FAIL, "
              "2 input error\n"},
      {.title = "symbolic links are not followed by default",
       .entries = {{.path = "in/real/pass.json", .source = PASS},
                   {.path = "in/link.json", .kind = Kind::Symlink, .source = "real/pass.json"},
                   {.path = "in/dirlink", .kind = Kind::Symlink, .source = "real"},
                   {.path = "in/dangling.json", .kind = Kind::Symlink, .source = "nowhere"}},
       .args = {"in"},
       .judged = {"in/real/pass.json"},
       .status = 0,
       .err = "k4z-batch: 1 bundle: 1 PASS, 0 PASS WITH WARNINGS, 0 INCONCLUSIVE, 0 FAIL, "
              "0 input error\n"},
      {.title = "--follow-symlinks follows links but not around a loop",
       .entries = {{.path = "in/real/pass.json", .source = PASS},
                   {.path = "in/link.json", .kind = Kind::Symlink, .source = "real/pass.json"},
                   {.path = "in/real/loop", .kind = Kind::Symlink, .source = ".."},
                   {.path = "in/real/self", .kind = Kind::Symlink, .source = "."},
                   {.path = "in/other", .kind = Kind::Symlink, .source = "../elsewhere"},
                   {.path = "elsewhere/warn.json", .source = WARN},
                   {.path = "in/dangling.json", .kind = Kind::Symlink, .source = "nowhere"}},
       .args = {"--follow-symlinks", "in"},
       .judged = {"in/dangling.json", "in/link.json", "in/other/warn.json", "in/real/pass.json"},
       .status = 2,
       .err = "k4z-batch: input error in/dangling.json (k4z-verifier: cannot read input: No "
              "such file or directory (os error 2))\n"
              "k4z-batch: 4 bundles: 2 PASS, 1 PASS WITH WARNINGS, 0 INCONCLUSIVE, 0 FAIL, "
              "1 input error\n"},
      {.title = "an unreadable bundle and an unreadable directory",
       .entries = {{.path = "in/pass.json", .source = PASS},
                   {.path = "in/locked.json", .source = PASS, .mode = 0},
                   {.path = "in/sealed/x.json", .source = PASS},
                   {.path = "in/sealed", .kind = Kind::Directory, .mode = 0}},
       .args = {"in"},
       .judged = {"in/locked.json", "in/pass.json"},
       .fixed_errors = {{"in/sealed",
                         "k4z-batch: cannot read directory: Permission denied "
                         "(os error 13)\n"}},
       .status = 2,
       .err = "k4z-batch: input error in/locked.json (k4z-verifier: cannot read input: "
              "Permission denied (os error 13))\n"
              "k4z-batch: input error in/sealed (k4z-batch: cannot read directory: Permission "
              "denied (os error 13))\n"
              "k4z-batch: 3 bundles: 1 PASS, 0 PASS WITH WARNINGS, 0 INCONCLUSIVE, 0 FAIL, "
              "2 input error\n",
       .needs_permissions = true},
      {.title = "files named on the command line, whatever their names, and missing ones",
       .entries = {{.path = "bundle.txt", .source = WARN}, {.path = "b.json", .source = PASS}},
       .args = {"bundle.txt", "missing.json", "b.json", "./b.json"},
       .judged = {"b.json", "bundle.txt", "missing.json"},
       .status = 2,
       .err = "k4z-batch: input error missing.json (k4z-verifier: cannot read input: No such "
              "file or directory (os error 2))\n"
              "k4z-batch: 3 bundles: 1 PASS, 1 PASS WITH WARNINGS, 0 INCONCLUSIVE, 0 FAIL, "
              "1 input error\n"},
      {.title = "a list of paths on standard input",
       .entries = {{.path = "in/a.json", .source = PASS},
                   {.path = "in/b c.json", .source = FAIL},
                   {.path = "more/x.json", .source = WARN}},
       .args = {"-", "more"},
       .input = "in/b c.json\n\nin/a.json\n",
       .judged = {"in/a.json", "in/b c.json", "more/x.json"},
       .status = 3,
       .err = "k4z-batch: FAIL in/b c.json" + FAIL_WHY +
              "\n"
              "k4z-batch: 3 bundles: 1 PASS, 1 PASS WITH WARNINGS, 0 INCONCLUSIVE, 1 FAIL, "
              "0 input error\n"},
      {.title = "a NUL-separated list on standard input",
       .entries = {{.path = "in/new\nline.json", .source = PASS},
                   {.path = "in/a.json", .source = WARN}},
       .args = {"-0", "-"},
       .input = std::string("in/new\nline.json\0in/a.json\0", 27),
       .judged = {"in/a.json", "in/new\nline.json"},
       .status = 0,
       .err = "k4z-batch: 2 bundles: 1 PASS, 1 PASS WITH WARNINGS, 0 INCONCLUSIVE, 0 FAIL, "
              "0 input error\n"},
  };
}

// A bundle of several megabytes, which the batch reads like every other: its output is still
// what k4z-verify prints.
TEST(BatchEndToEnd, JudgesALargeBundleAsKzVerifyDoes) {
  Scratch scratch;
  std::string bundle = slurp(WARN);
  // Adds a member of 3 << 20 = 3 145 728 letters right behind the opening brace. The comma after
  // it keeps the JSON valid because the object has further members.
  bundle.insert(bundle.find('{') + 1, "\"padding\": \"" + std::string(3 << 20, 'p') + "\",");
  fs::create_directories(scratch / "in");
  spit(scratch / "in/big.json", bundle);
  ChildRun run = batch({"--out", "out", "in"}, scratch.root());
  EXPECT_EQ(run.status, 0);
  // The batch was given no --mode, so this also fixes its default: the forensic document, in a
  // file named after the bundle with `.verdict.json` added.
  EXPECT_EQ(slurp(scratch / "out/in/big.json.verdict.json"),
            verifier({"--mode", "forensic", "in/big.json"}, scratch.root(), false).out);
}

// Names an output as a forensic run does. In summary mode a verdict goes to `.verdict.txt`
// instead, so this function does not fit the mixed trees further down.
std::string output_name(const std::string& name, bool error) {
  return name + (error ? ".error.txt" : ".verdict.json");
}

// Takes every case through the same steps: build the tree, run the batch over it with three jobs,
// run the verifier on each expected bundle alone, and compare the two sets of files.
TEST(BatchEndToEnd, WritesWhatKzVerifyPrintsForEveryBundleOfTheTree) {
  bool root = geteuid() == 0;
  for (const TreeCase& c : tree_cases()) {
    SCOPED_TRACE(c.title);
    Scratch scratch;
    make_tree(scratch, c.entries);
    // Root reads whatever the modes say; nobody does not.
    bool as_nobody = c.needs_permissions && root;
    // The output directory is made ahead and opened to all, because nobody may not create one in
    // the scratch root, whose mode is 0755.
    fs::create_directory(scratch / "out");
    chmod((scratch / "out").c_str(), 0777);
    std::vector<std::string> args = c.args;
    // The added options go in front, so the arguments of the case, among them `-` and its own
    // options, keep their order.
    args.insert(args.begin(), {"--out", "out", "-j", "3"});
    ChildRun run = batch(args, scratch.root(), c.input, as_nobody);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");

    std::map<std::string, std::string> expected;
    for (const std::string& name : c.judged) {
      ChildRun alone = verifier({"--mode", "forensic", name}, scratch.root(), as_nobody);
      // Status 2 is an input error, for which the verifier's message on standard error is the
      // expected output. With any other status, a failed verdict included, it is the document on
      // standard output.
      bool error = alone.status == 2;
      expected[output_name(name, error)] = error ? alone.err : alone.out;
    }
    for (const auto& [name, line] : c.fixed_errors) expected[output_name(name, true)] = line;
    // Comparing whole maps catches surplus files as well as missing or different ones: an output
    // for a file that should have been passed over, or an error file beside a verdict.
    EXPECT_EQ(tree_of(scratch / "out"), expected);
  }
}

// ---- the same bytes whatever the parallelism, the shards and the run ----

// A tree of many bundles of every kind, with names that sort differently from how they were
// made.
void make_mixed_tree(const Scratch& scratch) {
  const std::string sources[] = {PASS, WARN, FAIL, ESCAPES, NOT_JSON, NOT_UTF8};
  std::vector<Entry> entries;
  // Counts down, so that files are made in an order unlike the sorted one. The number picks
  // directory and contents: 59 gives 59 % 4 = 3, hence `d`, and 59 % 6 = 5, hence NOT_UTF8, at
  // `in/d/59.json`. Sixty numbers over six fixtures make ten bundles of each.
  for (int i = 59; i >= 0; --i) {
    std::string dir = "in/" + std::string(1, static_cast<char>('a' + i % 4)) + "/";
    entries.push_back({.path = dir + std::to_string(i) + ".json", .source = sources[i % 6]});
  }
  // These names put characters that XML and Markdown treat specially, a tab, and a byte that is
  // not valid UTF-8 into the reports. They bring the tree to 62 bundles.
  entries.push_back({.path = "in/odd <&>\"'| names/tab\there.json", .source = FAIL});
  entries.push_back({.path = "in/odd <&>\"'| names/\xff.json", .source = NOT_JSON});
  make_tree(scratch, entries);
}

// Everything one run over the mixed tree produced, read back into memory so that a later run may
// reuse the names.
struct BatchResult {
  ChildRun run;
  std::map<std::string, std::string> outputs;
  std::string junit, summary, sarif;
};

// The tag names the output directory and the three reports, so runs with different tags can share
// one scratch directory, and a repeated tag replaces the earlier results. All of them lie beside
// `in`, where the next run does not pick them up as input.
BatchResult run_mixed(const Scratch& scratch, std::vector<std::string> extra,
                      const std::string& tag) {
  std::vector<std::string> args = {"--out",     "out-" + tag, "--junit", tag + ".xml",
                                   "--summary", tag + ".md",  "--sarif", tag + ".sarif",
                                   "--mode",    "summary",    "in"};
  // The extra options come after the path `in`, so the batch has to accept options behind paths.
  args.insert(args.end(), extra.begin(), extra.end());
  BatchResult result;
  result.run = batch(args, scratch.root());
  result.outputs = tree_of(scratch / ("out-" + tag));
  result.junit = slurp(scratch / (tag + ".xml"));
  result.summary = slurp(scratch / (tag + ".md"));
  result.sarif = slurp(scratch / (tag + ".sarif"));
  return result;
}

TEST(BatchEndToEnd, OneJobAndEightJobsWriteTheSameBytes) {
  Scratch scratch;
  make_mixed_tree(scratch);
  BatchResult one = run_mixed(scratch, {"-j", "1"}, "one");
  BatchResult eight = run_mixed(scratch, {"-j8"}, "eight");
  // The tree holds input errors as well as failures, and the input errors decide the status.
  EXPECT_EQ(one.run.status, 2);
  // One output for each bundle: 60 numbered ones and the 2 with odd names.
  EXPECT_EQ(one.outputs.size(), 62u);
  EXPECT_EQ(one.outputs, eight.outputs);
  EXPECT_EQ(one.junit, eight.junit);
  EXPECT_EQ(one.summary, eight.summary);
  EXPECT_EQ(one.sarif, eight.sarif);
  // Can be equal although the two runs write to different places, because the messages about
  // bundles name the inputs and not the output directories.
  EXPECT_EQ(one.run.err, eight.run.err);
  EXPECT_EQ(one.run.status, eight.run.status);
  EXPECT_EQ(one.outputs["in/a/0.json.verdict.txt"],
            verifier({"--mode", "summary", "in/a/0.json"}, scratch.root(), false).out);
}

TEST(BatchEndToEnd, ShardsPartitionTheBundlesAndMergeIntoTheUnshardedReports) {
  Scratch scratch;
  make_mixed_tree(scratch);
  // The unsharded run is the yardstick both for the union of the shards' outputs and for the
  // merged reports.
  BatchResult whole = run_mixed(scratch, {}, "whole");
  std::map<std::string, std::string> united;
  std::vector<std::string> junits = {"--merge-junit", "merged.xml"};
  std::vector<std::string> summaries = {"--merge-summary", "merged.md"};
  std::vector<std::string> sarifs = {"--merge-sarif", "merged.sarif"};
  for (int k = 1; k <= 3; ++k) {
    std::string tag = "shard" + std::to_string(k);
    BatchResult shard = run_mixed(scratch, {"--shard", std::to_string(k) + "/3"}, tag);
    EXPECT_FALSE(shard.outputs.empty()) << tag;
    for (const auto& [path, bytes] : shard.outputs) {
      // emplace leaves an existing entry alone and returns false, so a bundle judged by two shards
      // is caught here. The comparison after the loop catches one judged by none.
      EXPECT_TRUE(united.emplace(path, bytes).second) << path << " is in two shards";
    }
    junits.push_back(tag + ".xml");
    summaries.push_back(tag + ".md");
    sarifs.push_back(tag + ".sarif");
  }
  EXPECT_EQ(united, whole.outputs);
  // The shards' reports in any order merge into the unsharded ones, with its exit status.
  std::swap(junits[2], junits[4]);
  // Positions 0 and 1 hold the option and its output file, so the swap of 2 and 4 hands over the
  // shards as 3, 2, 1. The summaries and the SARIF reports are passed in order.
  ChildRun merged_junit = batch(junits, scratch.root());
  ChildRun merged_summary = batch(summaries, scratch.root());
  EXPECT_EQ(merged_junit.status, whole.run.status);
  EXPECT_EQ(merged_summary.status, whole.run.status);
  EXPECT_EQ(merged_junit.err, "");
  EXPECT_EQ(slurp(scratch / "merged.xml"), whole.junit);
  EXPECT_EQ(slurp(scratch / "merged.md"), whole.summary);
  ChildRun merged_sarif = batch(sarifs, scratch.root());
  EXPECT_EQ(merged_sarif.status, whole.run.status);
  EXPECT_EQ(slurp(scratch / "merged.sarif"), whole.sarif);

  // Hostile or incomplete sets of shard reports: one line, status 2, nothing written.
  std::string shard2 = slurp(scratch / "shard2.xml");
  spit(scratch / "cut.xml", shard2.substr(0, shard2.size() / 2));
  // Starts from a genuine report and adds one test case that is complete in itself. The merge must
  // notice that the report is not one the batch wrote, although nothing in it is cut short.
  std::string smuggled = shard2;
  // The four leading spaces belong to the search, since they place the insertion at the start of
  // the line. If no line matched, the insert below would throw for the position npos.
  std::size_t last_case = smuggled.rfind("    <testcase ");
  smuggled.insert(last_case,
                  "    <testcase classname=\"k4z-batch\" name=\"zz.json\" file=\"zz.json\">\n"
                  "      <failure type=\"FAIL\" message=\"FAIL\"></failure>\n"
                  "    </testcase>\n");
  spit(scratch / "smuggled.xml", smuggled);
  // Needed for its reports alone, `other.xml` and `other.sarif`, which claim to be shard 1 of 2
  // and so cannot be combined with shards of 3.
  run_mixed(scratch, {"--shard", "1/2"}, "other");
  struct Refusal {
    std::vector<std::string> args;
    std::string err;
  };
  // Each row has one thing wrong: a shard missing or repeated, shardings mixed, a report damaged
  // or altered, a report of an unsharded run, or a report of another format. The message has to
  // name the file or shard at fault.
  const Refusal refusals[] = {
      {{"--merge-junit", "again.xml", "shard1.xml", "shard3.xml"},
       "k4z-batch: missing shard 2/3\n"},
      {{"--merge-junit", "again.xml", "shard1.xml", "shard1.xml", "shard2.xml", "shard3.xml"},
       "k4z-batch: shard 1/3 is given twice: shard1.xml and shard1.xml\n"},
      {{"--merge-junit", "again.xml", "shard1.xml", "other.xml", "shard3.xml"},
       "k4z-batch: the reports are of different shardings: shard1.xml is of shard 1/3, "
       "other.xml of shard 1/2\n"},
      {{"--merge-junit", "again.xml", "shard1.xml", "cut.xml", "shard3.xml"},
       "k4z-batch: cut.xml: not a JUnit report written by k4z-batch\n"},
      {{"--merge-junit", "again.xml", "shard1.xml", "smuggled.xml", "shard3.xml"},
       "k4z-batch: smuggled.xml: not a JUnit report written by k4z-batch\n"},
      {{"--merge-junit", "again.xml", "whole.xml"},
       "k4z-batch: whole.xml is not the report of a shard (--shard K/N)\n"},
      {{"--merge-summary", "again.xml", "shard1.xml"},
       "k4z-batch: shard1.xml: not a summary written by k4z-batch\n"},
      {{"--merge-summary", "again.xml", "shard1.md", "shard2.md"},
       "k4z-batch: missing shard 3/3\n"},
      {{"--merge-sarif", "again.xml", "shard1.sarif", "shard2.sarif", "other.sarif"},
       "k4z-batch: the reports are of different shardings: shard1.sarif is of shard 1/3, "
       "other.sarif of shard 1/2\n"},
      {{"--merge-sarif", "again.xml", "shard1.sarif", "shard2.md", "shard3.sarif"},
       "k4z-batch: shard2.md: not a SARIF report written by k4z-batch\n"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(testing::PrintToString(refusal.args));
    ChildRun run = batch(refusal.args, scratch.root());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, refusal.err);
    // Every refusal uses the same output name, and none may create it, so a file left by an
    // earlier row would make this fail too.
    EXPECT_FALSE(fs::exists(scratch / "again.xml"));
  }
}

TEST(BatchEndToEnd, ASecondRunReplacesItsOutputsAndLeavesNoTemporaryFiles) {
  Scratch scratch;
  make_mixed_tree(scratch);
  // Both runs use the tag `run`, so the second finds the outputs and reports of the first in
  // place.
  BatchResult first = run_mixed(scratch, {}, "run");
  // A bundle that was broken is mended: its error file gives way to its verdict.
  spit(scratch / "in/a/4.json", slurp(PASS));
  BatchResult second = run_mixed(scratch, {}, "run");
  // The bundle `in/a/4.json` was made from number 4: 4 % 4 = 0 puts it in `a` and 4 % 6 = 4 gives
  // it NOT_JSON, hence an error file in the first run.
  EXPECT_TRUE(first.outputs.contains("in/a/4.json.error.txt"));
  EXPECT_FALSE(second.outputs.contains("in/a/4.json.error.txt"));
  EXPECT_TRUE(second.outputs.contains("in/a/4.json.verdict.txt"));
  // One error file went and one verdict came, so the count stays the same. A stale file left
  // behind would raise it by one.
  EXPECT_EQ(second.outputs.size(), first.outputs.size());
  // Walks the whole scratch directory, not just the output directory, because the reports are
  // written beside it.
  for (const auto& entry : fs::recursive_directory_iterator(scratch.root())) {
    EXPECT_EQ(entry.path().filename().string().find(".k4z-tmp-"), std::string::npos)
        << entry.path();
  }
}

// ---- JSON Lines ----

// Each line, read with the project's reader, says of its bundle what k4z-verify says: the
// verdict and status it gives, every result as its forensic document lists it, the error line
// it writes; and it names the bytes judged by their size and SHA-256.
TEST(BatchEndToEnd, JsonLinesSayOfEachBundleWhatKzVerifySays) {
  Scratch scratch;
  // Names as the reports spell them, and as they are on disk: "\x" and a byte that is not
  // UTF-8, and a line feed.
  const std::vector<std::string> names = {"in/1.json", "in/2 warn.json",      "in/3|`]]>.json",
                                          "in/4.json", "in/5\\xFF\\x0A.json", "in/6.json"};
  // The position ties `names`, `on_disk` and `sources` together, and line i of the report is
  // expected to be bundle i. The names must therefore stay in the order in which the batch sorts
  // them.
  const std::vector<std::string> on_disk = {"in/1.json", "in/2 warn.json",  "in/3|`]]>.json",
                                            "in/4.json", "in/5\xFF\n.json", "in/6.json"};
  const std::string sources[] = {PASS, WARN, FAIL, ESCAPES, NOT_JSON, NOT_UTF8};
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < names.size(); ++i) {
    entries.push_back({.path = on_disk[i], .source = sources[i]});
  }
  make_tree(scratch, entries);
  ChildRun run = batch({"--jsonl", "r.jsonl", "-j", "3", "in"}, scratch.root());
  EXPECT_EQ(run.status, 2);
  std::string text = slurp(scratch / "r.jsonl");
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // Has to stop the test and not merely record a failure: with `end` at npos the step to `end +
    // 1` would wrap to 0 and the loop would start over without end.
    ASSERT_NE(end, std::string::npos) << "the last line has no line feed";
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // Must also stop the test, since the loop below uses the line number as an index into the other
  // lists.
  ASSERT_EQ(lines.size(), names.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    k4z::json::ParseResult parsed = k4z::json::parse_json(lines[i]);
    ASSERT_TRUE(parsed.document);
    k4z::json::JsonValue line = parsed.document->root();
    EXPECT_EQ(line.find("path")->string(), names[i]);
    std::string bytes = slurp(scratch / on_disk[i]);
    // Compares the digits as they are written in the line, so a size spelled in another form would
    // fail even if its value were equal.
    EXPECT_EQ(line.find("size")->number_spelling(), std::to_string(bytes.size()));
    EXPECT_EQ(line.find("sha256")->string(), k4z::batch::hex_of(k4z::batch::sha256(bytes)));
    ChildRun alone = verifier({"--mode", "forensic", on_disk[i]}, scratch.root(), false);
    EXPECT_EQ(line.find("status")->number_spelling(), std::to_string(alone.status));
    if (alone.status == 2) {
      EXPECT_EQ(line.find("verdict")->type(), k4z::json::JsonType::Null);
      // The verifier ends its message with a line feed, which the record leaves out, so it is
      // added back before comparing.
      EXPECT_EQ(std::string(line.find("error")->string()) + "\n", alone.err);
      EXPECT_EQ(line.find("results")->size(), 0u);
      // After an input error there is no forensic document to parse, so the comparison of results
      // is skipped.
      continue;
    }
    k4z::json::ParseResult forensic = k4z::json::parse_json(alone.out);
    ASSERT_TRUE(forensic.document);
    k4z::json::JsonValue document = forensic.document->root();
    EXPECT_EQ(line.find("verdict")->string(), document.find("overall_verdict")->string());
    EXPECT_EQ(line.find("error")->type(), k4z::json::JsonType::Null);
    std::vector<std::string> expected, written;
    // The verifier lists its results as members of an object under their ids, the record as an
    // array whose elements carry an `id`. Both are flattened into strings of id, verdict and note,
    // so one comparison covers the contents, the number and the order.
    for (const k4z::json::JsonMember& result : document.find("per_ec")->members()) {
      std::string note(result.value.find("note")->string());
      expected.push_back(std::string(result.key) + " " +
                         std::string(result.value.find("verdict")->string()) + " " + note);
    }
    for (const k4z::json::JsonValue& result : line.find("results")->elements()) {
      // The forensic document writes an absent note as "", which the record keeps apart.
      std::string note = result.find("note")->type() == k4z::json::JsonType::Null
                             ? ""
                             : std::string(result.find("note")->string());
      written.push_back(std::string(result.find("id")->string()) + " " +
                        std::string(result.find("verdict")->string()) + " " + note);
    }
    EXPECT_EQ(written, expected);
    // And the batch reads its own line back.
    std::string error;
    // Checks the reader that belongs to the batch itself, whereas the steps above went through the
    // general JSON parser.
    EXPECT_TRUE(k4z::batch::parse_jsonl_line(lines[i], error)) << error;
  }
}

// ---- the switches of CI jobs ----

TEST(BatchEndToEnd, QuietFailOnEmptyAndMaxFailures) {
  Scratch scratch;
  // The positions matter for the stops below. The bundles that do not pass are 2, 4 and 5; number
  // 3 passes with warnings and does not count as a failure.
  make_tree(scratch, {{.path = "in/1.json", .source = PASS},
                      {.path = "in/2.json", .source = FAIL},
                      {.path = "in/3.json", .source = WARN},
                      {.path = "in/4.json", .source = NOT_JSON},
                      {.path = "in/5.json", .source = FAIL},
                      {.path = "in/6.json", .source = PASS},
                      {.path = "empty", .kind = Kind::Directory}});
  const std::string tally =
      "k4z-batch: 6 bundles: 2 PASS, 1 PASS WITH WARNINGS, 0 INCONCLUSIVE, 2 FAIL, 1 input error\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // One -q drops the line for each bundle and keeps the tally; two drop the tally as well, but not
  // the message of --fail-on-empty. With --max-failures 2 the second bundle that does not pass is
  // number 4, so 5 and 6 are left out and the tally covers 4 bundles. With 3 the stop comes at
  // number 5 and leaves out one. With 4 there is no stop, as just three bundles do not pass.
  const Case cases[] = {
      {{"-q", "in"}, 2, tally},
      {{"--quiet", "--quiet", "in"}, 2, ""},
      {{"-qq", "in"}, 2, ""},
      {{"empty"},
       0,
       "k4z-batch: 0 bundles: 0 PASS, 0 PASS WITH WARNINGS, 0 INCONCLUSIVE, 0 FAIL, 0 input "
       "error\n"},
      {{"--fail-on-empty", "-qq", "empty"},
       2,
       "k4z-batch: no bundles to verify (--fail-on-empty)\n"},
      {{"--fail-on-empty", "-q", "in"}, 2, tally},
      // Stopped at the second bundle that did not pass, whatever the threads did meanwhile.
      {{"--max-failures", "2", "-q", "-j", "6", "in"},
       2,
       "k4z-batch: stopped after 2 bundles that did not pass, 2 not verified (--max-failures)\n"
       "k4z-batch: 4 bundles: 1 PASS, 1 PASS WITH WARNINGS, 0 INCONCLUSIVE, 1 FAIL, 1 input "
       "error\n"},
      {{"--max-failures=3", "-q", "in"},
       2,
       "k4z-batch: stopped after 3 bundles that did not pass, 1 not verified (--max-failures)\n"
       "k4z-batch: 5 bundles: 1 PASS, 1 PASS WITH WARNINGS, 0 INCONCLUSIVE, 2 FAIL, 1 input "
       "error\n"},
      {{"--max-failures=4", "-q", "in"}, 2, tally},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ChildRun run = batch(c.args, scratch.root());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
  }
  // The reports of a run stopped early are those of a run over the bundles it kept.
  for (int i = 0; i < 5; ++i) {
    // Six threads may already have judged bundles 5 and 6 when the stop is decided. The run is
    // repeated five times because such a mistake would depend on timing and might not show in a
    // single run.
    ASSERT_EQ(
        batch({"--max-failures", "2", "-j", "6", "--junit", "j.xml", "--jsonl", "r.jsonl", "in"},
              scratch.root())
            .status,
        2);
    // The first four bundles are named one by one, the same set that a stop after the second
    // failure keeps. The reports must not betray that the other run was cut off.
    ASSERT_EQ(batch({"--junit", "k.xml", "--jsonl", "s.jsonl", "in/1.json", "in/2.json",
                     "in/3.json", "in/4.json"},
                    scratch.root())
                  .status,
              2);
    EXPECT_EQ(slurp(scratch / "j.xml"), slurp(scratch / "k.xml"));
    EXPECT_EQ(slurp(scratch / "r.jsonl"), slurp(scratch / "s.jsonl"));
  }
}

// ---- --out is never part of the input ----

TEST(BatchEndToEnd, RefusesAnOutputDirectoryThatOverlapsAnInputDirectory) {
  Scratch scratch;
  make_tree(scratch, {{.path = "in/a.json", .source = PASS}});
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // `in/new` does not exist in any of these cases, so the overlap has to be found without the
  // directory being there, and `in/new/..` must be recognized as `in` itself.
  const Case cases[] = {
      {{"--out", "in/out", "in"}, "k4z-batch: --out in/out lies inside the input directory in\n"},
      {{"--out", "in", "in"}, "k4z-batch: --out in lies inside the input directory in\n"},
      {{"--out", ".", "in"}, "k4z-batch: the input directory in lies inside --out .\n"},
      {{"--out", "in/new/deeper", "in"},
       "k4z-batch: --out in/new/deeper lies inside the input directory in\n"},
      {{"--out", "in/new/..", "in"},
       "k4z-batch: --out in/new/.. lies inside the input directory in\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    ChildRun run = batch(c.args, scratch.root());
    // Status 64 marks a wrong command line, as opposed to 2 for a bad input and 101 for an output
    // that cannot be written. The usage line follows the message.
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.err, c.err +
                           "usage: k4z-batch [OPTIONS] PATH...  (k4z-batch --help lists the "
                           "options)\n");
  }
  // Refused before anything is made.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(scratch / "in"), {}), 1);
}

TEST(BatchEndToEnd, NeverJudgesFilesUnderTheOutputDirectory) {
  Scratch scratch;
  make_tree(scratch, {{.path = "in/a.json", .source = PASS}});
  ChildRun first = batch({"--out", "out", "in"}, scratch.root());
  EXPECT_EQ(first.status, 0);
  // A list that names the previous outputs, as `find . -name '*.json'` would.
  ChildRun second =
      batch({"--out", "out", "-"}, scratch.root(), "in/a.json\nout/in/a.json.verdict.json\n");
  EXPECT_EQ(second.status, 0);
  // The skipped path is reported but is not part of the tally, which counts the one bundle that
  // was judged.
  EXPECT_EQ(second.err,
            "k4z-batch: skipped 1 path under --out out\n"
            "k4z-batch: 1 bundle: 1 PASS, 0 PASS WITH WARNINGS, 0 INCONCLUSIVE, 0 FAIL, "
            "0 input error\n");
  // Still the single verdict of `in/a.json`. Had the earlier verdict been judged as a bundle, it
  // would have added an output of its own.
  EXPECT_EQ(tree_of(scratch / "out").size(), 1u);
  // A link in the input tree that leads into --out is not walked either.
  fs::create_symlink("../out", scratch / "in/outlink");
  ChildRun third = batch({"--follow-symlinks", "--out", "out", "in"}, scratch.root());
  EXPECT_EQ(third.status, 0);
  EXPECT_EQ(tree_of(scratch / "out").size(), 1u);
}

// ---- no output follows a link astray ----

// A report named by a link, as a commit can plant one where CI writes its report: the link is
// refused before anything is read or made, and what it leads to is left as it was.
TEST(BatchEndToEnd, RefusesAReportLinkToAFileADirectoryOrNothing) {
  const std::string refusal =
      ": a symbolic link, which is followed only to a character device or a pipe\n";
  for (const char* option : {"--junit", "--summary"}) {
    // The link leads to an existing file, to a directory, and to a name that does not exist. A
    // plain open for writing would overwrite the first and create the third.
    for (const char* target : {"victim.txt", "victims", "missing.txt"}) {
      SCOPED_TRACE(std::string(option) + " -> " + target);
      // A fresh directory for each combination, since the checks below rely on `out` and
      // `missing.txt` not having been made by an earlier pass.
      Scratch scratch;
      make_tree(scratch, {{.path = "in/a.json", .source = PASS},
                          {.path = "victim.txt", .kind = Kind::Text, .source = "victim"},
                          {.path = "victims", .kind = Kind::Directory},
                          {.path = "report", .kind = Kind::Symlink, .source = target}});
      ChildRun run = batch({"--out", "out", option, "report", "in"}, scratch.root());
      EXPECT_EQ(run.status, 101);
      EXPECT_EQ(run.err, "k4z-batch: cannot write report" + refusal);
      // The link itself must survive as well: the usual way of replacing a report, by renaming a
      // new file over it, would put a regular file in its place.
      EXPECT_TRUE(fs::is_symlink(scratch / "report"));
      EXPECT_EQ(slurp(scratch / "victim.txt"), "victim");
      EXPECT_TRUE(fs::is_empty(scratch / "victims"));
      EXPECT_FALSE(fs::exists(scratch / "missing.txt"));
      // Shows that the refusal comes before any work: the output directory has not even been
      // created.
      EXPECT_FALSE(fs::exists(scratch / "out"));
    }
  }
  Scratch scratch;
  make_tree(scratch, {{.path = "in/a.json", .source = PASS},
                      {.path = "victim.txt", .kind = Kind::Text, .source = "victim"},
                      {.path = "merged.xml", .kind = Kind::Symlink, .source = "victim.txt"}});
  // Sharding into 1/1 covers the whole tree yet marks the report as that of a shard, which a merge
  // insists on. This gives the merge a valid input, so the link is the sole reason left to refuse.
  ASSERT_EQ(batch({"--shard", "1/1", "--junit", "shard.xml", "in"}, scratch.root()).status, 0);
  ChildRun merge = batch({"--merge-junit", "merged.xml", "shard.xml"}, scratch.root());
  EXPECT_EQ(merge.status, 101);
  EXPECT_EQ(merge.err, "k4z-batch: cannot write merged.xml" + refusal);
  EXPECT_EQ(slurp(scratch / "victim.txt"), "victim");
}

// Where a rename would replace a device or a pipe, a report is written in place: /dev/stdout
// to a file or a pipe, a named FIFO, a link to a device.
TEST(BatchEndToEnd, WritesAReportToStandardOutputAFifoOrADeviceInPlace) {
  Scratch scratch;
  make_tree(scratch, {{.path = "in/a.json", .source = PASS},
                      {.path = "in/b.json", .source = FAIL},
                      {.path = "null.xml", .kind = Kind::Symlink, .source = "/dev/null"}});
  ASSERT_EQ(mkfifo((scratch / "fifo.xml").c_str(), 0600), 0);
  // The reports written to plain files serve as the expected bytes. Status 3 comes from the one
  // failing bundle.
  ASSERT_EQ(batch({"--junit", "direct.xml", "--summary", "direct.md", "in"}, scratch.root()).status,
            3);
  const std::string junit = slurp(scratch / "direct.xml");
  const std::string summary = slurp(scratch / "direct.md");

  ChildRun to_file = batch({"--junit", "/dev/stdout", "in"}, scratch.root());
  EXPECT_EQ(to_file.status, 3);
  // Equality also shows that nothing else goes to standard output, which would otherwise get mixed
  // into the report.
  EXPECT_EQ(to_file.out, junit);

  // The batch binary is passed as `$0`, so its path needs no quoting inside the script. A
  // background cat must read the FIFO, because opening one for writing waits for a reader. The
  // second cat turns standard output into a pipe, and `wait` lets `fifo.out` become complete
  // before the shell ends. The script ends with the status of `wait`, so no status is checked.
  ChildRun through_pipes =
      run_child({.program = "/bin/sh",
                 .args = {"-c",
                          "cat fifo.xml > fifo.out & "
                          "\"$0\" --junit fifo.xml --summary /dev/stdout in | cat; wait",
                          K4Z_BATCH_BINARY},
                 .directory = scratch.root(),
                 .input = {},
                 .as_nobody = false,
                 .file_size = {}});
  EXPECT_EQ(through_pipes.out, summary);
  EXPECT_EQ(slurp(scratch / "fifo.out"), junit);
  // A report that was renamed into place would have left a regular file here.
  EXPECT_EQ(fs::status(scratch / "fifo.xml").type(), fs::file_type::fifo);

  ChildRun to_device = batch({"--junit", "null.xml", "in"}, scratch.root());
  EXPECT_EQ(to_device.status, 3);
  EXPECT_TRUE(fs::is_symlink(scratch / "null.xml"));
}

// --out, and every directory below it, is entered without following a link: a link there,
// to a directory or to a file, is refused, and nothing is written where it leads.
TEST(BatchEndToEnd, FollowsNoLinkInOrUnderTheOutputDirectory) {
  const std::string not_followed = " is a symbolic link, which --out does not follow\n";
  struct Case {
    std::vector<Entry> entries;
    std::string out;
    int status;
    std::string err;
  };
  const std::string tally =
      "k4z-batch: 1 bundle: 1 PASS, 0 PASS WITH WARNINGS, 0 INCONCLUSIVE, 0 FAIL, 0 input "
      "error\n";
  // `v` is refused as the output directory itself and, in `./v/deeper/`, as a step on the way
  // there; the message then names the step `./v` as it was typed. The last case puts the link
  // below a sound `out`, so the bundle is still judged and tallied but its verdict is not written.
  const Case cases[] = {
      {{{.path = "v", .kind = Kind::Symlink, .source = "victims"}},
       "v",
       101,
       "k4z-batch: cannot write v: v" + not_followed},
      {{{.path = "v", .kind = Kind::Symlink, .source = "victims"}},
       "./v/deeper/",
       101,
       "k4z-batch: cannot write ./v/deeper/: ./v" + not_followed},
      {{{.path = "v", .kind = Kind::Symlink, .source = "victim.txt"}},
       "v",
       101,
       "k4z-batch: cannot write v: v" + not_followed},
      // Inside the tree a link is one bundle's failure: the others and the reports are written.
      {{{.path = "out/in", .kind = Kind::Symlink, .source = "../victims"}},
       "out",
       101,
       "k4z-batch: cannot write out/in/a.json.verdict.json: out/in" + not_followed + tally},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    Scratch scratch;
    std::vector<Entry> entries = {{.path = "in/a.json", .source = PASS},
                                  {.path = "victim.txt", .kind = Kind::Text, .source = "victim"},
                                  {.path = "victims", .kind = Kind::Directory}};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    make_tree(scratch, entries);
    ChildRun run = batch({"--out", c.out, "--junit", "j.xml", "in"}, scratch.root());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(slurp(scratch / "victim.txt"), "victim");
    EXPECT_TRUE(fs::is_empty(scratch / "victims"));
    // The JUnit report exists just in the case where the output directory itself could be entered.
    // In the others the run ends before any report is written.
    EXPECT_EQ(fs::exists(scratch / "j.xml"), c.out == "out");
  }
}

// An output whose own name is a link is replaced by the rename, and a stale output that is a
// link is removed: neither is written through.
TEST(BatchEndToEnd, ReplacesOrRemovesAnOutputThatIsALinkWithoutWritingThroughIt) {
  Scratch scratch;
  // Both links resolve from `out/in`, so `../../victim.txt` is the file in the scratch root. One
  // stands where the verdict goes, the other where an error file of an earlier run would be.
  make_tree(
      scratch,
      {{.path = "in/a.json", .source = PASS},
       {.path = "victim.txt", .kind = Kind::Text, .source = "victim"},
       {.path = "out/in/a.json.verdict.json", .kind = Kind::Symlink, .source = "../../victim.txt"},
       {.path = "out/in/a.json.error.txt", .kind = Kind::Symlink, .source = "../../victim.txt"}});
  ChildRun run = batch({"--out", "out", "in"}, scratch.root());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(slurp(scratch / "victim.txt"), "victim");
  // Needed besides the comparison of trees, because tree_of reads through links and would not tell
  // a link to the right bytes from a regular file.
  EXPECT_FALSE(fs::is_symlink(scratch / "out/in/a.json.verdict.json"));
  // Looks at the name itself. A plain exists follows the link and would also report absence for a
  // link that dangles.
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "out/in/a.json.error.txt")));
  EXPECT_EQ(tree_of(scratch / "out"),
            (std::map<std::string, std::string>{
                {"in/a.json.verdict.json",
                 verifier({"--mode", "forensic", "in/a.json"}, scratch.root(), false).out}}));
}

// ---- outputs that cannot be written ----

TEST(BatchEndToEnd, AReportThatCannotBeWrittenEndsWith101) {
  Scratch scratch;
  make_tree(scratch, {{.path = "in/a.json", .source = PASS}});
  for (const char* option : {"--junit", "--summary"}) {
    SCOPED_TRACE(option);
    // /dev/full can be opened like any device, but writing to it fails with ENOSPC. The error
    // therefore arises during the write and not before the run. No tally follows the message.
    ChildRun run = batch({option, "/dev/full", "in"}, scratch.root());
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.err,
              "k4z-batch: cannot write /dev/full: No space left on device (os error 28)\n");
  }
  ChildRun missing = batch({"--junit", "no/such/dir/j.xml", "in"}, scratch.root());
  EXPECT_EQ(missing.status, 101);
  EXPECT_EQ(missing.err,
            "k4z-batch: cannot write no/such/dir/j.xml: No such file or directory (os error 2)\n");
  // All reports or none: a directory in a report's place is refused before the run, and a
  // report that fails as it is written leaves the others unwritten, with no temporary file.
  fs::create_directory(scratch / "dir");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--summary", "dir", "--junit", "j.xml", "in"},
        std::vector<std::string>{"--junit", "j.xml", "--summary", "/dev/full", "in"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    ChildRun run = batch(args, scratch.root());
    EXPECT_EQ(run.status, 101);
    // The first argument list is told apart by its second element, the name given to --summary. In
    // the other list the JUnit report is named first and could be written, yet it must not appear
    // once the summary has failed.
    std::string failed = args[1] == "dir" ? "dir: Is a directory (os error 21)"
                                          : "/dev/full: No space left on device (os error 28)";
    EXPECT_EQ(run.err, "k4z-batch: cannot write " + failed + "\n");
    EXPECT_EQ(tree_of(scratch.root()).count("j.xml"), 0u);
    for (const auto& [path, bytes] : tree_of(scratch.root())) {
      EXPECT_EQ(path.find(".k4z-tmp-"), std::string::npos) << path;
    }
  }
  // The missing report is found before anything is written to the device, so the status is 2 for
  // an unreadable input and not 101.
  ChildRun merge = batch({"--merge-summary", "/dev/full", "none.md"}, scratch.root());
  EXPECT_EQ(merge.status, 2);  // The report to merge is missing: nothing is written.
  EXPECT_EQ(merge.err, "k4z-batch: cannot read none.md: No such file or directory (os error 2)\n");
}

// Every file left under `out` is a whole output: none cut short, no temporary file.
void expect_only_whole_outputs(const Scratch& scratch, const std::string& out) {
  // Recovers the bundle's name by cutting off `.verdict.json`, so `in/7.json.verdict.json` is
  // checked against `in/7.json`. This holds for a forensic run over sound bundles, where no error
  // files or summaries occur.
  for (const auto& [path, bytes] : tree_of(scratch / out)) {
    EXPECT_EQ(path.find(".k4z-tmp-"), std::string::npos) << path;
    std::string name = path.substr(0, path.size() - std::string(".verdict.json").size());
    EXPECT_EQ(bytes, verifier({"--mode", "forensic", name}, scratch.root(), false).out) << path;
  }
}

TEST(BatchEndToEnd, AFileSizeLimitEndsWith101AndLeavesNoPartialOutput) {
  Scratch scratch;
  make_tree(scratch,
            {{.path = "in/a.json", .source = PASS}, {.path = "in/b.json", .source = WARN}});
  // Calls run_child directly because batch offers no file size limit. A write beyond the limit
  // raises SIGXFSZ, which kills a process by default and would show here as status -1. Expecting
  // 101 thus demands that the batch gets the error from the write and reports it.
  ChildRun run = run_child({.program = K4Z_BATCH_BINARY,
                            .args = {"--out", "out", "-j", "1", "in"},
                            .directory = scratch.root(),
                            .input = {},
                            .as_nobody = false,
                            .file_size = 1024});  // Both renderings are longer.
  EXPECT_EQ(run.status, 101);
  // One line although there are two bundles: unlike a name that is too long for one output, this
  // error ends the run at once, without a tally.
  EXPECT_EQ(run.err,
            "k4z-batch: cannot write out/in/a.json.verdict.json: File too large (os error 27)\n");
  EXPECT_TRUE(tree_of(scratch / "out").empty());
}

TEST(BatchEndToEnd, AFullFileSystemEndsWith101AndLeavesNoPartialOutput) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  Scratch scratch;
  std::vector<Entry> entries;
  for (int i = 0; i < 40; ++i) {
    entries.push_back({.path = "in/" + std::to_string(i) + ".json", .source = WARN});
  }
  make_tree(scratch, entries);
  fs::create_directory(scratch / "full");
  // A file system of 64 KiB cannot take the verdicts of all forty bundles, so space runs out in
  // the middle of the run.
  if (mount("tmpfs", (scratch / "full").c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  ChildRun run = batch({"--out", "full", "in"}, scratch.root());
  // The files must be read before the unmount, which discards them, and the unmount must come
  // before the scratch directory is removed, since a mount point cannot be deleted. No check that
  // ends the test may stand between mount and umount.
  std::map<std::string, std::string> left = tree_of(scratch / "full");
  expect_only_whole_outputs(scratch, "full");
  umount((scratch / "full").c_str());
  EXPECT_EQ(run.status, 101);
  // Which output meets the full file system depends on the threads and on the sizes, so the name
  // of the bundle is left open and the text around it is checked.
  EXPECT_TRUE(run.err.starts_with("k4z-batch: cannot write full/in/")) << run.err;
  EXPECT_TRUE(run.err.ends_with(": No space left on device (os error 28)\n")) << run.err;
  EXPECT_LT(left.size(), 40u);
}

// Makes the directories of `relative` (which may pass PATH_MAX) below `root` and writes
// `bytes` at it, one component at a time.
void spit_deep(const Scratch& scratch, const std::string& relative, std::string_view bytes) {
  int fd = open(scratch.root().c_str(), O_RDONLY | O_DIRECTORY);
  std::size_t at = 0;
  // `at` is the start of the current component. For `in/x/b.json` the loop makes and enters `in`,
  // then `x`, and stops with `at` on `b.json`, which is opened after it as the file.
  for (std::size_t slash; (slash = relative.find('/', at)) != std::string::npos; at = slash + 1) {
    std::string component = relative.substr(at, slash - at);
    // The result is not looked at, so a directory that already exists is simply entered.
    mkdirat(fd, component.c_str(), 0755);
    int child = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
    // The parent is closed as soon as its child is open, so two descriptors at most are in use
    // however deep the path is.
    close(fd);
    fd = child;
  }
  int file = openat(fd, relative.substr(at).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_EQ(write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(file);
  close(fd);
}

// The bytes at `relative` below `root`, or nothing, one component at a time.
std::optional<std::string> slurp_deep(const Scratch& scratch, const std::string& relative) {
  int fd = open(scratch.root().c_str(), O_RDONLY | O_DIRECTORY);
  std::size_t at = 0;
  for (std::size_t slash; (slash = relative.find('/', at)) != std::string::npos; at = slash + 1) {
    int child = openat(fd, relative.substr(at, slash - at).c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    // Takes over the new descriptor and tests it in one step. The parent is closed already, so
    // returning here leaves nothing open.
    if ((fd = child) < 0) return std::nullopt;
  }
  int file = openat(fd, relative.substr(at).c_str(), O_RDONLY);
  close(fd);
  // Absent and empty stay distinct: a missing file gives nullopt, an empty one an empty string.
  if (file < 0) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  for (ssize_t n; (n = read(file, chunk, sizeof chunk)) > 0;) bytes.append(chunk, n);
  close(file);
  return bytes;
}

// Removes `name` in `dir_fd` and everything below it, however long the paths.
void remove_deep(int dir_fd, const char* name) {
  // Opening succeeds for directories alone. A regular file fails O_DIRECTORY and a link fails
  // O_NOFOLLOW, so both reach the branch that unlinks the name itself, and a link's target is left
  // untouched.
  int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) {
    // From here the stream owns the descriptor, and closedir closes it; a separate close would be
    // wrong.
    DIR* dir = fdopendir(fd);
    std::vector<std::string> entries;
    // The names are gathered first and deleted afterwards, because removing entries while readdir
    // is still going through the directory can make it skip some.
    while (dirent* entry = readdir(dir)) {
      if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..") {
        entries.emplace_back(entry->d_name);
      }
    }
    // Each level keeps its directory open while it works on the one below, so the descriptors in
    // use grow with the depth of the tree.
    for (const std::string& entry : entries) remove_deep(dirfd(dir), entry.c_str());
    closedir(dir);
    unlinkat(dir_fd, name, AT_REMOVEDIR);
  } else {
    unlinkat(dir_fd, name, 0);
  }
}

// A bundle at a valid path of 4 090 bytes: its output, 4 107 bytes below the working
// directory, is written by walking down from --out.
TEST(BatchEndToEnd, WritesTheOutputOfABundleWhosePathIsNearPathMax) {
  Scratch scratch;
  std::string name = "in";
  // Components of 150 bytes, and a last one short enough to take ".verdict.json".
  while (4090 - name.size() > 1 + 150 + 1 + 90) name += "/" + std::string(150, 'd');
  // Starting from 2 bytes, 26 components of 151 bytes with their slashes give 3928. The last one
  // gets 4090 - 3928 - 1 - 5 = 156 letters and `.json`, 161 bytes in all, or 174 with
  // `.verdict.json`, well within the 255 that a file name may have.
  name += "/" + std::string(4090 - name.size() - 1 - 5, 'b') + ".json";
  ASSERT_EQ(name.size(), 4090u);
  // The scratch root in front would push the absolute path past PATH_MAX, so the file cannot be
  // made with spit. The name relative to the root still fits, which is what makes it a valid
  // argument for both programs.
  spit_deep(scratch, name, slurp(PASS));
  ChildRun run = batch({"--out", "out", "in"}, scratch.root());
  ChildRun alone = verifier({"--mode", "forensic", name}, scratch.root(), false);
  int root = open(scratch.root().c_str(), O_RDONLY | O_DIRECTORY);
  std::optional<std::string> output = slurp_deep(scratch, "out/" + name + ".verdict.json");
  // Both trees are removed before the checks, so that a failing one cannot leave them to the
  // destructor of Scratch, which works with absolute paths that are too long here.
  remove_deep(root, "in");
  remove_deep(root, "out");
  close(root);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "k4z-batch: 1 bundle: 1 PASS, 0 PASS WITH WARNINGS, 0 INCONCLUSIVE, 0 FAIL, 0 input "
            "error\n");
  ASSERT_EQ(alone.status, 0);
  EXPECT_EQ(output, alone.out);
}

// One output that cannot be written for a reason of its own (here a name that the file system
// cannot hold once ".verdict.json" is added) fails that bundle alone: every other output and
// both reports are still written, and the run ends with 101.
TEST(BatchEndToEnd, AnOutputThatCannotBeWrittenFailsItsBundleAlone) {
  Scratch scratch;
  const std::string long_name = "in/" + std::string(250, 'n') + ".json";  // 255 bytes: the most.
  make_tree(scratch, {{.path = "in/a.json", .source = PASS},
                      {.path = long_name, .source = FAIL},
                      {.path = "in/z.json", .source = WARN}});
  ChildRun run = batch({"--out", "out", "--junit", "j.xml", "--summary", "s.md", "-j", "2", "in"},
                       scratch.root());
  EXPECT_EQ(run.status, 101);
  // The failed write is reported ahead of the verdicts, and the bundle still gets its FAIL line
  // and its place in the tally: it was judged, and just its output is missing.
  EXPECT_EQ(run.err, "k4z-batch: cannot write out/" + long_name +
                         ".verdict.json: File name too long (os error 36)\n"
                         "k4z-batch: FAIL " +
                         long_name + FAIL_WHY +
                         "\n"
                         "k4z-batch: 3 bundles: 1 PASS, 1 PASS WITH WARNINGS, 0 INCONCLUSIVE, 1 "
                         "FAIL, 0 input error\n");
  EXPECT_EQ(tree_of(scratch / "out"),
            (std::map<std::string, std::string>{
                {"in/a.json.verdict.json",
                 verifier({"--mode", "forensic", "in/a.json"}, scratch.root(), false).out},
                {"in/z.json.verdict.json",
                 verifier({"--mode", "forensic", "in/z.json"}, scratch.root(), false).out}}));
  // Without --out the same tree ends with 3 for the failing bundle, while the run above ended with
  // 101, so an output that cannot be written outranks a failed verdict. The reports do not show
  // the difference.
  ASSERT_EQ(batch({"--junit", "j2.xml", "--summary", "s2.md", "in"}, scratch.root()).status, 3);
  EXPECT_EQ(slurp(scratch / "j.xml"), slurp(scratch / "j2.xml"));
  EXPECT_EQ(slurp(scratch / "s.md"), slurp(scratch / "s2.md"));
}

// ---- an interrupted run ----

// A run stopped by SIGINT, SIGTERM or SIGHUP while it writes its outputs ends by that signal
// and leaves no temporary file. The outputs are large, so that the signal comes while one is
// being written.
TEST(BatchEndToEnd, AnInterruptedRunLeavesNoTemporaryFile) {
  Scratch scratch;
  std::string bundle = slurp(WARN);
  const std::string key = "\"bundle_id\": \"";
  // Puts 48 << 20 = 50 331 648 letters at the start of the bundle's id.
  bundle.insert(bundle.find(key) + key.size(), std::string(48 << 20, 'i'));
  fs::create_directories(scratch / "in");
  spit(scratch / "in/0.json", bundle);
  for (int i = 1; i < 8; ++i) {
    // Hard links give eight bundles for the disk space of one. Symbolic links would not do, as the
    // batch passes over them by default.
    fs::create_hard_link(scratch / "in/0.json", scratch / ("in/" + std::to_string(i) + ".json"));
  }
  // Can be called at any moment of the run: before the output directory exists it finds nothing.
  auto temporary_files = [&](const std::string& out) {
    std::vector<std::string> found;
    if (!fs::exists(scratch / out)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(scratch / out)) {
      std::string leaf = entry.path().filename().string();
      if (leaf.find(".k4z-tmp-") != std::string::npos) found.push_back(leaf);
    }
    return found;
  };
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    std::string out = "out-" + std::to_string(signal_number);
    // Forks here and not through run_child, which returns once the child has ended, whereas this
    // test has to act while the child is running.
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(scratch.root().c_str()) != 0) _exit(126);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      execl(K4Z_BATCH_BINARY, K4Z_BATCH_BINARY, "-j", "4", "--out", out.c_str(), "in",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Waits for a temporary file to appear, or for the run to end without one.
    bool seen = false;
    int wait_status = 0;
    // With WNOHANG, waitpid returns 0 as long as the run goes on. If the run ends first it is
    // reaped here and the assertion below stops the test, so the signal is not sent to a process
    // id that is no longer the child's.
    while (!seen && waitpid(pid, &wait_status, WNOHANG) == 0) {
      seen = !temporary_files(out).empty();
    }
    ASSERT_TRUE(seen) << "the run ended before it wrote a temporary file";
    kill(pid, signal_number);
    waitpid(pid, &wait_status, 0);
    // The run must die of the signal itself. Cleaning up and then leaving with an ordinary exit
    // code would fail here, since a caller such as a shell could not tell that it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal_number) << wait_status;
    EXPECT_EQ(temporary_files(out), std::vector<std::string>());
  }
}

// ---- the command line ----

TEST(BatchEndToEnd, UsageErrorsHelpAndVersion) {
  Scratch scratch;
  const std::string usage =
      "usage: k4z-batch [OPTIONS] PATH...  (k4z-batch --help lists the options)\n";
  ChildRun none = batch({}, scratch.root());
  EXPECT_EQ(none.status, 64);
  EXPECT_EQ(none.err, "k4z-batch: no paths to verify\n" + usage);
  ChildRun unknown = batch({"--frobnicate", "x"}, scratch.root());
  EXPECT_EQ(unknown.status, 64);
  EXPECT_EQ(unknown.err, "k4z-batch: unknown option '--frobnicate'\n" + usage);
  ChildRun help = batch({"--help"}, scratch.root());
  // Asked-for help goes to standard output with status 0, whereas the usage line after a mistake
  // goes to standard error with 64.
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: k4z-batch [OPTIONS] PATH...\n")) << help.out;
  EXPECT_EQ(help.err, "");
  ChildRun version = batch({"--version"}, scratch.root());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "k4z-batch 0.2.0-alpha (k4z-verify v0.2-alpha-preview)\n");
  // A directory can be opened as standard input but not read, which Child::input cannot express,
  // so a shell sets it up. The `exec` replaces the shell, and the status seen is that of the
  // batch.
  ChildRun unreadable_list = run_child({.program = "/bin/sh",
                                        .args = {"-c", "exec \"$0\" - < /", K4Z_BATCH_BINARY},
                                        .directory = scratch.root(),
                                        .input = {},
                                        .as_nobody = false,
                                        .file_size = {}});
  // A list that cannot be read counts as a bad input and not as a wrong command line, hence 2 and
  // no usage line.
  EXPECT_EQ(unreadable_list.status, 2);
  EXPECT_EQ(unreadable_list.err,
            "k4z-batch: cannot read the list of paths on standard input: Is a directory (os "
            "error 21)\n");
  // Neither file exists. The two names lead to the same output path, so the clash is reported from
  // the names alone, before any bundle is read.
  ChildRun collide = batch({"--out", "o", "../x.json", "__/x.json"}, scratch.root());
  EXPECT_EQ(collide.status, 64);
  EXPECT_EQ(collide.err,
            "k4z-batch: ../x.json and __/x.json would write the same output under --out\n" + usage);
}

}  // namespace
