// Three parts: the temporary files (a fixed table of slots that the signal handler can read),
// the --out tree (entered one component at a time with O_NOFOLLOW, so no link is followed at
// any level), and the reports (replaced by a rename, or written in place only where a rename
// would replace a device or a pipe).
#include "batch/output_tree.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "cli/io.h"

namespace k4z::batch {
namespace {

// ---- temporary files ----

enum SlotState : int { Free, Creating, Created };

// What the handler needs to remove one writer's temporary file: plain memory and lock-free
// atomics, which a signal handler may read.
struct TemporarySlot {
  std::atomic<int> state = Free;
  std::atomic<int> dir_fd = -1;
  char name[48] = {};  // ".k4z-tmp-PID-SERIAL".
};
static_assert(std::atomic<int>::is_always_lock_free);

// By writer, then one per report (the main thread's).
constexpr unsigned SLOT_COUNT = WRITER_COUNT + MAX_REPORTS;
TemporarySlot TEMPORARY_SLOTS[SLOT_COUNT];
std::atomic<bool> ENDING = false;  // Set by the handler: no writer creates a file after it.
std::atomic<unsigned long> TEMPORARY_SERIAL = 0;

constexpr int TERMINATION_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : TERMINATION_SIGNALS) sigaddset(&set, signal_number);
  return set;
}

extern "C" void remove_temporaries_and_end(int signal_number) {
  ENDING.store(true);
  for (unsigned slot_index = 0; slot_index < SLOT_COUNT; ++slot_index) {
    TemporarySlot& slot = TEMPORARY_SLOTS[slot_index];
    int state = slot.state.load();
    // The workers block these signals, so this is the main thread: a worker between marking
    // its slot and learning whether its file exists finishes that step meanwhile. The main
    // thread's own step (its writer slot or a report's) was cut short here and will not be
    // finished.
    bool workers = slot_index != MAIN_WRITER && slot_index < WRITER_COUNT;
    while (state == Creating && workers) state = slot.state.load();
    if (state != Free) unlinkat(slot.dir_fd.load(), slot.name, 0);
  }
  // The handler was installed to reset itself: the signal, raised again and let through, now
  // ends the process with its own status.
  raise(signal_number);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Writes `bytes` to a new temporary file in `dir_fd`, named in slot `slot_index`; 0 or the
// errno value, the slot freed and no file left on failure.
int stage_at(int dir_fd, std::string_view bytes, unsigned slot_index) {
  TemporarySlot& slot = TEMPORARY_SLOTS[slot_index];
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // A leading dot and no ".json" keep the file out of any walk; the process id keeps two
    // runs at once apart, and O_EXCL whatever else is there. A short name fits beside any
    // output whose own name fits.
    std::snprintf(slot.name, sizeof slot.name, ".k4z-tmp-%ld-%lu", static_cast<long>(getpid()),
                  TEMPORARY_SERIAL.fetch_add(1));
    slot.dir_fd.store(dir_fd);
    slot.state.store(Creating);
    if (ENDING.load()) {
      slot.state.store(Free);
      return EINTR;
    }
    fd = openat(dir_fd, slot.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      int error = errno;
      slot.state.store(Free);
      if (error != EEXIST && error != EINTR) return error;
    }
  }
  if (fd < 0) return EEXIST;
  slot.state.store(Created);
  int error = write_all(fd, bytes);
  // A full disk can show only when the data is flushed; close reports it on some systems.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    unlinkat(dir_fd, slot.name, 0);
    slot.state.store(Free);
  }
  return error;
}

// Renames the temporary file of slot `slot_index` (in `dir_fd`) to `name`, or with
// `keep` false removes it; 0 or the errno value.
int finish_at(int dir_fd, const std::string& name, unsigned slot_index, bool keep) {
  TemporarySlot& slot = TEMPORARY_SLOTS[slot_index];
  int error = 0;
  if (keep && renameat(dir_fd, slot.name, dir_fd, name.c_str()) != 0) error = errno;
  if (!keep || error != 0) unlinkat(dir_fd, slot.name, 0);
  slot.state.store(Free);
  return error;
}

// Writes `bytes` to `name` in `dir_fd` through a temporary file beside it, renamed over it;
// 0 or the errno value. A failure leaves the old file or none, never part of the new one.
int replace_at(int dir_fd, const std::string& name, std::string_view bytes, unsigned writer) {
  int error = stage_at(dir_fd, bytes, writer);
  return error != 0 ? error : finish_at(dir_fd, name, writer, true);
}

// ---- the --out tree ----

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool is_link_at(int dir_fd, const std::string& name) {
  struct stat info;
  return fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// The directory `name` in `dir_fd`, made if missing, as a new descriptor; or the errno value,
// ELOOP for a symbolic link.
int enter_directory(int dir_fd, const std::string& name, int& error) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = openat(dir_fd, name.c_str(), DIRECTORY_FLAGS);
    if (fd >= 0) return fd;
    error = errno;
    if (error == ENOTDIR || error == ELOOP) {
      if (is_link_at(dir_fd, name)) error = ELOOP;
      return -1;
    }
    if (error != ENOENT) return -1;
    // Another thread may make it meanwhile.
    if (mkdirat(dir_fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
      error = errno;
      return -1;
    }
  }
  return -1;
}

std::string joined(std::string_view directory, std::string_view relative) {
  std::string path(directory);
  if (!path.empty() && !path.ends_with('/')) path.push_back('/');
  return path.append(relative);
}

WriteError link_refusal(const std::string& link) {
  return WriteError{.error = ELOOP,
                    .reason = link + " is a symbolic link, which --out does not follow"};
}

bool is_empty_directory(int dir_fd) {
  int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  bool empty = true;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  closedir(dir);
  return empty;
}

// ---- reports ----

enum class ReportTarget { Replace, InPlace, Refuse, Directory };

constexpr std::string_view LINK_REFUSAL =
    "a symbolic link, which is followed only to a character device or a pipe";

bool is_device_or_pipe(mode_t mode) {
  return S_ISCHR(mode) || S_ISFIFO(mode);
}

// Whether `info` is the file of standard output or standard error, which the caller has
// handed to this process for writing.
bool is_standard_stream(const struct stat& info) {
  for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat standard;
    if (fstat(stream, &standard) == 0 && S_ISREG(standard.st_mode) &&
        standard.st_dev == info.st_dev && standard.st_ino == info.st_ino) {
      return true;
    }
  }
  return false;
}

ReportTarget report_target(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return ReportTarget::Replace;  // Missing: made.
  if (S_ISREG(info.st_mode)) return ReportTarget::Replace;
  if (S_ISDIR(info.st_mode)) return ReportTarget::Directory;  // Kept: no rename replaces it.
  if (is_device_or_pipe(info.st_mode)) return ReportTarget::InPlace;
  if (!S_ISLNK(info.st_mode)) return ReportTarget::Refuse;
  if (stat(path.c_str(), &info) != 0) return ReportTarget::Refuse;
  if (is_device_or_pipe(info.st_mode)) return ReportTarget::InPlace;
  return S_ISREG(info.st_mode) && is_standard_stream(info) ? ReportTarget::InPlace
                                                           : ReportTarget::Refuse;
}

WriteError report_refusal() {
  return WriteError{.error = ELOOP, .reason = std::string(LINK_REFUSAL)};
}

std::optional<WriteError> refusal_of(ReportTarget target) {
  if (target == ReportTarget::Refuse) return report_refusal();
  if (target == ReportTarget::Directory) return WriteError{.error = EISDIR, .reason = {}};
  return std::nullopt;
}

// Writes through what `path` leads to, once it is opened and seen to be a device, a pipe or a
// standard stream's file; nothing is opened for writing that the check refuses, since the
// open neither creates nor truncates.
std::optional<WriteError> write_in_place(const std::string& path, std::string_view bytes) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return WriteError{.error = errno, .reason = {}};
  struct stat info;
  bool allowed = fstat(fd, &info) == 0 &&
                 (is_device_or_pipe(info.st_mode) ||
                  (S_ISREG(info.st_mode) && fd > STDERR_FILENO && is_standard_stream(info)));
  if (!allowed) {
    close(fd);
    return report_refusal();
  }
  int error = S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0 ? errno : 0;
  if (error == 0) error = write_all(fd, bytes);
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return WriteError{.error = error, .reason = {}};
  return std::nullopt;
}

// A report's directory, held open, and its name in it.
struct ReportPlace {
  int dir_fd = -1;
  std::string name;
};

// The directory of `path` opened, or the errno value.
int open_report_place(const std::string& path, ReportPlace& place) {
  std::size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  place.name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (place.name.empty()) return EISDIR;
  place.dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return place.dir_fd < 0 ? errno : 0;
}

// Each staged report's temporary file, renamed in place or removed, and its directory closed.
class StagedReports {
 public:
  StagedReports() = default;
  StagedReports(const StagedReports&) = delete;
  StagedReports& operator=(const StagedReports&) = delete;
  ~StagedReports() { finish(false); }

  // 0 or the errno value.
  int stage(const std::string& path, std::string_view bytes) {
    ReportPlace place;
    int error = open_report_place(path, place);
    unsigned slot = WRITER_COUNT + static_cast<unsigned>(staged_.size());
    if (error == 0) error = stage_at(place.dir_fd, bytes, slot);
    if (error != 0) {
      if (place.dir_fd >= 0) close(place.dir_fd);
      return error;
    }
    staged_.push_back(Staged{.place = std::move(place), .path = path, .slot = slot});
    return 0;
  }

  // Renames them all (keep) or removes them all; the first report that could not be renamed.
  std::optional<ReportFailure> finish(bool keep) {
    std::optional<ReportFailure> failure;
    for (Staged& staged : staged_) {
      int error = finish_at(staged.place.dir_fd, staged.place.name, staged.slot, keep && !failure);
      if (error != 0 && !failure) {
        failure = ReportFailure{.path = staged.path, .failure = {.error = error, .reason = {}}};
      }
      close(staged.place.dir_fd);
    }
    staged_.clear();
    return failure;
  }

 private:
  struct Staged {
    ReportPlace place;
    std::string path;
    unsigned slot = 0;
  };
  std::vector<Staged> staged_;
};

}  // namespace

bool stops_the_run(const WriteError& failure) {
  if (!failure.reason.empty()) return false;
  switch (failure.error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EIO:
    case EROFS:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EINTR: return true;
    default: return false;
  }
}

std::optional<OutputTree> OutputTree::open(const std::string& dir, WriteError& failure) {
  if (dir.empty()) {
    failure = WriteError{.error = ENOENT, .reason = {}};
    return std::nullopt;
  }
  int fd = ::open(dir.front() == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::size_t at = 0;
  while (fd >= 0 && at < dir.size()) {
    std::size_t end = dir.find('/', at);
    if (end == std::string::npos) end = dir.size();
    std::string component = dir.substr(at, end - at);
    at = end + 1;
    if (component.empty() || component == ".") continue;
    int error = 0;
    int child = enter_directory(fd, component, error);
    close(fd);
    fd = child;
    if (fd < 0) {
      failure = error == ELOOP ? link_refusal(dir.substr(0, end))
                               : WriteError{.error = error, .reason = {}};
      return std::nullopt;
    }
  }
  if (fd < 0) {
    failure = WriteError{.error = errno, .reason = {}};
    return std::nullopt;
  }
  return OutputTree(fd, dir, is_empty_directory(fd));
}

OutputTree::OutputTree(OutputTree&& other) noexcept
    : root_fd_(other.root_fd_),
      display_(std::move(other.display_)),
      was_empty_(other.was_empty_),
      last_directory_(std::move(other.last_directory_)) {
  other.root_fd_ = -1;
}

OutputTree::~OutputTree() {
  for (const OpenDirectory& directory : last_directory_) {
    if (directory.fd >= 0) close(directory.fd);
  }
  if (root_fd_ >= 0) close(root_fd_);
}

int OutputTree::enter(std::string_view relative, WriteError& failure) const {
  int fd = root_fd_;
  std::size_t at = 0;
  while (at <= relative.size()) {
    std::size_t end = std::min(relative.find('/', at), relative.size());
    int error = 0;
    int child = enter_directory(fd, std::string(relative.substr(at, end - at)), error);
    if (fd != root_fd_) close(fd);
    if (child < 0) {
      failure = error == ELOOP ? link_refusal(joined(display_, relative.substr(0, end)))
                               : WriteError{.error = error, .reason = {}};
      return -1;
    }
    fd = child;
    at = end + 1;
  }
  return fd;
}

std::optional<WriteError> OutputTree::write(std::string_view relative, std::string_view bytes,
                                            std::string_view stale, unsigned writer) const {
  std::size_t slash = relative.rfind('/');
  std::string leaf(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  int fd = root_fd_;
  if (slash != std::string_view::npos) {
    std::string_view directory = relative.substr(0, slash);
    OpenDirectory& last = last_directory_[writer];
    if (last.fd < 0 || last.relative != directory) {
      WriteError failure;
      int entered = enter(directory, failure);
      if (entered < 0) return failure;
      if (last.fd >= 0) close(last.fd);
      last = OpenDirectory{.relative = std::string(directory), .fd = entered};
    }
    fd = last.fd;
  }
  int error = replace_at(fd, leaf, bytes, writer);
  // An output of an earlier run that this one contradicts would mislead. A link there is
  // removed, not followed.
  if (error == 0 && !stale.empty()) unlinkat(fd, std::string(stale).c_str(), 0);
  if (error != 0) return WriteError{.error = error, .reason = {}};
  return std::nullopt;
}

std::optional<WriteError> write_report(const std::string& path, std::string_view bytes) {
  std::optional<ReportFailure> failure =
      write_reports({ReportWrite{.path = path, .bytes = std::string(bytes)}});
  if (failure) return failure->failure;
  return std::nullopt;
}

std::optional<ReportFailure> write_reports(const std::vector<ReportWrite>& reports) {
  if (reports.size() > MAX_REPORTS) {
    return ReportFailure{.path = reports[MAX_REPORTS].path,
                         .failure = {.error = EMFILE, .reason = "too many reports"}};
  }
  StagedReports staged;
  std::vector<const ReportWrite*> in_place;
  for (const ReportWrite& report : reports) {
    ReportTarget target = report_target(report.path);
    if (std::optional<WriteError> refusal = refusal_of(target)) {
      return ReportFailure{.path = report.path, .failure = *refusal};
    }
    if (target == ReportTarget::InPlace) {
      in_place.push_back(&report);
    } else if (int error = staged.stage(report.path, report.bytes); error != 0) {
      return ReportFailure{.path = report.path, .failure = {.error = error, .reason = {}}};
    }
  }
  for (const ReportWrite* report : in_place) {
    if (std::optional<WriteError> failure = write_in_place(report->path, report->bytes)) {
      return ReportFailure{.path = report->path, .failure = *failure};
    }
  }
  return staged.finish(true);
}

std::optional<WriteError> report_path_refusal(const std::string& path) {
  return refusal_of(report_target(path));
}

void remove_temporary_files_on_signals() {
  struct sigaction action = {};
  action.sa_handler = remove_temporaries_and_end;
  action.sa_mask = termination_set();
  action.sa_flags = SA_RESETHAND;
  for (int signal_number : TERMINATION_SIGNALS) {
    struct sigaction previous;
    if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal_number, &action, nullptr);
  }
}

TerminationSignalsBlocked::TerminationSignalsBlocked() {
  sigset_t set = termination_set();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

TerminationSignalsBlocked::~TerminationSignalsBlocked() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

std::optional<std::string> prospective_real_path(const std::string& path) {
  std::string prefix = path;
  std::vector<std::string> rest;  // The components past the prefix, last first.
  while (true) {
    if (char* resolved = realpath(prefix.empty() ? "." : prefix.c_str(), nullptr)) {
      std::string real(resolved);
      free(resolved);
      for (auto component = rest.rbegin(); component != rest.rend(); ++component) {
        if (component->empty() || *component == ".") continue;
        if (*component == "..") {
          std::size_t slash = real.rfind('/');
          real.erase(slash == 0 ? 1 : slash);
        } else {
          real = joined(real, *component);
        }
      }
      return real;
    }
    if (prefix.empty() || prefix == "/") return std::nullopt;
    std::size_t slash = prefix.rfind('/');
    if (slash == std::string::npos) {
      rest.push_back(prefix);
      prefix.clear();
    } else {
      rest.push_back(prefix.substr(slash + 1));
      prefix.erase(slash == 0 ? 1 : slash);
    }
  }
}

}  // namespace k4z::batch
