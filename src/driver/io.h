// The process's input and output as a run sees them: the real ones, or memory in tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "driver/input_text.h"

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

// The real file system and standard streams. Regular files are mapped rather than copied and
// watched for changes (InputText::file_changed); pipes and terminals are read to their end. A
// regular file on standard input is left positioned at its end, as a read would leave it.
class SystemIo final : public Io {
 public:
  ReadOutcome read_file(const std::string& path) override;
  ReadOutcome read_stdin() override;
  int write_stdout(std::string_view text) override;
  int write_stderr(std::string_view text) override;
};

}  // namespace k4z
