#include <csignal>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/io.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  // A closed pipe must fail the write with EPIPE, and a write past the file-size limit with
  // EFBIG, each reported as such, rather than kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  k4z::SystemIo io;
  try {
    std::vector<std::string> args(argv, argv + argc);
    return k4z::run(args, io);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // The run reports memory that runs out while reading or verifying; this catches the rest.
  return k4z::report_out_of_memory(io);
}
