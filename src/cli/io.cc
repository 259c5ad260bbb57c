#include "cli/io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "json/json.h"

namespace k4z {
namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;
// Linux transfers at most about 2 GiB per call; asking for more gains nothing.
constexpr std::size_t MAX_WRITE_CHUNK = std::size_t{1} << 30;

ReadOutcome failed(int error) {
  return ReadOutcome{.text = std::nullopt, .error = error};
}
ReadOutcome out_of_memory() {
  return ReadOutcome{.text = std::nullopt, .error = 0, .out_of_memory = true};
}

// Reads `fd` from its position to its end. Reading stops one chunk past what the JSON reader
// takes (/dev/zero has no end); the parse then refuses the text for its size.
ReadOutcome read_stream(int fd, FileWatch file) {
  GrowBuffer<char> buffer;
  char chunk[READ_CHUNK];
  while (buffer.size() <= json::MAX_TEXT_BYTES) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (n == 0) break;
    try {
      buffer.append(chunk, static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
      return out_of_memory();
    }
  }
  return ReadOutcome{.text = InputText::buffer(std::move(buffer), std::move(file)), .error = 0};
}

// Maps the regular file `fd`, whose fstat gave `info`, from its position `offset` (below its
// size) to its end, and moves the position there. Nothing when the system will not map it.
std::optional<ReadOutcome> map_rest(int fd, const struct stat& info, off_t offset,
                                    FileWatch::Descriptor descriptor) {
  // A mapping starts on a page boundary: map from the page that holds `offset`.
  const auto page = static_cast<off_t>(sysconf(_SC_PAGESIZE));
  const off_t start = offset - offset % page;
  const auto mapped_size = static_cast<std::size_t>(info.st_size - start);
  void* data = mmap(nullptr, mapped_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, start);
  if (data == MAP_FAILED) {
    if (errno == ENOMEM) return out_of_memory();
    return std::nullopt;
  }
  lseek(fd, info.st_size, SEEK_SET);
  return ReadOutcome{.text = InputText::mapping(static_cast<const char*>(data), mapped_size,
                                                static_cast<std::size_t>(offset - start),
                                                FileWatch(fd, info, descriptor)),
                     .error = 0};
}

// Reads `fd` from its position to its end; an owned descriptor is closed with the input (or at
// once, when nothing of it is kept). A regular file with bytes left is mapped when `regular`
// says so; anything else (a pipe, a terminal, a file the system will not map) is read chunk by
// chunk.
ReadOutcome read_to_end(int fd, FileWatch::Descriptor descriptor, RegularFiles regular) {
  const bool owned = descriptor == FileWatch::Descriptor::Owned;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || regular == RegularFiles::Copied) {
    ReadOutcome outcome = read_stream(fd, FileWatch());
    if (owned) close(fd);
    return outcome;
  }
  // A shell may have consumed part of standard input already: the input is what is left.
  off_t offset = lseek(fd, 0, SEEK_CUR);
  if (offset >= 0 && offset < info.st_size) {
    if (std::optional<ReadOutcome> mapped = map_rest(fd, info, offset, descriptor)) {
      if (!mapped->text && owned) close(fd);
      return std::move(*mapped);
    }
  }
  return read_stream(fd, FileWatch(fd, info, descriptor));
}

}  // namespace

ReadOutcome SystemIo::read_file(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed(errno);
  // Whatever the path names (a FIFO whose writer has been and gone, a device), what this one
  // descriptor reads is the input: opening it again could wait for ever on a FIFO.
  return read_to_end(fd, FileWatch::Descriptor::Owned, regular_files_);
}

ReadOutcome SystemIo::read_stdin() {
  // Read in place rather than through a duplicate, which a process allowed no more descriptors
  // than its three standard ones could not open.
  return read_to_end(STDIN_FILENO, FileWatch::Descriptor::Borrowed, regular_files_);
}

int SystemIo::write_stdout(std::string_view text) {
  return write_all(STDOUT_FILENO, text);
}

int SystemIo::write_stderr(std::string_view text) {
  return write_all(STDERR_FILENO, text);
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), std::min(bytes.size(), MAX_WRITE_CHUNK));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes nothing would loop for ever; no errno names it.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::string os_error_text(int error) {
  std::string text = std::strerror(error);
  text.append(" (os error ").append(std::to_string(error)).append(")");
  return text;
}

InputError read_error(const ReadOutcome& outcome) {
  return InputError{.kind = InputErrorKind::Unreadable,
                    .description = outcome.out_of_memory ? std::string(OUT_OF_MEMORY)
                                                         : os_error_text(outcome.error)};
}

int report_out_of_memory(Io& io) {
  if (io.write_stderr(OUT_OF_MEMORY_LINE) != 0) return OUTPUT_FAILURE_STATUS;
  return INPUT_ERROR_STATUS;
}

}  // namespace k4z
