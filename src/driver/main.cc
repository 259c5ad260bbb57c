#include <csignal>
#include <string>
#include <vector>

#include "driver/io.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  // A closed pipe must fail the write with EPIPE, reported as such, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  k4z::SystemIo io;
  return k4z::run(args, io);
}
