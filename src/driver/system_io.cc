#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "driver/io.h"

namespace k4z {
namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;
// Linux transfers at most about 2 GiB per call; asking for more gains nothing.
constexpr std::size_t MAX_WRITE_CHUNK = std::size_t{1} << 30;

// Reads `fd` to its end. A non-empty regular file is mapped; anything else (a pipe, a terminal,
// a file the system will not map) is read chunk by chunk.
ReadOutcome read_to_end(int fd) {
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    auto size = static_cast<std::size_t>(info.st_size);
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (data != MAP_FAILED) {
      return ReadOutcome{.text = InputText::mapping(data, size), .error = 0};
    }
  }
  GrowBuffer<char> buffer;
  char chunk[READ_CHUNK];
  while (true) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadOutcome{.text = std::nullopt, .error = errno};
    }
    if (n == 0) return ReadOutcome{.text = InputText::buffer(std::move(buffer)), .error = 0};
    buffer.append(chunk, static_cast<std::size_t>(n));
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
  if (fd < 0) return ReadOutcome{.text = std::nullopt, .error = errno};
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
