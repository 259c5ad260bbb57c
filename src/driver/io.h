// The process's input and output as a run sees them: the real ones, or memory in tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "driver/input_text.h"

namespace k4z {

struct ReadOutcome {
  std::optional<InputText> text;  // The whole input when `error` is 0.
  int error = 0;                  // 0, or the errno value of the failed open or read.
};

class Io {
 public:
  virtual ~Io() = default;
  // The whole file at `path`.
  virtual ReadOutcome read_file(const std::string& path) = 0;
  // The whole of standard input, up to its end.
  virtual ReadOutcome read_stdin() = 0;
  // Each writes all of `text` and returns 0, or the errno value of the write that failed.
  virtual int write_stdout(std::string_view text) = 0;
  virtual int write_stderr(std::string_view text) = 0;
};

// The real file system and standard streams. Regular files are mapped rather than copied;
// pipes and terminals are read to their end.
class SystemIo final : public Io {
 public:
  ReadOutcome read_file(const std::string& path) override;
  ReadOutcome read_stdin() override;
  int write_stdout(std::string_view text) override;
  int write_stderr(std::string_view text) override;
};

}  // namespace k4z
