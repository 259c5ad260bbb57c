// Reads a whole file into one heap buffer with read(2): the floor every peer pays.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace k4z_bench {

struct FileBytes {
  std::unique_ptr<char[]> data;  // Not zero-filled first: read(2) is the only pass.
  std::size_t size = 0;
};

// The file's bytes followed by `padding` zero bytes; exits the process with status 2 on error.
inline FileBytes read_whole_file(const char* path, std::size_t padding = 0) {
  int fd = open(path, O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(path);
    std::exit(2);
  }
  std::size_t capacity = static_cast<std::size_t>(st.st_size);
  FileBytes file{std::unique_ptr<char[]>(new char[capacity + padding]), 0};
  while (file.size < capacity) {
    ssize_t n = read(fd, file.data.get() + file.size, capacity - file.size);
    if (n < 0) {
      std::perror(path);
      std::exit(2);
    }
    if (n == 0) break;
    file.size += static_cast<std::size_t>(n);
  }
  close(fd);
  for (std::size_t i = 0; i < padding; ++i) file.data[file.size + i] = '\0';
  return file;
}

}  // namespace k4z_bench
