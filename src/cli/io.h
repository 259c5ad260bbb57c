// The process edge that k4z-verify and k4z-batch share: reading the input from a path or from
// standard input, writing whole buffers, and the texts of what can go wrong on the way. Tests
// stand memory in for the real streams through Io.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/input_text.h"
#include "k4z/verify.h"

namespace k4z {

struct ReadOutcome {
  std::optional<InputText> text;  // The whole input, unless a failure below is set.
  int error = 0;                  // 0, or the errno value of the failed open, map or read.
  bool out_of_memory = false;     // The bytes did not fit in the memory available.
};

class Io {
 public:
  virtual ~Io() = default;
  // The whole file at `path`.
  virtual ReadOutcome read_file(const std::string& path) = 0;
  // The rest of standard input, from where the stream stands up to its end.
  virtual ReadOutcome read_stdin() = 0;
  // Each writes all of `text` and returns 0, or the errno value of the write that failed.
  virtual int write_stdout(std::string_view text) = 0;
  virtual int write_stderr(std::string_view text) = 0;
};

// How the bytes of a regular file are had.
enum class RegularFiles : std::uint8_t {
  // Mapped rather than copied, and watched for changes (InputText::file_changed). One mapping
  // at a time is guarded against the file being cut short (cli/mapping_guard.h).
  Mapped,
  // Read into memory: the bytes are the process's own whatever another process does to the
  // file, and no thread can fault on a mapping.
  Copied,
};

// The real file system and standard streams. What is not a regular file (a pipe, a FIFO, a
// terminal, a device) is read to its end from the one descriptor opened for it, up to one chunk
// past the most the JSON reader takes (json::MAX_TEXT_BYTES). A regular file on standard input
// is left positioned at its end, as a read would leave it.
class SystemIo final : public Io {
 public:
  explicit SystemIo(RegularFiles regular_files = RegularFiles::Mapped)
      : regular_files_(regular_files) {}
  ReadOutcome read_file(const std::string& path) override;
  ReadOutcome read_stdin() override;
  int write_stdout(std::string_view text) override;
  int write_stderr(std::string_view text) override;

 private:
  RegularFiles regular_files_;
};

// Writes all of `bytes` to `fd`, retrying short and interrupted writes; 0 or the errno value.
int write_all(int fd, std::string_view bytes);

// Read errors of the programs' own, beside the system's.
constexpr std::string_view OUT_OF_MEMORY = "out of memory";
constexpr std::string_view FILE_CHANGED = "the file changed while it was read";

// The same read errors as whole lines, for where nothing may be allocated: a signal handler, a
// process out of memory.
constexpr std::string_view OUT_OF_MEMORY_LINE = "k4z-verifier: cannot read input: out of memory\n";
constexpr std::string_view FILE_CHANGED_LINE =
    "k4z-verifier: cannot read input: the file changed while it was read\n";

constexpr bool is_read_error_line(std::string_view line, std::string_view description) {
  return line.size() == CANNOT_READ_INPUT.size() + description.size() + 1 &&
         line.starts_with(CANNOT_READ_INPUT) &&
         line.substr(CANNOT_READ_INPUT.size(), description.size()) == description &&
         line.ends_with('\n');
}
static_assert(is_read_error_line(OUT_OF_MEMORY_LINE, OUT_OF_MEMORY));
static_assert(is_read_error_line(FILE_CHANGED_LINE, FILE_CHANGED));

// The system's text for `error`, then " (os error {error})".
std::string os_error_text(int error);

// What a read that gave no text failed with: out of memory, or the system's error.
InputError read_error(const ReadOutcome& outcome);

// For memory that ran out outside the checks of the read and the verification: writes
// OUT_OF_MEMORY_LINE, allocating nothing, and returns the status to end with.
int report_out_of_memory(Io& io);

}  // namespace k4z
