#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "driver/io.h"

namespace k4z {
namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;
// Linux transfers at most about 2 GiB per call; asking for more gains nothing.
constexpr std::size_t MAX_WRITE_CHUNK = std::size_t{1} << 30;

// Reads into `bytes` from `used` to its size; returns 0 or the errno of the failed read and sets
// `at_end` when the input ended early.
int read_in_place(int fd, std::string& bytes, std::size_t& used, bool& at_end) {
  while (used < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) {
      at_end = true;
      return 0;
    }
    used += static_cast<std::size_t>(n);
  }
  return 0;
}

// Reads `fd` to its end. A regular file is read in place into a buffer of its size; anything
// else (a pipe, a terminal) is appended chunk by chunk, so that the string's spare capacity is
// never written and costs no memory.
ReadOutcome read_to_end(int fd) {
  ReadOutcome outcome;
  std::string& bytes = outcome.bytes;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t used = 0;
    bool at_end = false;
    outcome.error = read_in_place(fd, bytes, used, at_end);
    bytes.resize(used);
    if (outcome.error != 0 || at_end) return outcome;
  }
  char chunk[READ_CHUNK];
  while (true) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      outcome.error = errno;
      return outcome;
    }
    if (n == 0) return outcome;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), std::min(text.size(), MAX_WRITE_CHUNK));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes nothing would loop for ever; no errno names it.
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

ReadOutcome SystemIo::read_file(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ReadOutcome{.bytes = {}, .error = errno};
  ReadOutcome outcome = read_to_end(fd);
  close(fd);
  return outcome;
}

ReadOutcome SystemIo::read_stdin() {
  return read_to_end(STDIN_FILENO);
}

int SystemIo::write_stdout(std::string_view text) {
  return write_all(STDOUT_FILENO, text);
}

int SystemIo::write_stderr(std::string_view text) {
  return write_all(STDERR_FILENO, text);
}

}  // namespace k4z
