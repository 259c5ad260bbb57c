#include "batch/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace k4z::batch {
namespace {

// Linux transfers at most about 2 GiB per call; asking for more gains nothing.
constexpr std::size_t MAX_WRITE_CHUNK = std::size_t{1} << 30;

}  // namespace

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), MAX_WRITE_CHUNK));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // A write that takes nothing would loop for ever.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

namespace {

// Reads `fd` to its end into memory.
ReadOutcome read_to_end(int fd) {
  GrowBuffer<char> buffer;
  char chunk[64 * 1024];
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

}  // namespace

ReadOutcome read_bundle(const std::string& path, Io& io) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ReadOutcome{.text = std::nullopt, .error = errno};
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return io.read_file(path);
  }
  ReadOutcome outcome = read_to_end(fd);
  close(fd);
  return outcome;
}

}  // namespace k4z::batch
