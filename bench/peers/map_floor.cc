// The mapping floor: map the file read-only, touch one byte of every page, exit. Each page is
// faulted in on first touch (no MAP_POPULATE), so this is what a reader of a mapping pays.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  std::size_t size = static_cast<std::size_t>(st.st_size);
  if (size == 0) return 0;  // mmap refuses a zero length; there is nothing to touch.
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) {
    std::perror(argv[1]);
    return 2;
  }
  close(fd);
  // Volatile reads: every page is faulted in, whatever the optimiser makes of the sum.
  const volatile unsigned char* bytes = static_cast<const volatile unsigned char*>(map);
  unsigned sum = 0;
  for (std::size_t i = 0; i < size; i += 4096) sum += bytes[i];
  volatile unsigned sink = sum;
  (void)sink;
  return 0;
}
