// Writing a batch's outputs so that a reader never sees half of one and no link sends one
// astray: the --out tree, entered and made one directory at a time relative to directory
// descriptors and never through a symbolic link; the reports; and the temporary files behind
// both, which a signal that ends the run removes before the process goes.
#pragma once

#include <signal.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/options.h"

namespace k4z::batch {

// Why an output could not be written: an errno value, or a reason of this program's own.
struct WriteError {
  int error = 0;
  std::string reason;  // When set, said in place of the system's text for `error`.
};

// Whether `failure` belongs to the file system as a whole (full, over quota, read-only,
// failing, a file-size limit, out of descriptors or memory), so that no later output can fare
// better and the run stops. Any other failure is that one output's own.
bool stops_the_run(const WriteError& failure);

// Each thread that writes files has a slot of its own for its temporary file: the main thread
// (reports, merges) writes as 0, worker k as k.
constexpr unsigned MAIN_WRITER = 0;
constexpr unsigned WRITER_COUNT = MAX_JOBS + 1;
// The reports of one run, each held in a temporary file of its own until all are written.
constexpr unsigned MAX_REPORTS = 8;

// The --out directory, held open for the run.
class OutputTree {
 public:
  // Opens `dir`, making each missing directory on the way; a symbolic link at any level of it
  // is refused, whatever it leads to.
  static std::optional<OutputTree> open(const std::string& dir, WriteError& failure);

  OutputTree(OutputTree&& other) noexcept;
  OutputTree& operator=(OutputTree&&) = delete;
  ~OutputTree();

  // Writes `bytes` to the file at `relative` ("a/b.json.verdict.json": no empty, "." or ".."
  // component) below the tree, making missing directories and following no link, and then
  // removes the file `stale` beside it, if named and there. The file is replaced whole, by a
  // rename; a link in its place is replaced, not followed.
  std::optional<WriteError> write(std::string_view relative, std::string_view bytes,
                                  std::string_view stale, unsigned writer) const;

  // Whether the tree held nothing when it was opened.
  bool was_empty() const { return was_empty_; }

 private:
  OutputTree(int root_fd, std::string display, bool was_empty)
      : root_fd_(root_fd),
        display_(std::move(display)),
        was_empty_(was_empty),
        last_directory_(WRITER_COUNT) {}

  // The directory `relative` below the root, entered and made as write does; a new descriptor,
  // or -1 with `failure` set.
  int enter(std::string_view relative, WriteError& failure) const;

  struct OpenDirectory {
    std::string relative;
    int fd = -1;
  };

  int root_fd_ = -1;
  std::string display_;  // --out as given, which messages name paths by.
  bool was_empty_ = false;
  // By writer, the directory it wrote in last, kept open: outputs come in name order, so a
  // writer's next one is mostly beside its last.
  mutable std::vector<OpenDirectory> last_directory_;
};

// Writes a report (or a merge) to `path`. A new or regular file is replaced whole, by a
// temporary file and a rename; a character device or a pipe (/dev/stdout, a FIFO) is written
// in place. A symbolic link is followed only to a character device, a pipe, or the file that
// this process's standard output or error already is (`--junit /dev/stdout > junit.xml`): a
// link to any other file, to a directory or to nothing is refused, and left as it is.
std::optional<WriteError> write_report(const std::string& path, std::string_view bytes);

// One report of a run, and the one that could not be written.
struct ReportWrite {
  std::string path;
  std::string bytes;
};
struct ReportFailure {
  std::string path;
  WriteError failure;
};

// Writes the reports (at most MAX_REPORTS) as write_report does, all or none: each replaced
// report goes to a temporary file first, the ones written in place follow, and the temporary
// files are renamed only once every report is written. A failure removes the temporary files.
std::optional<ReportFailure> write_reports(const std::vector<ReportWrite>& reports);

// The refusal that write_report would give for `path` as it stands (a directory, or a link it
// does not follow), asked before the batch starts so that nothing is written for a report
// that cannot be.
std::optional<WriteError> report_path_refusal(const std::string& path);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary file of every writer, then end the
// process as the signal would have. A signal that the process was started ignoring stays so.
void remove_temporary_files_on_signals();

// Blocks those signals in the calling thread while it lives. Threads started meanwhile inherit
// the mask and never run the handler, which waits for a worker that is creating its temporary
// file: on that worker's own stack it would wait for ever.
class TerminationSignalsBlocked {
 public:
  TerminationSignalsBlocked();
  ~TerminationSignalsBlocked();
  TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
  TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// The real path that `path` would have once made: the real path of its longest existing
// prefix, with the rest appended ("." and ".." resolved as the directories made would be).
// Nothing when even that prefix cannot be resolved.
std::optional<std::string> prospective_real_path(const std::string& path);

}  // namespace k4z::batch
