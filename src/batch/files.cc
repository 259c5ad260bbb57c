#include "batch/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace k4z::batch {
namespace {

int write_in_place(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = write_all(fd, bytes);
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

std::string base_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int FileWriter::replace(const std::string& path, std::string_view bytes) const {
  // A leading dot and a suffix that is not ".json" keep the temporary file out of any walk;
  // the process id keeps two runs at once apart, and O_EXCL whatever else is there.
  std::string stem =
      parent_of(path) + "/." + base_of(path) + ".k4z-tmp-" + std::to_string(getpid()) + "-";
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = stem + std::to_string(serial_.fetch_add(1));
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) return errno;
  }
  if (fd < 0) return EEXIST;
  int error = write_all(fd, bytes);
  // A full disk can show only when the data is flushed; close reports it on some systems.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) unlink(temporary.c_str());
  return error;
}

int FileWriter::write(const std::string& path, std::string_view bytes) const {
  // A link is written through, not replaced: renaming over it would put a file where the link
  // was (over /dev/stdout, say), and the output would never reach what the link names. Devices
  // and pipes cannot be replaced either.
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return write_in_place(path, bytes);
  }
  return replace(path, bytes);
}

int make_directories(const std::string& path) {
  if (path.empty()) return ENOENT;
  struct stat info;
  if (stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  std::string parent = parent_of(path);
  if (parent != path && parent != "." && parent != "/") {
    if (int error = make_directories(parent); error != 0) return error;
  }
  // Another thread may have made it meanwhile.
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  return 0;
}

std::string parent_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace k4z::batch
