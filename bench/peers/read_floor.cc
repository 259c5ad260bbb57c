// The floor: read the whole file into memory, touch every page, exit.
#include "read_floor.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  k4z_bench::FileBytes file = k4z_bench::read_whole_file(argv[1]);
  unsigned sum = 0;
  for (std::size_t i = 0; i < file.size; i += 4096) {
    sum += static_cast<unsigned char>(file.data[i]);
  }
  volatile unsigned sink = sum;  // Keeps the loop, and so the pages it touches.
  (void)sink;
  return 0;
}
